// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device/devicescanloop_p.h"

#include "device/devicelog_p.h"
#include "device/frameassembler_p.h"
#include "runtime/debug_p.h"
#include "runtime/saneraw_p.h"
#include "runtime/sanestatus_p.h"

#include <KLocalizedString>

#include <QMetaObject>

#include <exception>
#include <vector>

namespace VelorScan {

namespace {

constexpr int readBufferSize = 131072;

const char* frameFormatName(int format)
{
    switch (format) {
    case SANE_FRAME_GRAY:
        return "GRAY";
    case SANE_FRAME_RGB:
        return "RGB";
    case SANE_FRAME_RED:
        return "RED";
    case SANE_FRAME_GREEN:
        return "GREEN";
    case SANE_FRAME_BLUE:
        return "BLUE";
    }
    return "";
}

} // namespace

DeviceScanLoop::DeviceScanLoop(SANE_Handle handle, QImage* image, QMutex* mutex, const QString* debugPrefix)
    : QObject(nullptr)
    , m_handle(handle)
    , m_image(image)
    , m_mutex(mutex)
    , m_debugPrefix(debugPrefix)
{ }

bool DeviceScanLoop::start()
{
    if (isRunning())
        return false;
    m_cancelRequested.storeRelease(0);
    // Set before queuing: the worker may finish the scan before invokeMethod returns.
    m_running.storeRelease(1);
    const bool queued = QMetaObject::invokeMethod(this, "runScan", Qt::AutoConnection);
    if (!queued)
        m_running.storeRelease(0);
    return queued;
}

void DeviceScanLoop::cancel()
{
    if (!m_cancelRequested.testAndSetOrdered(0, 1))
        return;
    if (!isRunning())
        sane_cancel(m_handle);
}

void DeviceScanLoop::runScan()
{
    const QString& prefix = *m_debugPrefix;
    VELOR_DEBUG(VelorScan::deviceLog, prefix) << "scan loop started";
    std::vector<SANE_Byte> buffer(readBufferSize, 0);
    QString errorText;
    ScanStatus status = Ok;

    FrameAssembler assembler(m_image, m_mutex);
    assembler.reset();

    for (;;) {
        VELOR_DEBUG(VelorScan::deviceLog, prefix) << "scan frame starts";
        SANE_Status saneStatus = sane_start(m_handle);
        if (saneStatus == SANE_STATUS_CANCELLED || (saneStatus == SANE_STATUS_GOOD && isCancelRequested())) {
            status = Cancelled;
            Q_EMIT scanStarted(Cancelled, QString());
            break;
        }
        if (saneStatus != SANE_STATUS_GOOD) {
            status = scanStatusFromSane(saneStatus);
            errorText = translatedSaneStatus(saneStatus);
            Q_EMIT scanStarted(status, errorText);
            break;
        }
        VELOR_DEBUG(VelorScan::deviceLog, prefix) << "scan frame started";
        Q_EMIT scanStarted(Ok, QString());

        SANE_Parameters parameters {};
        saneStatus = sane_get_parameters(m_handle, &parameters);
        if (saneStatus == SANE_STATUS_CANCELLED || (saneStatus == SANE_STATUS_GOOD && isCancelRequested())) {
            status = Cancelled;
            break;
        }
        if (saneStatus != SANE_STATUS_GOOD) {
            status = scanStatusFromSane(saneStatus);
            errorText = translatedSaneStatus(saneStatus);
            break;
        }
        VELOR_DEBUG(VelorScan::deviceLog, prefix) << "scan frame parameters received";

        if (!assembler.beginFrame(parameters)) {
            status = Failed;
            errorText = ki18n("Invalid image data").toString();
            break;
        }
        VELOR_DEBUG(VelorScan::deviceLog, prefix)
            << "scan frame format: " << frameFormatName(rawSaneValue(parameters.format));
        if (assembler.expectedBytes() > 0)
            VELOR_DEBUG(VelorScan::deviceLog, prefix)
                << "expected number of bytes: " << assembler.expectedBytes();
        VELOR_DEBUG(VelorScan::deviceLog, prefix) << "loop of receiving frame data from the device started";

        bool invalidData = false;
        for (;;) {
            if (isCancelRequested()) {
                VELOR_DEBUG(VelorScan::deviceLog, prefix) << "cancellation requested";
                saneStatus = SANE_STATUS_CANCELLED;
                break;
            }
            // Some backends leave the length untouched when they report an error.
            SANE_Int length = 0;
            saneStatus = sane_read(m_handle, buffer.data(), readBufferSize, &length);
            if (saneStatus != SANE_STATUS_GOOD)
                break;
            if (!assembler.append(buffer.data(), qBound(0, int(length), readBufferSize))) {
                invalidData = true;
                break;
            }
            const int total = assembler.totalBytes();
            const int expected = assembler.expectedBytes();
            VELOR_DEBUG(VelorScan::deviceLog, prefix)
                << "total bytes: " << total << " expected bytes: " << expected;
            Q_EMIT progress(total, expected);
            VELOR_DEBUG(VelorScan::deviceLog, prefix)
                << "total bytes read: " << total << " ("
                << (expected > 0 ? qRound(total * 100.0 / expected) : 0) << "%)";
        }
        if (invalidData) {
            status = Failed;
            errorText = ki18n("Invalid image data").toString();
            break;
        }
        VELOR_DEBUG(VelorScan::deviceLog, prefix) << "loop of receiving frame data from the device ended";

        // A frame that ends while a cancellation is pending is not accepted: the caller asked
        // to stop, so the scan is reported as Cancelled like at every other check.
        if (saneStatus == SANE_STATUS_EOF && isCancelRequested())
            saneStatus = SANE_STATUS_CANCELLED;

        if (saneStatus == SANE_STATUS_EOF) {
            VELOR_DEBUG(VelorScan::deviceLog, prefix) << "scan frame ended";
            if (!assembler.parameters().last_frame)
                continue;
            // A page without a single complete line is no page: reporting Ok would hand
            // the caller an empty image as a successful scan.
            if (!assembler.crop()) {
                status = Failed;
                errorText = ki18n("Invalid image data").toString();
                break;
            }
            status = Ok;
            break;
        }
        if (saneStatus == SANE_STATUS_CANCELLED) {
            status = Cancelled;
            break;
        }
        status = scanStatusFromSane(saneStatus);
        errorText = translatedSaneStatus(saneStatus);
        break;
    }

    VELOR_DEBUG(VelorScan::deviceLog, prefix)
        << "scan loop ended: status=" << status << "; error=\"" << errorText << "\"";
    if (status != Ok) {
        try {
            sane_cancel(m_handle);
        } catch (...) {
            qCWarning(VelorScan::deviceLog, "Exeption catched while calling sane_cancel function...");
        }
    }
    m_cancelRequested.storeRelease(0);
    m_running.storeRelease(0);
    Q_EMIT finished(status, errorText);
}

} // namespace VelorScan
