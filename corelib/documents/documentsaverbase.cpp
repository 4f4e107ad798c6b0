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

QMutex defaultFactoryMutex;
std::shared_ptr<AbstractDocumentWriterFactory> defaultWriterFactory;

// Guarded although it belongs to start-up: savers may be constructed on several threads.
std::shared_ptr<AbstractDocumentWriterFactory> currentDefaultWriterFactory()
{
    QMutexLocker locker(&defaultFactoryMutex);
    if (!defaultWriterFactory)
        defaultWriterFactory = std::make_shared<DefaultDocumentWriterFactory>();
    return defaultWriterFactory;
}

QString cannotOpenText(const QFile& file)
{
    return ki18n("cannot open file %1: %2").subs(file.fileName()).subs(file.errorString()).toString();
}

} // namespace

DocumentSaverBasePrivate::DocumentSaverBasePrivate()
    : writerFactory(currentDefaultWriterFactory())
{
    workerThread.setObjectName(QStringLiteral("velor-saver"));
}

DocumentSaverBasePrivate::~DocumentSaverBasePrivate() = default;

void DocumentSaverBasePrivate::setError(const QString& text)
{
    errorString = text;
    VELOR_DEBUG(VelorScan::documentsLog, QStringLiteral("DocumentSaver")) << "error: " << text;
}

bool DocumentSaverBasePrivate::begin(const QDir& directory, const QString& fileName, const QString& format,
    bool multiPageWanted, int firstNumber, int step)
{
    Q_Q(DocumentSaverBase);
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

    multiPage = multiPageWanted && formatWriter->supportsMultiplePages();
    basePath = directory.filePath(fileName);
    this->format = format;
    nextNumber = firstNumber;
    numberStep = step;
    savedPageCount = 0;
    handedPageCount = 0;
    finishedFlag = false;
    endRequested = false;
    writing = false;
    pendingPages.clear();

    if (multiPage) {
        outputFile.setFileName(basePath + QLatin1Char('.') + format);
        if (!outputFile.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
            setError(cannotOpenText(outputFile));
            resetRun();
            return false;
        }
    }

    ++runId;
    active = true;
    auto* runWriter = new Writer(std::move(formatWriter));
    writer = runWriter;
    runWriter->moveToThread(&workerThread);
    QObject::connect(&workerThread, &QThread::finished, runWriter, &QObject::deleteLater);
    const quint64 run = runId;
    QObject::connect(runWriter, &Writer::finished, q,
        [this, run](bool ok, const QString& writerError) { pageDone(run, ok, writerError); });
    workerThread.start(QThread::InheritPriority);

    if (multiPage) {
        // Bound on the worker, so everything the format writer makes lives on one thread.
        bool opened = false;
        QString writerError;
        QFile* document = &outputFile;
        QMetaObject::invokeMethod(
            runWriter,
            [runWriter, document, &opened, &writerError]() {
                opened = runWriter->openDocument(document, &writerError);
            },
            Qt::BlockingQueuedConnection);
        if (!opened) {
            const QString name = outputFile.fileName();
            setError(writerError.isEmpty() ? ki18n("cannot start the document %1").subs(name).toString()
                                           : writerError);
            resetRun();
            return false;
        }
    }
    VELOR_DEBUG(VelorScan::documentsLog, QStringLiteral("DocumentSaver"))
        << "begin " << basePath << " format " << format << (multiPage ? " one file" : " one file per page");
    return true;
}

