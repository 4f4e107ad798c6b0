// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DEVICEOPENER_H
#define VELORSCAN_DEVICEOPENER_H

#include <VelorScan/device.h>
#include <VelorScan/scanstatus.h>
#include <VelorScan/velorscancore_export.h>

#include <QObject>
#include <QString>

#include <memory>

namespace VelorScan {

class DeviceOpenerPrivate;

/**
 * Opens a Device on a worker thread, so that a scanner that takes seconds to answer
 * sane_open (a network scanner waking up) never stalls the caller's thread.
 *
 * The opened device, with its options, is handed over to the opener's thread: once
 * finished() reports Ok, takeDevice() gives it to the caller, who uses it as any Device
 * created there. The opener belongs to the thread that created it; destroy it before the
 * application object. Destroying it while an open is running waits for that open and closes
 * the device again.
 */
class VELORSCANCORE_EXPORT DeviceOpener : public QObject
{
    Q_OBJECT

public:
    /// An opener with no open running.
    explicit DeviceOpener(QObject* parent = nullptr);
    /// Waits for an open still running and closes a device that was not taken.
    ~DeviceOpener() override;

    /// Starts opening the device name; false (nothing started) while another open runs.
    bool open(const QString& name);
    /// Whether an open is running (finished() has not been emitted for it yet).
    bool isOpening() const;
    /// The name of the device being opened or last opened.
    QString name() const;
    /// The status of the last finished open (Failed before any).
    OpenStatus status() const;
    /// Why the last open failed, as Device::errorString() said; empty after success.
    QString errorString() const;
    /// The device of the last successful open, now on the opener's thread; null when there
    /// is none, or when it was taken already. The caller owns it.
    std::unique_ptr<Device> takeDevice();

Q_SIGNALS:
    /// The open of name() ended with status; on Ok takeDevice() gives the open device.
    void finished(VelorScan::OpenStatus status);

private:
    Q_DISABLE_COPY(DeviceOpener)
    const std::unique_ptr<DeviceOpenerPrivate> d;
};

} // namespace VelorScan

#endif
