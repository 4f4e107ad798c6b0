// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/scanprocess.h>

#include "processing/processinglog_p.h"
#include "processing/scanprocess_p.h"
#include "runtime/debug_p.h"
#include <VelorScan/device.h>
#include <VelorScan/postprocessdata.h>
#include <VelorScan/scansettings.h>

#include <KLocalizedString>

#include <QEventLoop>
#include <QLocale>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>
#include <cmath>

namespace VelorScan {

namespace {

// Shared by every scan process of the library; two scanners may scan in two threads.
std::atomic<int> pageUidCounter { 0 };

// Resolutions beyond this are no resolution: dots per metre would not fit an int.
const double maxResolution = 1000000.0;

QString debugPrefix(const ScanProcess* process)
{
    return QStringLiteral("ScanProcess(0x%1)").arg(quintptr(process), 0, 16);
}

} // namespace

std::optional<int> resolutionFromText(const QString& text)
{
    // The leading number of the text, with a point or a comma as decimal separator.
    static const QRegularExpression number(QStringLiteral("^\\s*\\+?(\\d+(?:[.,]\\d*)?|[.,]\\d+)"));
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    QString digits = match.captured(1);
    digits.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = QLocale::c().toDouble(digits, &ok);
    if (!ok || !std::isfinite(value) || value > maxResolution)
        return std::nullopt;
    const int dpi = qRound(value);
    if (dpi <= 0)
        return std::nullopt;
    return dpi;
}

int nextPageUid() { return pageUidCounter.fetch_add(1, std::memory_order_relaxed) + 1; }

ScanProcess::ImageRef::ImageRef(Device* device)
    : m_device(device)
{
    if (m_device)
        m_device->lockScanImage();
}

ScanProcess::ImageRef::ImageRef(ImageRef&& other) noexcept
    : m_device(other.m_device)
{
    other.m_device = nullptr;
}

ScanProcess::ImageRef::~ImageRef()
{
    if (m_device)
        m_device->unlockScanImage();
}

ScanProcess::ImageRef::operator QImage() const { return m_device ? m_device->scanImage() : QImage(); }

ScanProcess* ScanProcess::start(Device* device, int pageCount, bool confirmEachPage,
    const PostProcessData* postProcessData, QObject* parent)
{
    if (!device || !device->isOpen())
        return nullptr;

    auto d = std::make_unique<ScanProcessPrivate>();
    d->device = device;
    {
        ScanSettings settings(nullptr);
        settings.setDevice(device);
        const QString text = settings.scanResolution().value();
        // Without a number the pages keep the resolution they came with.
        if (const std::optional<int> dpi = resolutionFromText(text)) {
            d->dotsPerMeterX = dotsPerMeter(*dpi);
            d->dotsPerMeterY = d->dotsPerMeterX;
        }
    }
    d->expectedPageCount = pageCount < 1 ? -1 : pageCount;
    d->confirmEachPage = confirmEachPage;
    d->connectionContext = std::make_unique<QObject>();
    if (postProcessData)
        d->worker = std::make_unique<PostProcessWorker>(*postProcessData);
    return new ScanProcess(std::move(d), parent);
}

ScanProcess::ScanProcess(std::unique_ptr<ScanProcessPrivate>&& dd, QObject* parent)
    : QObject(parent)
    , d(std::move(dd))
{
    d->q = this;
    Device* device = d->device;
    QObject* context = d->connectionContext.get();
    if (device && context) {
        connect(device, &Device::scanProgress, context, [this](int received, int expected) {
            d->currentPageProgress = expected == 0 ? 0 : int(double(received) / double(expected) * 100.0);
            Q_EMIT pageProgress(received, expected);
        });
        connect(device, &Device::scanStarted, this, &ScanProcess::scanningStarted);
        connect(device, &Device::scanFinished, context,
            [this](ScanStatus status, const QImage& image) { d->pageFinished(status, image); });
    }
    if (d->worker) {
        // Results wait in a list of this object rather than in queued calls, so that the
        // destructor can still deliver those it has not seen yet.
        connect(
            d->worker.get(), &PostProcessWorker::pageProcessed, this,
            [this](const ProcessedPage& page) {
                std::lock_guard<std::mutex> lock(d->resultsMutex);
                d->results.push_back(page);
                if (!d->deliveryQueued) {
                    d->deliveryQueued = true;
                    QMetaObject::invokeMethod(
                        this, [this] { d->deliverProcessedPages(); }, Qt::QueuedConnection);
                }
            },
            Qt::DirectConnection);
    }
    QMetaObject::invokeMethod(
        this, [this] { d->startStep(); }, Qt::QueuedConnection);
}

ScanProcess::~ScanProcess()
{
    d->connectionContext.reset();
    if (d->worker) {
        d->worker->finishQueue();
        d->deliverProcessedPages();
        d->worker.reset();
    }
}

bool ScanProcess::isConfirmRequired() const { return d->confirmRequired; }

bool ScanProcess::isFinished() const { return d->finished; }

ScanStatus ScanProcess::finishStatus() const { return d->finishStatus; }

int ScanProcess::currentPage() const { return d->currentPage; }

int ScanProcess::currentPageProgress() const { return d->currentPageProgress; }

int ScanProcess::expectedPageCount() const { return d->expectedPageCount; }

QString ScanProcess::errorString() const { return d->errorString; }

ScanProcess::ImageRef ScanProcess::currentPageImage() const { return ImageRef(d->device); }

void ScanProcess::removeImageFromProcessing(int uid)
{
    if (d->worker && d->worker->withdraw(uid)) {
        --d->pagesOnTheWay;
        // The withdrawn page may have been the last one on the way.
        QMetaObject::invokeMethod(
            this, [this] { d->finishProcessingIfDone(); }, Qt::QueuedConnection);
    }
}

bool ScanProcess::waitForPageReady(QDeadlineTimer deadline)
{
    if (d->finished)
        return false;
    bool arrived = false;
    QEventLoop loop;
    const QMetaObject::Connection ready = connect(this, &ScanProcess::pageReady, &loop, [&] {
        arrived = true;
        loop.quit();
    });
    const QMetaObject::Connection end = connect(this, &ScanProcess::finished, &loop, &QEventLoop::quit);
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    const auto startTimer = [&] {
        timer.start(int(qBound<qint64>(0, deadline.remainingTime(), std::numeric_limits<int>::max())));
    };
    // A timer may fire a little early: the wait ends only once the deadline has passed.
    connect(&timer, &QTimer::timeout, &loop, [&] {
        if (deadline.hasExpired())
            loop.quit();
        else
            startTimer();
    });
    if (!deadline.isForever())
        startTimer();
    loop.exec();
    disconnect(ready);
    disconnect(end);
    return arrived;
}

void ScanProcess::confirm()
{
    if (!d->confirmRequired)
        return;
    d->confirmRequired = false;
    d->startPage();
}

void ScanProcess::cancel()
{
    d->cancelled = true;
    if (d->finished)
        return;
    if (d->device && d->device->isScanning()) {
        // The process ends when the device reports the interrupted page.
        d->device->cancelScan();
        return;
    }
    // Waiting between pages: the device's scan run ends here, as after the last page.
    if (d->device)
        d->device->cancelScan();
    d->finishProcess(d->finishStatus);
}

void ScanProcessPrivate::startStep()
{
    // A process cancelled before its first turn never starts.
    if (finished)
        return;
    // Text recognition that cannot run fails the process before any page is scanned.
    QString notReady;
    if (worker && !worker->checkReady(&notReady)) {
        finishProcess(Failed, notReady);
        return;
    }
    if (confirmEachPage)
        confirmRequired = true;
    Q_EMIT q->newPage();
    if (!confirmEachPage && !finished)
        startPage();
}

void ScanProcessPrivate::startPage()
{
    if (device && device->startScan())
        return;
    VELOR_DEBUG(VelorScan::processingLog, debugPrefix(q))
        << "the device refused to start page " << currentPage;
    finishProcess(Failed, ki18n("Failed to start scan").toString());
}

void ScanProcessPrivate::finishProcess(ScanStatus status, const QString& error)
{
    connectionContext.reset();
    finishStatus = status;
    confirmRequired = false;
    finished = true;
    errorString = error.isNull() && device ? device->errorString() : error;
    Q_EMIT q->finished(status);
    finishProcessingIfDone();
}

void ScanProcessPrivate::deliverProcessedPages()
{
    // One page at a time, so that a receiver that runs an event loop keeps the order.
    for (;;) {
        ProcessedPage page;
        {
            std::lock_guard<std::mutex> lock(resultsMutex);
            if (results.empty()) {
                deliveryQueued = false;
                break;
            }
            page = std::move(results.front());
            results.pop_front();
        }
        // A blank page was never handed to the worker's queue.
        if (page.outcome != PageOutcome::Blank)
            --pagesOnTheWay;
        Q_EMIT q->pprocessReady(page.image, page.uid, int(page.outcome), page.number, page.pending);
        Q_EMIT q->pageProcessed(page);
    }
    finishProcessingIfDone();
}

void ScanProcessPrivate::finishProcessingIfDone()
{
    if (!finished || processingFinishedEmitted || pagesOnTheWay > 0)
        return;
    {
        std::lock_guard<std::mutex> lock(resultsMutex);
        if (!results.empty())
            return;
    }
    processingFinishedEmitted = true;
    Q_EMIT q->processingFinished(finishStatus);
}

void ScanProcessPrivate::pageFinished(ScanStatus status, const QImage& finishedImage)
{
    QImage image = finishedImage;
    finishStatus = status;
    if (status != Ok) {
        finishProcess(status);
        return;
    }

    const bool cancelledBefore = cancelled;
    // The device stamps the same resolution as a rule; setting it on a page that is shared
    // (the device still holds it) would copy all of its pixels.
    if (dotsPerMeterX > 0
        && (image.dotsPerMeterX() != dotsPerMeterX || image.dotsPerMeterY() != dotsPerMeterY)) {
        image.setDotsPerMeterX(dotsPerMeterX);
        image.setDotsPerMeterY(dotsPerMeterY);
    }
    const int uid = nextPageUid();
    BlankTestResult blank;
    if (!worker) {
        Q_EMIT q->pageReady(image, uid);
    } else if (!(blank = worker->testBlankPage(image, uid)).reported) {
        Q_EMIT q->pageReady(image, uid);
        if (!cancelledBefore && worker) {
            ++pagesOnTheWay;
            worker->enqueue(image, uid, blank);
        }
    } else {
        // A blank page is reported while the process still stands at its page.
        deliverProcessedPages();
    }
    // A receiver of the signals above may have cancelled the process or ended it.
    if (finished)
        return;

    const bool another = !cancelled && (expectedPageCount == -1 || expectedPageCount > currentPage);
    if (another) {
        ++currentPage;
        if (confirmEachPage)
            confirmRequired = true;
        Q_EMIT q->newPage();
        if (confirmEachPage || finished)
            return;
        startPage();
        return;
    }
    if (device)
        device->cancelScan();
    finishProcess(finishStatus);
}

} // namespace VelorScan