bool DocumentSaverBasePrivate::appendPage(const QImage& page)
{
    Q_Q(DocumentSaverBase);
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
    pendingPages.append(page);
    if (writing)
        return true;
    writing = true;
    if (!writeNextPage()) {
        // Reported after the caller got its result, as every other outcome of the run.
        const quint64 run = runId;
        const QString text = errorString;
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

bool DocumentSaverBasePrivate::writeNextPage()
{
    if (multiPage) {
        ++handedPageCount;
        writer->writePage(pendingPages.takeFirst(), nullptr);
        return true;
    }
    // One arg() call for all parts: a '%' in the path must not be taken for a placeholder.
    const QString name = numberStep != 0
        ? QStringLiteral("%1_%2.%3").arg(basePath, QString::number(nextNumber), format)
        : QStringLiteral("%1.%2").arg(basePath, format);
    outputFile.setFileName(name);
    nextNumber += numberStep;
    if (!outputFile.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        setError(cannotOpenText(outputFile));
        return false;
    }
    ++handedPageCount;
    writer->writePage(pendingPages.takeFirst(), &outputFile);
    return true;
}

void DocumentSaverBasePrivate::pageDone(quint64 run, bool ok, const QString& writerError)
{
    Q_Q(DocumentSaverBase);
    // A page finished by a run that was aborted in the meantime.
    if (!active || run != runId)
        return;

    const QString fileName = outputFile.fileName();
    QString failure;
    if (!multiPage) {
        if (ok && (!outputFile.flush() || outputFile.error() != QFileDevice::NoError)) {
            ok = false;
            failure
                = ki18n("cannot write file %1: %2").subs(fileName).subs(outputFile.errorString()).toString();
        }
        outputFile.close();
    }
    if (!ok) {
        if (failure.isEmpty())
            failure = !writerError.isEmpty() ? writerError
                                             : ki18n("cannot write the page to %1").subs(fileName).toString();
        setError(failure);
        failRun();
        return;
    }

    ++savedPageCount;
    Q_EMIT q->pageSaved(multiPage ? QString() : fileName);
    // A receiver may have aborted the run or started another.
    if (!active || run != runId)
        return;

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
    if (savedPageCount > 0) {
        finishRun();
        return;
    }
    // Nothing will ever complete this run; waiting for documentSaved would never end.
    setError(ki18n("no pages to save").toString());
    failRun();
}

void DocumentSaverBasePrivate::failRun()
{
    Q_Q(DocumentSaverBase);
    const QString text = errorString;
    resetRun();
    errorString = text;
    Q_EMIT q->errorOccurred();
}

void DocumentSaverBasePrivate::finishRun()
{
    Q_Q(DocumentSaverBase);
    finishedFlag = true;
    const QString fileName = outputFile.fileName();
    if (multiPage && writer && workerThread.isRunning()) {
        bool completed = true;
        QString failure;
        QPointer<Writer> target = writer;
        QMetaObject::invokeMethod(
            target.data(), [&]() { completed = target->completeDocument(&failure); },
            Qt::BlockingQueuedConnection);
        if (!completed) {
            setError(failure);
            failRun();
            return;
        }
    }
    if (!resetRun()) {
        Q_EMIT q->errorOccurred();
        return;
    }
    VELOR_DEBUG(VelorScan::documentsLog, QStringLiteral("DocumentSaver")) << "saved " << fileName;
    Q_EMIT q->documentSaved(fileName);
}

bool DocumentSaverBasePrivate::resetRun()
{
    const bool wasActive = active;
    const bool wasMultiPage = multiPage;
    active = false;
    ++runId;

    // The page in progress is finished first; the Writer is deleted as the thread ends,
    // which completes a multi-page document.
    workerThread.quit();
    workerThread.wait();
    if (writer)
        delete writer.data();

    bool clean = true;
    if (outputFile.isOpen()) {
        if (!outputFile.flush() || outputFile.error() != QFileDevice::NoError) {
            clean = false;
            setError(ki18n("cannot write file %1: %2")
                         .subs(outputFile.fileName())
                         .subs(outputFile.errorString())
                         .toString());
        }
        outputFile.close();
    }
    // The document file made by begin holds nothing when no page ever reached the writer.
    if (wasActive && wasMultiPage && handedPageCount == 0)
        outputFile.remove();

    multiPage = false;
    basePath.clear();
    format.clear();
    nextNumber = 1;
    numberStep = 1;
    endRequested = false;
    writing = false;
    pendingPages.clear();
    handedPageCount = 0;
    return clean;
}

DocumentSaverBase::DocumentSaverBase(QObject* parent)
    : DocumentSaverBase(*new DocumentSaverBasePrivate, parent)
{ }

DocumentSaverBase::DocumentSaverBase(DocumentSaverBasePrivate& dd, QObject* parent)
    : QObject(parent)
    , d_ptr(&dd)
{
    d_ptr->q_ptr = this;
}

DocumentSaverBase::~DocumentSaverBase()
{
    Q_D(DocumentSaverBase);
    d->resetRun();
}

bool DocumentSaverBase::begin(const QDir& directory, const QString& fileName, const QString& format,
    bool multiPage, int firstNumber, int numberStep)
{
    Q_D(DocumentSaverBase);
    return d->begin(directory, fileName, format, multiPage, firstNumber, numberStep);
}

void DocumentSaverBase::end()
{
    Q_D(DocumentSaverBase);
    d->end();
}

void DocumentSaverBase::abort()
{
    Q_D(DocumentSaverBase);
    if (!d->active)
        return;
    d->resetRun();
    Q_EMIT aborted();
}

bool DocumentSaverBase::isRunning() const
{
    Q_D(const DocumentSaverBase);
    return d->active;
}

QString DocumentSaverBase::errorString() const
{
    Q_D(const DocumentSaverBase);
    return d->errorString;
}

bool DocumentSaverBase::setDocumentWriterFactory(std::unique_ptr<AbstractDocumentWriterFactory>&& factory)
{
    Q_D(DocumentSaverBase);
    if (!factory) {
        d->setError(ki18n("no document writer factory given").toString());
        return false;
    }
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
    defaultWriterFactory = std::shared_ptr<AbstractDocumentWriterFactory>(std::move(factory));
    return true;
}

} // namespace VelorScan
