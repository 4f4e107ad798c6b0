// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_CLI_DOCUMENTFILES_H
#define VELORSCAN_CLI_DOCUMENTFILES_H

#include "outputplan.h"

#include <VelorScan/pagetext.h>

#include <QImage>
#include <QObject>
#include <QTextStream>

#include <memory>
#include <vector>

/**
 * The files the pages of a command go to: one saver run per document. A batch split at
 * separator sheets makes the documents NAME_1, NAME_2, ..., each begun by its first page, so
 * that separators at the start, at the end or in a row make no empty document. A document
 * ended by a separator is written on while the next one fills. The names written are printed
 * on the output stream as they are saved (when asked for); with -o - the file is copied to
 * standard output instead. Failures are reported on the error stream as "velor-scan COMMAND:
 * ..." and by failed().
 */
class DocumentFiles : public QObject
{
    Q_OBJECT

public:
    /// How the files are named and told.
    struct Naming
    {
        /// The command in the messages ("scan", "process").
        QString command;
        /// The documents are numbered even when there is only one.
        bool split = false;
        /// The names of the files written are printed on the output stream.
        bool reportNames = true;
    };

    DocumentFiles(const OutputPlan& plan, const Naming& naming, QTextStream& out, QTextStream& err,
        QObject* parent = nullptr);
    ~DocumentFiles() override;

    /// Saves a page into the open document, beginning the next one when none is open; false
    /// when it cannot be saved (reported, and the document is given up).
    bool append(const QImage& page, const VelorScan::PageText& text = VelorScan::PageText());
    /// A separator sheet: the open document is complete, the next page begins the next one.
    void endDocument();
    /// The number of the document the last page went into (0 before the first page).
    int documentNumber() const { return m_documents; }
    /// Pages appended and not written yet, over every document still being written.
    int pagesToSave() const;

    /// No more pages: finished() follows once every document is written (at once, within
    /// this call, when none is still being written).
    void end();
    /// end(), then waits until every document is written; true when each one was.
    bool finish();
    /// Gives up the document being written (its pages so far stay in a multi-page file); the
    /// documents already complete are kept. finished(false) follows.
    void abort();

Q_SIGNALS:
    /// Every document is written (ok) or one failed; emitted once, after end() or abort().
    void finished(bool ok);
    /// pagesToSave() went down: a page was written, or a document ended with pages unwritten.
    void pageWritten();
    /// A document could not be saved; emitted at the first failure, before finished().
    void failed();

private:
    struct Run;
    void fail(const QString& message);
    void runEnded(Run* run, bool ok);
    void finishIfDone();
    Run* open();

    const OutputPlan m_plan;
    const Naming m_naming;
    QTextStream& m_out;
    QTextStream& m_err;
    std::vector<std::unique_ptr<Run>> m_runs;
    Run* m_open = nullptr;
    int m_documents = 0;
    bool m_ending = false;
    bool m_failed = false;
    bool m_finished = false;
};

#endif
