// SPDX-License-Identifier: LGPL-2.1-or-later
// The cache file: its byte layout round trip, damaged and foreign files, its lock, and several
// processes sharing it.
#include "discovery/deviceliststorage_p.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace VelorScan;

// Needed for the tables that pass whole records as columns.
Q_DECLARE_METATYPE(VelorScan::DeviceListRecord)

namespace {

// Builds a consistent record: each key is derived from the entry's name and the count from the
// detected flags. The fixed time has 250 milliseconds, so that a loss of precision in the file
// would show.
DeviceListRecord recordOf(const QVector<DeviceListEntry>& entries, int status = 0)
{
    DeviceListRecord record;
    record.timestamp = QDateTime(QDate(2026, 12, 24), QTime(7, 30, 15, 250), Qt::UTC);
    record.status = status;
    record.numberOfDetectedDevices = 0;
    for (const DeviceListEntry& entry : entries) {
        record.entries.insert(deviceKey(entry.info.name), entry);
        record.numberOfDetectedDevices += entry.detected ? 1 : 0;
    }
    return record;
}

// Mixes null strings, empty strings and a name outside ASCII, because the file has to keep null
// and empty apart.
DeviceListRecord sampleRecord()
{
    return recordOf({
        { false, true, false,
            { QStringLiteral("test:0"), QStringLiteral("Noname"), QStringLiteral("frontend-tester"),
                QStringLiteral("virtual device") } },
        { true, false, true,
            { QStringLiteral("net:10.0.0.7:pixma"), QString(), QStringLiteral(""), QString() } },
        { false, false, true,
            { QStringLiteral("épson:ü"), QStringLiteral(""), QString(), QStringLiteral("") } },
    });
}

// Path of the helper program, set by the build. The tests that need a second process start it with
// a mode as its first argument: "lock", "save-limited" or "hammer".
const char* const storageWorker = STORAGE_WORKER;

} // namespace

// Tests the storage through files in a temporary directory. Some tests save a record and load it
// back, others damage the saved file or write one by hand with QDataStream, and the last ones
// share it with worker processes. Almost every kind of damage has the same expected outcome: one
// warning and the default record, never part of a list. init() renews the directory before each
// test function and each table row.
class TestDeviceListStorage : public QObject
{
    Q_OBJECT

private:
    // Assigning a new directory in init() deletes the previous one with everything in it.
    std::unique_ptr<QTemporaryDir> m_dir;

    // The two directories above the file do not exist in a fresh temporary directory, so the
    // storage, or a test that writes the file itself, has to create them first.
    QString fileName() const { return m_dir->filePath(QStringLiteral("cache/velor-scan/devicelist")); }

