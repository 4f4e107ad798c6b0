// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/documentsaverbase.h>

#include "documents/documentsaverbase_p.h"
#include "documents/documentslog_p.h"
#include "runtime/debug_p.h"
#include <VelorScan/abstractdocumentwriter.h>
#include <VelorScan/abstractdocumentwriterfactory.h>
#include <VelorScan/defaultdocumentwriterfactory.h>

#include <KLocalizedString>

#include <QMutex>
#include <QMutexLocker>

namespace VelorScan {

namespace {

// Runs one save at a time: begin() validates the request and starts a worker thread, appendPage()
// queues images, and a single page at a time goes to the writer there. When a page finishes,
// pageDone() runs on the saver's thread, commits a page file, emits pageSaved and hands over the
// next page, until end() has been called and the queue is empty. Every ending goes through
// stopRun(), which joins the worker and settles the open file before a final signal is emitted.
// The run number ties queued callbacks to the run that made them, so late ones are ignored.
QMutex defaultFactoryMutex;
// Null until a saver is first constructed or a default is set; read and written only under the
// mutex.
std::shared_ptr<AbstractDocumentWriterFactory> defaultWriterFactory;

// Guarded although it belongs to start-up: savers may be constructed on several threads.
std::shared_ptr<AbstractDocumentWriterFactory> currentDefaultWriterFactory()
{
    // The lock covers both the test and the creation, so two threads cannot each build a default
    // factory. The returned shared pointer keeps that factory alive even if the default is
    // replaced later.
    QMutexLocker locker(&defaultFactoryMutex);
    if (!defaultWriterFactory)
        defaultWriterFactory = std::make_shared<DefaultDocumentWriterFactory>();
    return defaultWriterFactory;
}

} // namespace

DocumentSaverBasePrivate::DocumentSaverBasePrivate(DocumentSaverBase* saver)
    : q(saver)
    , writerFactory(currentDefaultWriterFactory())
{
    workerThread.setObjectName(QStringLiteral("velor-saver"));
}

DocumentSaverBasePrivate::~DocumentSaverBasePrivate() = default;

// Only records and logs the text; the caller decides whether to return false or to end the run
// with a signal.
void DocumentSaverBasePrivate::setError(const QString& text)
{
    errorString = text;
    VELOR_DEBUG(VelorScan::documentsLog, QStringLiteral("DocumentSaver")) << "error: " << text;
}

bool DocumentSaverBasePrivate::begin(const QDir& directory, const QString& fileName, const QString& format,
    bool multiPageWanted, int firstNumber, int step)
{
    // Tested before anything is touched, since the code below resets state that a running save
    // still needs.
    if (active) {
        // The running run keeps its files, numbering and pages.
        setError(ki18n("a document is already being saved").toString());
        return false;
    }
    errorString.clear();
    if (!directory.exists()) {
        setError(ki18n("destination directory does not exist").toString());
        return false;
    }
    if (fileName.isEmpty()) {
        setError(ki18n("file name not specified").toString());
        return false;
    }
    std::unique_ptr<AbstractDocumentWriter> formatWriter;
    if (writerFactory)
        formatWriter = writerFactory->create(format);
    if (!formatWriter) {
        setError(ki18n("'%1' format is not supported").subs(format).toString());
        return false;
    }
    // The settings are copied into the writer here, so changing them during a run affects only the
    // next one.
    formatWriter->setImageCompression(imageCompression);
    formatWriter->setJpegQuality(jpegQuality);

    // A format that cannot hold several pages falls back to one file per page, even when one file
    // was asked for.
    multiPage = multiPageWanted && formatWriter->supportsMultiplePages();
    basePath = directory.filePath(fileName);
    this->format = format;
    nextNumber = firstNumber;
    numberStep = step;
    savedPageCount = 0;
    handedPageCount = 0;
    endRequested = false;
    writing = false;
    pendingPages.clear();

    // The document is written under a temporary name and takes its own only once complete, so an
    // earlier file of that name stays until then.
    if (multiPage && !outputFile.open(basePath + QLatin1Char('.') + format)) {
        setError(outputFile.errorString());
        stopRun(false);
        return false;
    }

    // Advanced here and again in stopRun(), so no two runs share a number: a run begun as 7 leaves
    // 8 behind, and the next one is 9. A callback that captured 7 then matches neither.
    ++runId;
    active = true;
    writer = std::make_unique<Writer>(std::move(formatWriter));
    writer->moveToThread(&workerThread);
    const quint64 run = runId;
    // With q as context, a signal emitted on the worker is queued to the saver's thread, so
    // pageDone() needs no lock on the run's state.
    QObject::connect(writer.get(), &Writer::finished, q,
        [this, run](bool ok, const QString& writerError) { pageDone(run, ok, writerError); });
    workerThread.start(QThread::InheritPriority);

    if (multiPage) {
        // Bound on the worker, so everything the format writer makes lives on one thread.
        bool opened = false;
        QString writerError;
        QFile* document = outputFile.file();
        Writer* target = writer.get();
        // The lambda may refer to local variables because this call waits until it has run. The
        // thread must already be started, or the wait would never end.
        QMetaObject::invokeMethod(
            target,
            [target, document, &opened, &writerError]() {
                opened = target->openDocument(document, &writerError);
            },
            Qt::BlockingQueuedConnection);
        if (!opened) {
            const QString name = outputFile.finalName();
            setError(writerError.isEmpty() ? ki18n("cannot start the document %1").subs(name).toString()
                                           : writerError);
            stopRun(false);
            return false;
        }
    }
    VELOR_DEBUG(VelorScan::documentsLog, QStringLiteral("DocumentSaver"))
        << "begin " << basePath << " format " << format << (multiPage ? " one file" : " one file per page");
    return true;
}

bool DocumentSaverBasePrivate::appendPage(const QImage& page, const PageText& text)
{
    if (!active) {
        setError(ki18n("no document is being saved").toString());
        return false;
    }
    if (endRequested) {
        setError(ki18n("the document is already complete, no more pages are accepted").toString());
        return false;
    }
    if (page.isNull()) {
        setError(ki18n("the page is empty").toString());
        return false;
    }
    pendingPages.append(page, text);
    if (writing) {
        VELOR_DEBUG(VelorScan::documentsLog, QStringLiteral("DocumentSaver"))
            << "page queued; pages waiting: " << pendingPages.size() << ", in memory "
            << pendingPages.memoryBytes() << " bytes";
        return true;
    }
    // Stays set from the first handover until the queue runs dry, so at most one page is with the
    // writer and later calls only queue.
    writing = true;
    if (!writeNextPage()) {
        // Reported after the caller got its result, as every other outcome of the run.
        const quint64 run = runId;
        const QString text = errorString;
        // Until this call runs, the run stays active with writing set: further pages are queued
        // and end() only notes the request. The captured text is put back because another refused
        // call may have replaced errorString meanwhile.
        QMetaObject::invokeMethod(
            q,
            [this, run, text]() {
                if (active && runId == run) {
                    errorString = text;
                    failRun();
                }
            },
            Qt::QueuedConnection);
    }
    return true;
}

// Needs a waiting page and writing already set. On failure the page stays in the queue, and the
// caller has to fail the run.
bool DocumentSaverBasePrivate::writeNextPage()
{
    if (multiPage) {
        ++handedPageCount;
        // No file is passed, because begin() has already bound the writer to the document.
        writer->writePage(pendingPages.takeFirst(), nullptr);
        return true;
    }
    // One arg() call for all parts: a '%' in the path must not be taken for a placeholder.
    const QString name = numberStep != 0
        ? QStringLiteral("%1_%2.%3").arg(basePath, QString::number(nextNumber), format)
        : QStringLiteral("%1.%2").arg(basePath, format);
    // With base "scan", format "png", first number 5 and step 2, the pages become scan_5.png,
    // scan_7.png and scan_9.png. Step 0 gives scan.png for every page, each replacing the one
    // before.
    nextNumber += numberStep;
    if (!outputFile.open(name)) {
        setError(outputFile.errorString());
        return false;
    }
    ++handedPageCount;
    writer->writePage(pendingPages.takeFirst(), outputFile.file());
    return true;
}

void DocumentSaverBasePrivate::pageDone(quint64 run, bool ok, const QString& writerError)
{
    // A page finished by a run that was aborted in the meantime.
    if (!active || run != runId)
        return;

    const QString fileName = outputFile.finalName();
    if (!ok) {
        setError(!writerError.isEmpty() ? writerError
                                        : ki18n("cannot write the page to %1").subs(fileName).toString());
        failRun();
        return;
    }
    // A page file counts as saved once it is complete under its own name.
    if (!multiPage && !outputFile.commit()) {
        setError(outputFile.errorString());
        failRun();
        return;
    }

    ++savedPageCount;
    Q_EMIT q->pageSaved(multiPage ? QString() : fileName);
    // A receiver may have aborted the run or started another.
    if (!active || run != runId)
        return;

    // An empty queue without an end request leaves the run idle but active; the next appendPage()
    // starts the writing again.
    if (pendingPages.isEmpty()) {
        writing = false;
        if (endRequested)
            finishRun();
        return;
    }
    if (!writeNextPage())
        failRun();
}

void DocumentSaverBasePrivate::end()
{
    if (!active || endRequested)
        return;
    endRequested = true;
    // Pages still queued are written first; the last one completes the run.
    if (writing)
        return;
    // Nothing is with the writer, so no pageDone() will follow; the run is completed here, and its
    // signal is emitted before end() returns.
    if (savedPageCount > 0) {
        finishRun();
        return;
    }
    // Nothing will ever complete this run; waiting for documentSaved would never end.
    setError(ki18n("no pages to save").toString());
    failRun();
}

void DocumentSaverBasePrivate::abort()
{
    if (!active)
        return;
    stopRun(true);
    Q_EMIT q->aborted();
}

// The signal comes last, when the run is already inactive, so a receiver may call begin() again.
void DocumentSaverBasePrivate::failRun()
{
    const QString text = errorString;
    stopRun(false);
    errorString = text;
    Q_EMIT q->errorOccurred();
}

void DocumentSaverBasePrivate::finishRun()
{
    // Read before stopRun() settles the file and resets the run.
    const QString fileName = outputFile.finalName();
    if (!stopRun(true)) {
        Q_EMIT q->errorOccurred();
        return;
    }
    VELOR_DEBUG(VelorScan::documentsLog, QStringLiteral("DocumentSaver")) << "saved " << fileName;
    Q_EMIT q->documentSaved(fileName);
}

// Shared ending of every run; emits nothing. With keep false an open file is discarded and
// errorString stays untouched. Returns false only if a file that was to be kept could not be
// completed or committed.
bool DocumentSaverBasePrivate::stopRun(bool keep)
{
    // Done before waiting for the worker, so a finished signal still queued for this run is
    // ignored by pageDone().
    active = false;
    ++runId;

    bool complete = true;
    QString failure;
    if (writer) {
        // The page in progress is finished first, then the document is completed on the thread
        // that wrote it.
        if (workerThread.isRunning()) {
            Writer* target = writer.get();
            QMetaObject::invokeMethod(
                target, [target, &complete, &failure]() { complete = target->finish(&failure); },
                Qt::BlockingQueuedConnection);
        }
        workerThread.quit();
        workerThread.wait();
        // The worker has stopped, so the writer can be called from this thread. The operand order
        // makes the call happen even if complete is already false.
        complete = writer->finish(&failure) && complete;
        writer.reset();
    }

    bool kept = true;
    // For page files this is a page that pageDone() has not committed, for example one in progress
    // at abort(); it is kept without a pageSaved signal.
    if (outputFile.isOpen()) {
        // A document file that never got a page is not worth keeping.
        if (keep && complete && handedPageCount > 0) {
            kept = outputFile.commit();
            if (!kept)
                setError(outputFile.errorString());
        } else {
            outputFile.discard();
            if (keep && !complete && handedPageCount > 0) {
                kept = false;
                setError(failure.isEmpty()
                        ? ki18n("cannot write file %1").subs(outputFile.finalName()).toString()
                        : failure);
            }
        }
    }

    // savedPageCount is not reset here; begin() does that.
    multiPage = false;
    basePath.clear();
    format.clear();
    nextNumber = 1;
    numberStep = 1;
    endRequested = false;
    writing = false;
    pendingPages.clear();
    handedPageCount = 0;
    return kept;
}

DocumentSaverBase::DocumentSaverBase(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<DocumentSaverBasePrivate>(this))
{ }

// Ends an active run without any signal: the page in progress is finished and kept, pages still
// waiting are dropped.
DocumentSaverBase::~DocumentSaverBase() { d->stopRun(true); }

bool DocumentSaverBase::begin(const QDir& directory, const QString& fileName, const QString& format,
    bool multiPage, int firstNumber, int numberStep)
{
    return d->begin(directory, fileName, format, multiPage, firstNumber, numberStep);
}

void DocumentSaverBase::end() { d->end(); }

void DocumentSaverBase::abort() { d->abort(); }

bool DocumentSaverBase::isRunning() const { return d->active; }

QString DocumentSaverBase::errorString() const { return d->errorString; }

void DocumentSaverBase::setImageCompression(AbstractDocumentWriter::ImageCompression compression)
{
    d->imageCompression = compression;
}

AbstractDocumentWriter::ImageCompression DocumentSaverBase::imageCompression() const
{
    return d->imageCompression;
}

void DocumentSaverBase::setJpegQuality(int quality)
{
    // Stored already bounded, so jpegQuality() may return another value than the one passed in.
    d->jpegQuality = AbstractDocumentWriter::boundedJpegQuality(quality);
}

int DocumentSaverBase::jpegQuality() const { return d->jpegQuality; }

bool DocumentSaverBase::setDocumentWriterFactory(std::unique_ptr<AbstractDocumentWriterFactory>&& factory)
{
    if (!factory) {
        d->setError(ki18n("no document writer factory given").toString());
        return false;
    }
    // A run in progress already has its writer, so the new factory is first asked at the next
    // begin().
    d->writerFactory = std::shared_ptr<AbstractDocumentWriterFactory>(std::move(factory));
    return true;
}

bool DocumentSaverBase::setDefaultDocumentWriterFactory(
    std::unique_ptr<AbstractDocumentWriterFactory>&& factory)
{
    if (!factory) {
        VELOR_WARNING(VelorScan::documentsLog) << "A null default document writer factory was refused";
        return false;
    }
    QMutexLocker locker(&defaultFactoryMutex);
    // Existing savers hold their own shared pointer to the previous factory and go on using it.
    defaultWriterFactory = std::shared_ptr<AbstractDocumentWriterFactory>(std::move(factory));
    return true;
}

} // namespace VelorScan
