// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DOCUMENTSAVERBASE_P_H
#define VELORSCAN_DOCUMENTSAVERBASE_P_H

#include "documents/atomicfile_p.h"
#include "documents/pagequeue_p.h"
#include "documents/writer_p.h"
#include <VelorScan/abstractdocumentwriter.h>
#include <VelorScan/documentsaverbase.h>

#include <QImage>
#include <QString>
#include <QThread>

#include <memory>

namespace VelorScan {

class AbstractDocumentWriterFactory;

// All fields are touched on the saver's thread only; the worker thread sees a page, the
// output file while it writes, and the format writer.
class DocumentSaverBasePrivate
{
public:
    explicit DocumentSaverBasePrivate(DocumentSaverBase* saver);
    ~DocumentSaverBasePrivate();

    bool begin(const QDir& directory, const QString& fileName, const QString& format, bool multiPage,
        int firstNumber, int numberStep);
    bool appendPage(const QImage& page, const PageText& text = PageText());
    void end();
    void abort();

    bool writeNextPage();
    void pageDone(quint64 run, bool ok, const QString& writerError);
    // Ends the run with errorOccurred(); errorString is already set. Nothing of the run is kept
    // under a final name.
    void failRun();
    // Completes the run: documentSaved(), or errorOccurred() if the file could not be completed.
    void finishRun();
    // Stops the run in this order: the format writer completes its document and goes (on the
    // worker thread), the worker thread ends, the Writer goes, the queue is emptied. With keep,
    // an output file that was completely written is then renamed to its final name; otherwise it
    // is removed. False with errorString set when a file to keep could not be completed.
    bool stopRun(bool keep);
    void setError(const QString& text);

    DocumentSaverBase* const q;

    QString errorString;
    // Declared before the Writer and the queue: it is stopped before they go.
    QThread workerThread;
    // The run's Writer, living on workerThread while it runs; present while a run is active.
    std::unique_ptr<Writer> writer;
    bool active = false;
    // Tells a run's queued calls from those of a later run.
    quint64 runId = 0;
    bool multiPage = false;
    AtomicFile outputFile;
    QString basePath;
    QString format;
    qint64 nextNumber = 1;
    int numberStep = 1;
    bool endRequested = false;
    bool writing = false;
    int savedPageCount = 0;
    // Pages given to the Writer in this run.
    int handedPageCount = 0;
    PageQueue pendingPages;
    std::shared_ptr<AbstractDocumentWriterFactory> writerFactory;
    AbstractDocumentWriter::ImageCompression imageCompression
        = AbstractDocumentWriter::ImageCompression::Automatic;
    int jpegQuality = AbstractDocumentWriter::defaultJpegQuality;
};

} // namespace VelorScan

#endif
