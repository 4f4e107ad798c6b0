// SPDX-License-Identifier: LGPL-2.1-or-later
#include "discovery/devicelisthelperprocess_p.h"

#include "discovery/discoverylog_p.h"
#include "runtime/debug_p.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

namespace VelorScan {

// Runs a separate program that lists devices and turns its output and exit code into a device list
// and a status. start() drops the previous result and launches the program, the reader collects
// records as they arrive, and finished() is emitted when the process ends or cannot be started.
// status() and devices() then describe that run, so callers read them after finished(). The
// replaceable factory creates this helper behind its abstract type.
std::function<AbstractDeviceListHelperProcess*(QObject*)> enumerationProcessFactory
    = [](QObject* parent) { return new DeviceListHelperProcess(parent); };

namespace {

// The file this code was loaded from: the shared library, or a program that links the
// library's objects statically (the tests).
QString ownModulePath()
{
    Dl_info info {};
    if (dladdr(reinterpret_cast<void*>(&enumerationProgramPath), &info) == 0 || !info.dli_fname)
        return {};
    // Resolving symbolic links makes the relative lookups start from the library's real directory.
    // The result is empty when the file does not exist, which the caller takes as an unknown
    // location.
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalFilePath();
}

} // namespace

QString enumerationProgramPath()
{
    // The search runs once, on the first call; a program installed later is not noticed until the
    // process restarts.
    static const QString path = [] {
        QStringList candidates;
        const QString module = ownModulePath();
        if (!module.isEmpty()) {
            const QDir dir = QFileInfo(module).absoluteDir();
            // cleanPath() folds ".." in the text alone: /opt/app/lib with ../libexec/x becomes
            // /opt/app/libexec/x.
            candidates << QDir::cleanPath(dir.filePath(QString::fromUtf8(VELOR_DEVLIST_FROM_BUILD_LIBDIR)));
            candidates << QDir::cleanPath(dir.filePath(QString::fromUtf8(VELOR_DEVLIST_FROM_INSTALL_LIBDIR)));
        }
        candidates << QString::fromUtf8(VELOR_DEVLIST_INSTALLED_PATH);
        candidates << QStringLiteral("/usr/libexec/velor-scan/devlist");
        for (const QString& candidate : qAsConst(candidates)) {
            const QFileInfo info(candidate);
            if (info.isFile() && info.isExecutable())
                return candidate;
        }
        // With nothing executable found, the last candidate is still returned, so the failed start
        // can name a path in its warning.
        return candidates.constLast();
    }();
    return path;
}

DeviceListHelperProcess::DeviceListHelperProcess(QObject* parent)
    : DeviceListHelperProcess(enumerationProgramPath(), parent)
{ }

DeviceListHelperProcess::DeviceListHelperProcess(const QString& program, QObject* parent)
    : AbstractDeviceListHelperProcess(parent)
{
    process.setProgram(program);
    // The program's messages (those of SANE backends) go where ours go; only its standard
    // output is read.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&process, &QProcess::errorOccurred, this, &DeviceListHelperProcess::processErrorOccurred,
        Qt::DirectConnection);
    connect(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
        &DeviceListHelperProcess::processFinished, Qt::DirectConnection);
    connect(&process, &QProcess::readyReadStandardOutput, this, &DeviceListHelperProcess::readOutput);
}

DeviceListHelperProcess::~DeviceListHelperProcess()
{
    // Nobody listens any more; a program still running is asked to stop.
    disconnect(&process, nullptr, this, nullptr);
    if (process.state() != QProcess::NotRunning) {
        // The disconnect has to come first, because waitForFinished() can emit finished() into an
        // object being destroyed. A program that outlasts the wait is killed by QProcess's own
        // destructor.
        process.terminate();
        process.waitForFinished(30000);
    }
}

void DeviceListHelperProcess::start()
{
    // Cleared before the launch, so a failed start leaves -1 and no devices. Expects that no run
    // is in progress.
    reader.reset();
    lastStatus = -1;
    process.start(QIODevice::ReadOnly);
}

int DeviceListHelperProcess::status() const { return lastStatus; }

QVector<DeviceInfo> DeviceListHelperProcess::devices() const
{
    // While the program runs the reader may hold only part of the list.
    if (process.state() != QProcess::NotRunning)
        return {};
    return reader.foundDevices;
}

void DeviceListHelperProcess::readOutput() { reader.read(&process); }

void DeviceListHelperProcess::processErrorOccurred(QProcess::ProcessError error)
{
    // Other errors, such as a crash, are left to processFinished(); handling them here too could
    // emit finished() twice. After a failed start QProcess emits no finished(), so it is done
    // here.
    if (error != QProcess::FailedToStart)
        return;
    VELOR_WARNING(VelorScan::discoveryLog) << QString::asprintf("Failed to start process '%s': %s",
        process.program().toLocal8Bit().constData(), process.errorString().toLocal8Bit().constData());
    Q_EMIT finished();
}

void DeviceListHelperProcess::processFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (exitStatus == QProcess::CrashExit) {
        lastStatus = -1;
        reader.foundDevices.clear();
    } else if (exitCode == 0) {
        // Takes the last bytes, which may not have been announced yet, before listeners ask for
        // the devices.
        readOutput();
        lastStatus = 0;
    } else {
        // A failed enumeration gives no partial list: exit code 7 means status 7 and no devices,
        // even if records had arrived.
        lastStatus = exitCode;
        reader.foundDevices.clear();
    }
    // What is left does not form a whole unit.
    process.readAllStandardOutput();
    reader.outputBuffer.clear();
    Q_EMIT finished();
}

} // namespace VelorScan
