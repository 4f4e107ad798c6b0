// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DEVICE_H
#define VELORSCAN_DEVICE_H

#include <VelorScan/deviceoption.h>
#include <VelorScan/scanstatus.h>
#include <VelorScan/velorscancore_export.h>

#include <QImage>
#include <QObject>
#include <QString>

namespace VelorScan {

class DevicePrivate;

/**
 * One SANE scanner. open() loads its options and starts a worker thread on which scans run;
 * close() (also called by the destructor) cancels a running scan and joins that thread.
 * A Device and its options belong to the thread that created it; the scan signals arrive
 * there queued. Devices must be closed before the application object is destroyed.
 */
class VELORSCANCORE_EXPORT Device : public QObject
{
    Q_OBJECT

public:
    explicit Device(QObject* parent = nullptr);
    explicit Device(const QString& name, QObject* parent = nullptr);
    ~Device() override;

    QString name() const;
    /// Ignored, with a warning, while the device is open.
    void setName(const QString& name);
    bool isOpen() const;

    OpenStatus open();
    OpenStatus open(const QString& name);
    /// Not supported: closes the device and returns Failed.
    OpenStatus open(const QString& a, const QString& b);
    /// Not supported: closes the device, keeps the first string as name and returns Failed.
    OpenStatus open(const QString& name, const QString& b, const QString& c);
    void close();

    int optionCount() const;
    /// The option with SANE number index, or null; valid until close or reopen.
    DeviceOption* optionAt(int index);
    const DeviceOption* optionAt(int index) const;
    bool reloadOptions();
    bool areOptionsValid() const;
    int optionReloadsCount() const;

    bool isScanning() const;
    /// Queues one scan on the worker thread; false when closed or already scanning.
    bool startScan();
    void cancelScan();
    /// The image of the last or current scan (null when closed). While a scan may be
    /// running, bracket access with lockScanImage()/unlockScanImage() (not recursive).
    QImage scanImage() const;
    void lockScanImage();
    void unlockScanImage();

    QString errorString() const;

Q_SIGNALS:
    void aboutToClose();
    void optionChanged(int index);
    void optionValueChanged(int index);
    void reloadOptionsFailed();
    void scanProgress(int bytesReceived, int bytesExpected);
    void scanFinished(VelorScan::ScanStatus status, QImage image);
    void scanStarted(VelorScan::ScanStatus status, QString errorString);

private:
    friend class DevicePrivate;
    friend class DeviceOptionPrivate;
    Q_DISABLE_COPY(Device)
    DevicePrivate* const d;
};

} // namespace VelorScan

#endif
