// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DEVICE_H
#define VELORSCAN_DEVICE_H

#include <VelorScan/deviceoption.h>
#include <VelorScan/scanstatus.h>
#include <VelorScan/velorscancore_export.h>

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace VelorScan {

class DevicePrivate;

/**
 * One SANE scanner. open() loads its options and starts a worker thread on which scans run;
 * close() (also called by the destructor) cancels a running scan and joins that thread.
 *
 * SANE is started when the application object (QCoreApplication or a subclass) is
 * constructed and stopped when it is destroyed; create the application object before
 * opening any device. Devices still open on the application's thread when it goes are
 * closed then (aboutToClose() is emitted), before SANE stops; a Device destroyed later, even
 * after the application object (a static or leaked one), only releases its memory.
 *
 * A Device and its options belong to the thread that created it (in an application the
 * interface thread): call them from there only. The scan signals are emitted there, queued
 * from the worker, in the order the worker produced them; the reports of one scan always
 * arrive before those of the next one, also when the device was closed and opened again in
 * between.
 */
class VELORSCANCORE_EXPORT Device : public QObject
{
    Q_OBJECT

public:
    /// A closed device without a name.
    explicit Device(QObject* parent = nullptr);
    /// A closed device with its SANE name ("test:0"), opened with open().
    explicit Device(const QString& name, QObject* parent = nullptr);
    ~Device() override;

    /// The SANE device name.
    QString name() const;
    /// Ignored, with a warning, while the device is open.
    void setName(const QString& name);
    /// Whether the device is open.
    bool isOpen() const;

    /// Opens the device by its name; Ok, or AccessDenied or Failed with the reason in
    /// errorString(). Fails while SANE is not running: before the application object
    /// exists, after it has gone, or when sane_init failed. A device that answers busy is
    /// asked again, blocking for up to busyRetryLimit() in all (deviceBusy() before each pause).
    OpenStatus open();
    /// Sets the name and opens the device, as open().
    OpenStatus open(const QString& name);
    /// Not supported: closes the device and returns Failed.
    OpenStatus open(const QString& a, const QString& b);
    /// Not supported: closes the device, keeps the first string as name and returns Failed.
    OpenStatus open(const QString& name, const QString& b, const QString& c);
    /// Closes the device: a running scan is cancelled, the options become invalid; does nothing when closed.
    void close();

    /// The number of options; 0 when closed.
    int optionCount() const;
    /// The option with SANE number index, or null; valid until close or reopen.
    DeviceOption* optionAt(int index);
    /// The option with SANE number index, or null; valid until close or reopen.
    const DeviceOption* optionAt(int index) const;
    /**
     * The option with that SANE name ("resolution"), or null; valid until close or reopen.
     * Of two options with one name the first is taken unless it has no value or no
     * description, as ScanSettings does.
     */
    DeviceOption* optionByName(const QString& name);
    /// The option with that SANE name, chosen as by the other optionByName().
    const DeviceOption* optionByName(const QString& name) const;
    /// Reads every option again; false (errorString() says why) on failure and while scanning.
    bool reloadOptions();
    /// Whether the options were read completely (false when closed or after a failed reload).
    bool areOptionsValid() const;
    /// How often all options were read since the device was opened.
    int optionReloadsCount() const;

    /// True from a successful startScan() until its scanFinished() is emitted (already false
    /// in the slots connected to scanFinished(), which may start the next scan); false when closed.
    bool isScanning() const;
    /**
     * Queues one scan on the worker thread; false when closed or already scanning. Reports
     * of earlier scans not delivered yet are emitted first, from within this call. The page
     * is stamped with the resolution of the "resolution" option (or "x-resolution" and
     * "y-resolution") as it is when the scan starts.
     */
    bool startScan();
    /// Stops a running scan, which then finishes with Cancelled; idle, it cancels the device.
    /// A backend that does not stop within a few seconds is given up: the scan is reported
    /// Cancelled all the same, and the device scans again only after close() and open().
    void cancelScan();
    /// A scan that receives no data for this many seconds fails with "The scanner sent no
    /// data for %1 seconds" (empty reads count as no data); 0 turns the watchdog off.
    /// Default 60, long enough for a lamp to warm up. Taken at every check of a running scan.
    void setScanTimeout(int seconds);
    /// The watchdog's limit in seconds (0: none).
    int scanTimeout() const;
    /// How long, in milliseconds in all, sane_open and sane_start are repeated while the
    /// device answers busy (pauses from 250 ms, doubling up to 2 s); 0 asks once. Default 10000.
    void setBusyRetryLimit(int milliseconds);
    /// The busy retry limit in milliseconds.
    int busyRetryLimit() const;
    /**
     * The image of the last or current scan (null when closed). While a scan may be
     * running, bracket access with lockScanImage()/unlockScanImage(), or hold a
     * ScanImageLocker. scanFinished() carries its own copy of the finished page, which stays
     * intact whatever the application does next.
     */
    QImage scanImage() const;
    /**
     * Holds the scan image still against the worker (nothing while closed). Every call
     * counts as one holder: the image stays locked until each holder has called
     * unlockScanImage(), in any order. During a scan, the part no data has reached yet reads
     * white. close() gives the lock back, so that a close cannot hang on it; the unlocks that
     * follow do nothing.
     */
    void lockScanImage();
    /// Gives back one holder's lock taken by lockScanImage(); nothing when none is held.
    void unlockScanImage();

    /// The translated text of the last failure, such as the SANE status of a failed open.
    QString errorString() const;

Q_SIGNALS:
    /// Emitted by close() while the options are still valid.
    void aboutToClose();
    /// The descriptor of option index changed (after SANE's reload request or reloadOptions()).
    void optionChanged(int index);
    /// The value of option index changed.
    void optionValueChanged(int index);
    /// Reading the options again failed; errorString() says why and the options are not valid.
    void reloadOptionsFailed();
    /// Totals over all frames of the scan; bytesExpected is 0 when the length is unknown.
    /// Totals beyond an int are both divided by the same power of two.
    void scanProgress(int bytesReceived, int bytesExpected);
    /**
     * Once per scan, last. With Ok the image is the complete page with its resolution; a
     * failed or cancelled scan carries what was received. A scan ended by close() reports
     * Cancelled after close() returned.
     */
    void scanFinished(VelorScan::ScanStatus status, QImage image);
    /// Once per frame: Ok, or the failure that ended the scan before any data.
    void scanStarted(VelorScan::ScanStatus status, QString errorString);
    /// The device answered busy to open() or to a scan's start (@p attempt counted from 1);
    /// it is asked again after @p retryDelayMs milliseconds. After the last attempt the open
    /// or the scan fails with "The scanner is busy: ...".
    void deviceBusy(int attempt, int retryDelayMs);

private:
    friend class DevicePrivate;
    friend class DeviceOptionPrivate;
    Q_DISABLE_COPY(Device)
    const std::unique_ptr<DevicePrivate> d;
};

/**
 * Holds a device's scan image lock for its own lifetime, so that an unlock cannot be
 * forgotten: { ScanImageLocker lock(device); const QImage page = lock.image(); ... }.
 * Safe when the device is closed or destroyed while the locker lives.
 */
class ScanImageLocker
{
public:
    /// Takes device's scan image lock; a null device is allowed.
    explicit ScanImageLocker(Device* device)
        : m_device(device)
    {
        if (m_device)
            m_device->lockScanImage();
    }
    ~ScanImageLocker()
    {
        if (m_device)
            m_device->unlockScanImage();
    }
    /// The scan image as it is under the lock (null when the device is closed or gone).
    QImage image() const { return m_device ? m_device->scanImage() : QImage(); }

private:
    Q_DISABLE_COPY(ScanImageLocker)
    QPointer<Device> m_device;
};

} // namespace VelorScan

#endif