    // Besides returning the bytes it leaves the saved file in place, and several tests call it for
    // that and then damage or replace the file. An empty result means that saving or reading back
    // failed.
    QByteArray savedBytes(const DeviceListRecord& record)
    {
        DeviceListStorage storage(fileName());
        if (!storage.save(record))
            return {};
        QFile file(fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // noFile() expects a debug message, which would not be issued if this category were
        // switched off.
        QLoggingCategory::setFilterRules(QStringLiteral("velor-scan.core.discovery.debug=true"));
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void defaultLocation()
    {
        // The generic cache directory does not depend on the application's name, so different
        // programs of one user get the same file.
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        QCOMPARE(defaultDeviceListStorageFileName(), cache + QStringLiteral("/velor-scan/devicelist"));
        // The storage makes the directory, so that the first save can succeed.
        DeviceListStorage storage(fileName());
        // Nothing has been saved yet, so the directory can only come from the constructor.
        QVERIFY(QFileInfo(fileName()).absoluteDir().exists());
        QCOMPARE(storage.lockFileName, fileName() + QStringLiteral(".lock"));
    }

    // A missing file is a normal state: it gives a debug message instead of a warning, and the
    // default record with status -1 and an invalid time stamp. Loading must not create the file.
    void noFile()
    {
        DeviceListStorage storage(fileName());
        QTest::ignoreMessage(QtDebugMsg,
            QRegularExpression(QStringLiteral("The device list storage file does not exist yet$")));
        const DeviceListRecord record = storage.load();
        QCOMPARE(record, DeviceListRecord());
        QCOMPARE(record.status, -1);
        QCOMPARE(record.numberOfDetectedDevices, 0);
        QVERIFY(!record.timestamp.isValid());
        QVERIFY(!QFileInfo::exists(fileName()));
    }

    void roundTrip_data()
    {
        QTest::addColumn<DeviceListRecord>("record");
        // The default record has an invalid time stamp, which has to survive the round trip and
        // must not be taken for damage.
        QTest::newRow("empty") << DeviceListRecord();
        QTest::newRow("null and empty strings, flags") << sampleRecord();
        QVector<DeviceListEntry> everyFlag;
        // The three low bits of the counter become the three flags: 5 is binary 101 and gives
        // true, false, true for "dev:5".
        for (int flags = 0; flags < 8; ++flags) {
            everyFlag.append({ bool(flags & 1), bool(flags & 2), bool(flags & 4),
                { QStringLiteral("dev:%1").arg(flags), QStringLiteral("v"), QString(),
                    QStringLiteral("") } });
        }
        QTest::newRow("every flag combination") << recordOf(everyFlag);
        // A record with a status other than 0 and no entries is stored like any other.
        QTest::newRow("failed enumeration") << recordOf({}, 4);
    }

    void roundTrip()
    {
        QFETCH(DeviceListRecord, record);
        DeviceListStorage storage(fileName());
        QVERIFY(storage.save(record));
        const DeviceListRecord loaded = storage.load();
        QCOMPARE(loaded, record);
        // Comparing two QDateTime values compares the moment and not how it is expressed, so UTC
        // is checked separately. For an invalid time stamp the value is compared with itself and
        // the check passes.
        QCOMPARE(
            loaded.timestamp.timeSpec(), record.timestamp.isValid() ? Qt::UTC : loaded.timestamp.timeSpec());
        // QString treats null and empty as equal, so the comparison of the records above cannot
        // notice when one turns into the other.
        for (auto it = record.entries.cbegin(); it != record.entries.cend(); ++it) {
            const DeviceListEntry entry = loaded.entries.value(it.key());
            QCOMPARE(entry.info.vendor.isNull(), it->info.vendor.isNull());
            QCOMPARE(entry.info.model.isNull(), it->info.model.isNull());
            QCOMPARE(entry.info.type.isNull(), it->info.type.isNull());
        }
    }

    // The layout a reader of the file relies on: big-endian fields after the time stamp.
    void layout()
    {
        DeviceListRecord record = recordOf({ { true, false, true,
            { QStringLiteral("a"), QString(), QStringLiteral(""), QStringLiteral("b") } } });
        // The status and the count get values that stand out in the bytes. A count of 3 beside a
        // single entry also shows that save() writes the field as given and does not recompute it.
        record.status = 7;
        record.numberOfDetectedDevices = 3;
        const QByteArray bytes = savedBytes(record);
        QByteArray timestamp;
        {
            // The bytes of the time stamp are taken from QDataStream itself; only the fields after
            // it are spelled out.
            QDataStream stream(&timestamp, QIODevice::WriteOnly);
            stream << record.timestamp;
        }
        QByteArray expected = timestamp;
        // In order: the status 7, the count 3, one entry, and the length of its key, where
        // hexadecimal 14 is the 20 bytes that follow.
        expected += QByteArray::fromHex("00000007"
                                        "00000003"
                                        "00000001"
                                        "00000014");
        expected += deviceKey(QStringLiteral("a"));
        // The flags true, false, true take one byte each.
        expected += QByteArray::fromHex("010001");
        // A string is its length in bytes followed by UTF-16 units, so "a" is length 2 and 0061. A
        // null string is the length ffffffff and an empty one the length 0, which is how the two
        // stay distinct.
        expected += QByteArray::fromHex("00000002"
                                        "0061"
                                        "ffffffff"
                                        "00000000"
                                        "00000002"
                                        "0062");
        QCOMPARE(bytes.toHex(), expected.toHex());
        // The expected bytes above were built with deviceKey() too, so a change in that function
        // would go unnoticed there. This line fixes its result, on which existing files depend.
        QCOMPARE(
            deviceKey(QStringLiteral("a")).toHex(), QByteArray("86f7e437faa5a7fce15d1ddcb9eaeaea377667b8"));
    }

    // Entries under a wrong key, or twice under one key, are damage: such a list would show a
    // device twice or not find it by name.
    void inconsistentKeys_data()
    {
        QTest::addColumn<bool>("duplicate");
        QTest::newRow("key of another name") << false;
        QTest::newRow("one key twice") << true;
    }

    void inconsistentKeys()
    {
        QFETCH(bool, duplicate);
        const DeviceListEntry entry { false, true, false, { QStringLiteral("test:0"), {}, {}, {} } };
        QByteArray bytes;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            stream << QDateTime::currentDateTimeUtc() << qint32(0) << qint32(1);
            if (duplicate) {
                // Announces two entries and writes the same pair twice. Each is valid by itself,
                // so only a check for duplicates can reject the file.
                stream << quint32(2) << deviceKey(entry.info.name) << entry << deviceKey(entry.info.name)
                       << entry;
            } else {
                // The entry is named "test:0" but stored under the key of "test:1".
                stream << quint32(1) << deviceKey(QStringLiteral("test:1")) << entry;
            }
        }
        // No storage has been constructed yet in this test, so the directory has to be made here.
        QVERIFY(QDir().mkpath(QFileInfo(fileName()).absolutePath()));
        QFile file(fileName());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        DeviceListStorage storage(fileName());
        QTest::ignoreMessage(QtWarningMsg, "Error reading device list storage file");
        QCOMPARE(storage.load(), DeviceListRecord());
    }

    // Stored time stamps are UTC. A file whose time stamp names an unknown time zone once
    // crashed the list when it wrote the record back.
    void foreignTimestamp_data()
    {
        QTest::addColumn<QByteArray>("timestamp");
        QByteArray unknownZone;
        {
            QDataStream stream(&unknownZone, QIODevice::WriteOnly);
            // The time stamp is put together from its stream parts, date, time, kind and zone
            // name, because the zone does not exist on the system.
            stream << QDate(2026, 12, 24) << QTime(8, 0) << qint8(4) << QStringLiteral("No/Such_Zone");
        }
        QTest::newRow("unknown time zone") << unknownZone;
        QByteArray unknownTimeKind;
        {
            QDataStream stream(&unknownTimeKind, QIODevice::WriteOnly);
            stream << QDate(2026, 12, 24) << QTime(8, 0) << qint8(0x2b);
        }
        QTest::newRow("unknown kind of time") << unknownTimeKind;
        QByteArray nullInZone;
        {
            QDataStream stream(&nullInZone, QIODevice::WriteOnly);
            // An invalid time stamp alone is accepted, as the empty record of roundTrip() shows;
            // together with an unknown zone it has to be rejected.
            stream << QDate() << QTime() << qint8(4) << QStringLiteral("No/Such_Zone");
        }
        QTest::newRow("null time stamp in an unknown zone") << nullInZone;
        QByteArray local;
        {
            QDataStream stream(&local, QIODevice::WriteOnly);
            // A correct moment, but not stored as UTC, which is enough to reject the file.
            stream << QDateTime(QDate(2026, 12, 24), QTime(8, 0), Qt::LocalTime);
        }
        QTest::newRow("local time") << local;
        QByteArray invalidTime;
        {
            QDataStream stream(&invalidTime, QIODevice::WriteOnly);
            // The time of day is streamed as milliseconds since midnight in 32 bits. This value is
            // about 4.29 billion, while a day has 86,400,000.
            stream << QDate(2026, 12, 24) << quint32(0xfffffff0) << qint8(2);
        }
        QTest::newRow("invalid time of day") << invalidTime;
    }

    void foreignTimestamp()
    {
        QFETCH(QByteArray, timestamp);
        QByteArray bytes = timestamp;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly | QIODevice::Append);
            // Completes the record with status 0, count 0 and no entries, so that the time stamp
            // is the only possible reason for rejecting it.
            stream << qint32(0) << qint32(0) << quint32(0);
        }
        QVERIFY(QDir().mkpath(QFileInfo(fileName()).absolutePath()));
        QFile file(fileName());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        DeviceListStorage storage(fileName());
        QTest::ignoreMessage(QtWarningMsg, "Error reading device list storage file");
        const DeviceListRecord loaded = storage.load();
        QCOMPARE(loaded, DeviceListRecord());
        // What load() returned must be fit for saving again, since a list writes back the record
        // that it loaded.
        QVERIFY(storage.save(loaded));
    }

    // Every cut of a valid file loads as the empty record, never as part of the list.
    void truncatedFile()
    {
        const QByteArray bytes = savedBytes(sampleRecord());
        // Makes sure that the loop below has a real file to cut and does not pass after a failed
        // save.
        QVERIFY(bytes.size() > 100);
        DeviceListStorage storage(fileName());
        // Starts at 0: an existing but empty file is damage, unlike a missing one. The full size
        // is left out because that file is valid.
        for (int size = 0; size < bytes.size(); ++size) {
            QFile file(fileName());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(bytes.left(size)), qint64(size));
            file.close();
            // One call covers one message, so it is repeated for every size.
            QTest::ignoreMessage(QtWarningMsg, "Error reading device list storage file");
            const DeviceListRecord loaded = storage.load();
            if (!(loaded == DeviceListRecord()))
                QFAIL(qPrintable(QStringLiteral("a file cut at %1 of %2 bytes loaded a partial list")
                                     .arg(size)
                                     .arg(bytes.size())));
        }
    }

    // Bytes after a valid record are damage, not an empty list that hides every device.
    void trailingData_data()
    {
        QTest::addColumn<DeviceListRecord>("record");
        QTest::addColumn<QByteArray>("trailer");
        // A single extra byte must already be noticed, so reading has to check that the record
        // ends where the file ends.
        QTest::newRow("empty list, one zero") << DeviceListRecord() << QByteArray(1, '\0');
        QTest::newRow("empty list, 1 MB of zeros") << DeviceListRecord() << QByteArray(1 << 20, '\0');
        QTest::newRow("list, a second copy") << sampleRecord() << savedBytes(sampleRecord());
    }

    void trailingData()
    {
        QFETCH(DeviceListRecord, record);
        QFETCH(QByteArray, trailer);
        const QByteArray bytes = savedBytes(record);
        QVERIFY(!bytes.isEmpty());
        QFile file(fileName());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
        QCOMPARE(file.write(trailer), qint64(trailer.size()));
        file.close();
        DeviceListStorage storage(fileName());
        // In the rows with an empty list, an accepted and a rejected file give the same record.
        // There only the warning, without which the test fails, proves the rejection.
        QTest::ignoreMessage(QtWarningMsg, "Error reading device list storage file");
        const DeviceListRecord loaded = storage.load();
        QCOMPARE(loaded, DeviceListRecord());
        QVERIFY(!loaded.timestamp.isValid());
    }

    void unreadableFile()
    {
        QVERIFY(!savedBytes(sampleRecord()).isEmpty());
        if (::geteuid() == 0) {
            // Permissions do not stop root; a directory cannot be opened as a file either way.
            QVERIFY(QFile::remove(fileName()));
            // Puts a directory in the place of the cache file, under the same name.
            QVERIFY(QDir().mkpath(fileName()));
            DeviceListStorage storage(fileName());
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is not a regular file")));
            QCOMPARE(storage.load(), DeviceListRecord());
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is not a regular file")));
            // save() must refuse as well and leave the directory as it is.
            QVERIFY(!storage.save(sampleRecord()));
            QVERIFY(QFileInfo(fileName()).isDir());
            return;
        }
        // Only the right to write remains, so the file exists but opening it for reading fails.
        QFile::setPermissions(fileName(), QFile::WriteOwner);
        DeviceListStorage storage(fileName());
        QTest::ignoreMessage(QtWarningMsg, "Error opening device list storage file for reading");
        QCOMPARE(storage.load(), DeviceListRecord());
    }

    // A link in the cache file's place never lets a save write into another file of the user.
    void symbolicLink()
    {
        // Called to create the directory and a regular file; the file then makes way for the link.
        QVERIFY(!savedBytes(DeviceListRecord()).isEmpty());
        const QString other = m_dir->filePath(QStringLiteral("precious.txt"));
        QFile precious(other);
        QVERIFY(precious.open(QIODevice::WriteOnly));
        precious.write("keep me\n");
        precious.close();
        QVERIFY(QFile::remove(fileName()));
        QVERIFY(QFile::link(other, fileName()));

        DeviceListStorage storage(fileName());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is not a regular file")));
        QCOMPARE(storage.load(), DeviceListRecord());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is not a regular file")));
        QVERIFY(!storage.save(sampleRecord()));
        QVERIFY(precious.open(QIODevice::ReadOnly));
        QCOMPARE(precious.readAll(), QByteArray("keep me\n"));
        // The link itself has to survive too: a save that replaced it with a regular file would
        // spare the target but still fail here.
        QVERIFY(QFileInfo(fileName()).isSymLink());
    }

    void directoryCannotBeCreated()
    {
        // A regular file stands where a directory is needed, so creating the path below it fails
        // whatever the user's permissions are.
        const QString blocker = m_dir->filePath(QStringLiteral("file"));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Announced before the storage is constructed, because the constructor is what issues this
        // warning.
        QTest::ignoreMessage(QtWarningMsg, "Failed to create directory for device list storage file");
        DeviceListStorage storage(blocker + QStringLiteral("/velor-scan/devicelist"));
        // save() goes on after the failed lock and then fails to open the file, so both warnings
        // appear in one call.
        QTest::ignoreMessage(QtWarningMsg, "Error when trying to lock a file");
        QTest::ignoreMessage(QtWarningMsg, "Error opening device list storage file for writing");
        QVERIFY(!storage.save(sampleRecord()));
    }

    // A reader does not wait for the lock of a saver, which replaces the file whole; a lock left
    // by a killed process is recognised as stale by the next save.
    void staleLock()
    {
        DeviceListStorage storage(fileName());
        QVERIFY(storage.save(sampleRecord()));
        QProcess holder;
        holder.start(QString::fromLocal8Bit(storageWorker), { QStringLiteral("lock"), fileName() });
        QVERIFY(holder.waitForReadyRead(10000));
        // The worker reports this line once it holds the lock; loading earlier could succeed
        // simply because nothing was locked yet.
        QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));

        // Runs in a thread so that the wait can be limited to 20 seconds. get() ends this use of
        // the storage before the next thread starts, so two threads never use it at once.
        auto loaded = std::async(std::launch::async, [&storage] { return storage.load(); });
        QVERIFY2(loaded.wait_for(std::chrono::seconds(20)) == std::future_status::ready,
            "load waits for the lock of a running process");
        QCOMPARE(loaded.get(), sampleRecord());

        // A killed process cannot clean up, so the lock file stays behind, as the check below
        // confirms.
        holder.kill();
        QVERIFY(holder.waitForFinished(10000));
        QVERIFY(QFileInfo::exists(storage.lockFileName));
        auto saved = std::async(std::launch::async, [&storage] { return storage.save(DeviceListRecord()); });
        QVERIFY2(saved.wait_for(std::chrono::seconds(20)) == std::future_status::ready,
            "save still waits for the lock of a killed process");
        QVERIFY(saved.get());
        QCOMPARE(storage.load(), DeviceListRecord());
    }

    // A save cut short, by a process killed in the middle of writing or by a full disk, leaves
    // the previous list loadable.
    void interruptedSave_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("crashes");
        QTest::newRow("killed while writing") << QStringLiteral("kill") << true;
        QTest::newRow("disk full") << QStringLiteral("fail") << false;
    }

    void interruptedSave()
    {
        QFETCH(QString, mode);
        QFETCH(bool, crashes);
        DeviceListStorage storage(fileName());
        QVERIFY(storage.save(sampleRecord()));
        // The limit given to the worker follows from the size of the intact file: 300 bytes would
        // give 4396.
        const qint64 size = QFileInfo(fileName()).size();
        QProcess worker;
        worker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        worker.start(QString::fromLocal8Bit(storageWorker),
            { QStringLiteral("save-limited"), fileName(), QString::number(size + 4096), mode });
        QVERIFY(worker.waitForFinished(60000));
        // Compares both directions: the "kill" worker must die by a signal, and the "fail" worker
        // must survive the failed write and exit with 0.
        QCOMPARE(worker.exitStatus() == QProcess::CrashExit, crashes);
        if (!crashes)
            QCOMPARE(worker.exitCode(), 0);
        // Either way the old list must load unchanged, without a warning or a partly written
        // record.
        QCOMPARE(storage.load(), sampleRecord());
    }

    // Eight processes load and save at once, one of them is killed in the middle of its
    // saves: no load ever fails and the file loads whole afterwards.
    void processesShareTheFile()
    {
        DeviceListStorage storage(fileName());
        QVERIFY(storage.save(sampleRecord()));
        std::vector<std::unique_ptr<QProcess>> workers;
        for (int i = 0; i < 8; ++i) {
            auto worker = std::make_unique<QProcess>();
            worker->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Worker 0 writes big lists, so that most of its time is spent saving.
            const bool big = i == 0;
            // Worker 0 is started with 1000 and 20000, the other seven with 20 and 50.
            worker->start(QString::fromLocal8Bit(storageWorker),
                { QStringLiteral("hammer"), fileName(), QString::number(i),
                    QStringLiteral("%1").arg(big ? 1000 : 20), QString::number(big ? 20000 : 50) });
            QVERIFY(worker->waitForStarted(10000));
            workers.push_back(std::move(worker));
        }
        // Worker 0 is killed after its first save, in the middle of one of its next saves.
        QTRY_VERIFY_WITH_TIMEOUT(
            workers[0]->canReadLine() || workers[0]->state() != QProcess::Running, 60000);
        // The wait above also ends when the worker dies early, so that this comparison fails at
        // once instead of after a minute.
        QCOMPARE(workers[0]->readLine(), QByteArray("saved\n"));
        // The kill must hit a running process, or the test would not cover an interrupted save.
        QCOMPARE(workers[0]->state(), QProcess::Running);
        ::kill(pid_t(workers[0]->processId()), SIGKILL);
        // The workers take as long as the machine needs; one that hangs ends at the test's limit.
        for (size_t i = 0; i < workers.size(); ++i) {
            // waitForFinished() returns false for a process that has already ended, so it is
            // called only for those still running.
            if (workers[i]->state() != QProcess::NotRunning)
                QVERIFY(workers[i]->waitForFinished(-1));
            if (i == 0) {
                // Confirms that the worker died from the signal and did not finish its work first.
                QCOMPARE(workers[i]->exitStatus(), QProcess::CrashExit);
                continue;
            }
            QCOMPARE(workers[i]->exitStatus(), QProcess::NormalExit);
            QCOMPARE(workers[i]->exitCode(), 0);
        }
        const DeviceListRecord record = storage.load();
        // The default record has an invalid time stamp, so a valid one shows that the file was
        // really read.
        QVERIFY(record.timestamp.isValid());
        // Holds as long as every entry of the final list is marked as detected and none was lost
        // or counted twice.
        QCOMPARE(record.numberOfDetectedDevices, record.entries.size());
        // The last saver's view holds its own entry; every entry is whole.
        for (const DeviceListEntry& entry : record.entries)
            QCOMPARE(deviceKey(entry.info.name), record.entries.key(entry));
    }
};

QTEST_GUILESS_MAIN(TestDeviceListStorage)
#include "tst_deviceliststorage.moc"
