// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DEVICELISTHELPERPROCESS_P_H
#define VELORSCAN_DEVICELISTHELPERPROCESS_P_H

#include "discovery/abstractdevicelisthelperprocess_p.h"
#include "discovery/devicelistoutputreader_p.h"

#include <QProcess>

namespace VelorScan {

/**
 * Runs the enumeration program and reads its output. Its exit code is the SANE status of the
 * enumeration; a crash or a program that cannot be started gives -1. There is no time limit:
 * the enumeration ends when the program does. Destruction asks a running program to
 * terminate and waits up to 30 s for it.
 */
class DeviceListHelperProcess : public AbstractDeviceListHelperProcess
{
    Q_OBJECT

public:
    /// Runs enumerationProgramPath().
    explicit DeviceListHelperProcess(QObject* parent = nullptr);
    DeviceListHelperProcess(const QString& program, QObject* parent);
    ~DeviceListHelperProcess() override;

    void start() override;
    int status() const override;
    QVector<DeviceInfo> devices() const override;

    QString program() const { return process.program(); }

private:
    void readOutput();
    void processErrorOccurred(QProcess::ProcessError error);
    void processFinished(int exitCode, QProcess::ExitStatus exitStatus);

    QProcess process;
    int lastStatus = -1;
    DeviceListOutputReader reader;
};

/**
 * The enumeration program this library runs: "velor-scan/devlist" in the libexec directory
 * beside the build tree's library, else in the libexec directory of the prefix the library
 * sits in, else in the configured libexec directory, else /usr/libexec/velor-scan/devlist.
 */
QString enumerationProgramPath();

} // namespace VelorScan

#endif
