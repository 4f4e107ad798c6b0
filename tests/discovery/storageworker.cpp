// SPDX-License-Identifier: LGPL-2.1-or-later
// A second process for the storage tests.
//   storageworker lock FILE             takes the lock of FILE, says "locked" and waits to be killed
//   storageworker save-limited FILE BYTES kill|fail
//                                       saves a big list with the file size limited to BYTES: the
//                                       write past it kills the process (kill) or fails, as on a
//                                       full disk (fail); exits 5 when the save reports success
//   storageworker hammer FILE ID ROUNDS PADDING
//                                       ROUNDS times: load, set its own entry, save (says "saved"
//                                       after the first); exits 3 when a load of an existing file
//                                       fails, 4 when a save fails
#include "discovery/deviceliststorage_p.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLockFile>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

using namespace VelorScan;

namespace {

int loadFailures = 0;

void countFailures(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("Error reading")))
        ++loadFailures;
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("lock")) {
        QLockFile lock(arguments.at(2) + QStringLiteral(".lock"));
        if (!lock.lock())
            return 2;
        std::printf("locked\n");
        std::fflush(stdout);
        QThread::sleep(60);
        return 0;
    }
    if (arguments.size() == 5 && arguments.at(1) == QLatin1String("save-limited")) {
        DeviceListStorage storage(arguments.at(2));
        DeviceListRecord record = storage.load();
        if (!record.timestamp.isValid())
            return 2;
        for (int i = 0; i < 5000; ++i) {
            const QString name = QStringLiteral("big:%1").arg(i);
            record.entries.insert(
                deviceKey(name), DeviceListEntry { false, true, false, DeviceInfo { name, {}, {}, {} } });
        }
        if (arguments.at(4) == QLatin1String("fail"))
            std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit { rlim_t(arguments.at(3).toLongLong()), rlim_t(arguments.at(3).toLongLong()) };
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
        return storage.save(record) ? 5 : 0;
    }
    if (arguments.size() != 6 || arguments.at(1) != QLatin1String("hammer"))
        return 2;
    qInstallMessageHandler(countFailures);
    const QString fileName = arguments.at(2);
    const QString id = arguments.at(3);
    const int rounds = arguments.at(4).toInt();
    const int padding = arguments.at(5).toInt();
    DeviceListStorage storage(fileName);
    for (int round = 0; round < rounds; ++round) {
        const bool existed = QFileInfo::exists(fileName);
        DeviceListRecord record = storage.load();
        if (loadFailures > 0 || (existed && !record.timestamp.isValid()))
            return 3;
        record.timestamp = QDateTime::currentDateTimeUtc();
        record.status = 0;
        for (int i = 0; i < padding; ++i) {
            const QString name = QStringLiteral("pad:%1:%2").arg(id).arg(i);
            record.entries.insert(deviceKey(name),
                DeviceListEntry {
                    false, true, false, DeviceInfo { name, id, QString::number(round), QString() } });
        }
        const QString name = QStringLiteral("worker:") + id;
        record.entries.insert(deviceKey(name),
            DeviceListEntry {
                false, true, true, DeviceInfo { name, id, QString::number(round), QString() } });
        record.numberOfDetectedDevices = record.entries.size();
        if (!storage.save(record))
            return 4;
        // The test waits for the first round before it kills a worker mid-save.
        if (round == 0) {
            std::printf("saved\n");
            std::fflush(stdout);
        }
    }
    return 0;
}
