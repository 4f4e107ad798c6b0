// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DOCUMENTSAVERBASE_P_H
#define VELORSCAN_DOCUMENTSAVERBASE_P_H

#include "documents/writer_p.h"
#include <VelorScan/documentsaverbase.h>

#include <QFile>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QThread>

#include <memory>

namespace VelorScan {

class AbstractDocumentWriterFactory;

// All fields are touched on the saver's thread only; the worker thread sees a page, the
// output file while it writes, and the format writer.
class DocumentSaverBasePrivate
{
    Q_DECLARE_PUBLIC(DocumentSaverBase)
public:
    DocumentSaverBasePrivate();
    virtual ~DocumentSaverBasePrivate();

    bool begin(const QDir& directory, const QString& fileName, const QString& format, bool multiPage,
        int firstNumber, int numberStep);
    bool appendPage(const QImage& page);
    void end();

    bool writeNextPage();
    void pageDone(quint64 run, bool ok, const QString& writerError);
    // Ends the run with errorOccurred(); errorString is already set.
    void failRun();
    // Completes the run: documentSaved(), or errorOccurred() if the file did not close cleanly.
    void finishRun();
    // Stops the worker (the format writer completes its document), closes the file and
    // forgets the run. False if the output file reported a write error.
    bool resetRun();
    void setError(const QString& text);

    DocumentSaverBase* q_ptr = nullptr;

    QString errorString;
    QThread workerThread;
    QPointer<Writer> writer;
    bool active = false;
    // Tells a run's queued calls from those of a later run.
    quint64 runId = 0;
    bool multiPage = false;
    QFile outputFile;
    QString basePath;
    QString format;
    qint64 nextNumber = 1;
    int numberStep = 1;
    bool endRequested = false;
    bool writing = false;
    bool finishedFlag = false;
    int savedPageCount = 0;
    // Pages given to the Writer in this run.
    int handedPageCount = 0;
    QList<QImage> pendingPages;
    std::shared_ptr<AbstractDocumentWriterFactory> writerFactory;
};

} // namespace VelorScan

#endif
