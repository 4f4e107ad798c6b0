// SPDX-License-Identifier: LGPL-2.1-or-later
// The enumeration wrapper against small scripts standing in for the enumeration program, and
// against the real program on SANE's test backend.
#include "discovery/devicelisthelperprocess_p.h"

#include "testsupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <signal.h>

using namespace VelorScan;

// Lets addColumn() and QFETCH() carry the list as a table column; the macro has to stand outside
// every namespace.
Q_DECLARE_METATYPE(QVector<VelorScan::DeviceInfo>)

namespace {

// The expected results count only records that follow the string holding this text. Without it a
// program that exits with 0 still yields no devices.
const QByteArray header = QByteArrayLiteral("This is scanner list from separate process");

QByteArray record(
    const QByteArray& name, const QByteArray& vendor, const QByteArray& model, const QByteArray& type)
{
    // Each '\0' is added as a char, because appending the string literal "\0" would add nothing.
    // Four one-letter fields give 9 bytes: four letters, four zero bytes and the newline.
    return name + '\0' + vendor + '\0' + model + '\0' + type + '\0' + '\n';
}

// Output with junk before the header, as a program whose libraries print may produce.
QByteArray twoDevices()
{
    // The header sits in the middle of a string, between "prefix " and " suffix", so it has to be
    // found inside the text and the rest of that string dropped. The last record is only four zero
    // bytes and a newline, yet it counts as a device.
    return QByteArrayLiteral("noise") + '\0' + QByteArrayLiteral("prefix ") + header
        + QByteArrayLiteral(" suffix") + '\0'
        + record("test:0", "Noname", "frontend-tester", "virtual device")
        + record("net:10.0.0.7:pixma:MX920", "CANON", "Canon PIXMA MX920 Series", "")
        + record("", "", "", "");
}

QVector<DeviceInfo> twoDevicesFound()
{
    // Three entries, not two: the all-empty record at the end of twoDevices() is expected as a
    // default DeviceInfo.
    return {
        DeviceInfo { QStringLiteral("test:0"), QStringLiteral("Noname"), QStringLiteral("frontend-tester"),
            QStringLiteral("virtual device") },
        DeviceInfo { QStringLiteral("net:10.0.0.7:pixma:MX920"), QStringLiteral("CANON"),
            QStringLiteral("Canon PIXMA MX920 Series"), QString() },
        DeviceInfo {},
    };
}

// ByteByByte makes the reader stop and resume inside the header, inside strings and between a
// record's last zero byte and its newline.
enum class Delivery { AtOnce, ByteByByte };
enum class Ending { Exit, Crash };

} // namespace

// Both enums need registering to serve as columns in output_data().
Q_DECLARE_METATYPE(Delivery)
Q_DECLARE_METATYPE(Ending)

class TestDeviceListHelperProcess : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Numbers the programs so that their files never collide: the first call writes "1.out" and
    // "1.sh", the second "2.out" and "2.sh".
    int m_scripts = 0;

    // A program that writes the payload and then exits with the code or crashes.
    QString writeProgram(const QByteArray& payload, Delivery delivery, Ending ending, int exitCode)
    {
        const QString base = m_dir.filePath(QString::number(++m_scripts));
        QFile data(base + QStringLiteral(".out"));
        // A short write counts as a failure like a failed open; the null string returned then is
        // what output() checks for before it starts anything.
        if (!data.open(QIODevice::WriteOnly) || data.write(payload) != payload.size())
            return {};
        data.close();
        // It has to be bash, since the byte loop uses the arithmetic form of "for", which a plain
        // POSIX shell does not know.
        QByteArray script = "#!/bin/bash\n";
        // The payload stays in a file of its own because it holds zero bytes, which a shell string
        // cannot carry.
        script += "data='" + data.fileName().toLocal8Bit() + "'\n";
        if (delivery == Delivery::AtOnce) {
            script += "cat \"$data\"\n";
        } else {
            // Each byte is written on its own, with a pause, so that it arrives on its own.
            script += "size=$(stat -c %s \"$data\")\n"
                      "for ((i = 0; i < size; i++)); do\n"
                      "    dd if=\"$data\" bs=1 skip=$i count=1 status=none\n"
                      "    sleep 0.002\n"
                      "done\n";
        }
        // The script sends the signal to itself, so it ends by a signal and has no exit code;
        // exitCode is ignored in that case.
        script += ending == Ending::Crash ? QByteArray("kill -SEGV $$\n")
                                          : "exit " + QByteArray::number(exitCode) + '\n';
        QFile file(base + QStringLiteral(".sh"));
        if (!file.open(QIODevice::WriteOnly) || file.write(script) != script.size())
            return {};
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The file is flushed and closed on leaving this scope, before the caller can start the
        // script. Linux refuses to execute a file that is still open for writing.
        return file.fileName();
    }

    // Runs one enumeration to its end; false when finished() did not come exactly once.
    bool runToEnd(DeviceListHelperProcess* process)
    {
        // The spy exists before start(), so that no signal is missed in the count. Its wait() only
        // accepts a signal emitted while it waits, so finished() has to come from the event loop
        // and not from within start().
        QSignalSpy finished(process, &AbstractDeviceListHelperProcess::finished);
        process->start();
        // Checked before the event loop runs again: start() itself must have reset the status to
        // -1 and emptied the list, on a second run too.
        if (process->status() != -1 || !process->devices().isEmpty())
            return false;
        if (!finished.wait(30000))
            return false;
        // A second signal would come from the same exit.
        TestSupport::waitForNothingMore();
        return finished.count() == 1;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void output_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<Delivery>("delivery");
        QTest::addColumn<Ending>("ending");
        // The two numbers in each row are the code the script exits with and the status expected
        // of the wrapper. They agree for a normal exit, while a crash gives -1.
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("status");
        QTest::addColumn<QVector<DeviceInfo>>("devices");

        QTest::newRow("at once") << twoDevices() << Delivery::AtOnce << Ending::Exit << 0 << 0
                                 << twoDevicesFound();
        QTest::newRow("byte by byte")
            << twoDevices() << Delivery::ByteByByte << Ending::Exit << 0 << 0 << twoDevicesFound();
        QTest::newRow("header only") << header + '\0' << Delivery::AtOnce << Ending::Exit << 0 << 0
                                     << QVector<DeviceInfo>();
        // Cutting one byte removes only the newline of the third, empty record. Its four strings
        // are complete, but without the newline it does not count, so the first two devices
        // remain.
        QTest::newRow("last record without its trailing byte") << twoDevices().chopped(
            1) << Delivery::AtOnce << Ending::Exit << 0 << 0 << twoDevicesFound().mid(0, 2);
        // The unfinished "test:1" after the last newline is dropped without harming the three
        // records before it.
        QTest::newRow("last record cut in a string")
            << twoDevices() + "test:1" << Delivery::ByteByByte << Ending::Exit << 0 << 0 << twoDevicesFound();
        QTest::newRow("header not terminated")
            << header << Delivery::AtOnce << Ending::Exit << 0 << 0 << QVector<DeviceInfo>();
        // A well-formed record is ignored when no header came before it.
        QTest::newRow("no marker") << record("test:0", "Noname", "frontend-tester", "virtual device")
                                   << Delivery::AtOnce << Ending::Exit << 0 << 0 << QVector<DeviceInfo>();
        QTest::newRow("nothing") << QByteArray() << Delivery::AtOnce << Ending::Exit << 0 << 0
                                 << QVector<DeviceInfo>();
        // The output is complete here, but an exit code other than 0 discards the whole list.
        QTest::newRow("exit code 4") << twoDevices() << Delivery::AtOnce << Ending::Exit << 4 << 4
                                     << QVector<DeviceInfo>();
        QTest::newRow("exit code 255")
            << twoDevices() << Delivery::AtOnce << Ending::Exit << 255 << 255 << QVector<DeviceInfo>();
        QTest::newRow("crash") << twoDevices() << Delivery::AtOnce << Ending::Crash << 0 << -1
                               << QVector<DeviceInfo>();
    }

    void output()
    {
        QFETCH(QByteArray, payload);
        QFETCH(Delivery, delivery);
        QFETCH(Ending, ending);
        QFETCH(int, exitCode);
        QFETCH(int, status);
        QFETCH(QVector<DeviceInfo>, devices);

        const QString program = writeProgram(payload, delivery, ending, exitCode);
        QVERIFY(!program.isEmpty());
        DeviceListHelperProcess process(program, nullptr);
        QVERIFY(runToEnd(&process));
        QCOMPARE(process.status(), status);
        QCOMPARE(process.devices(), devices);
    }

    // If the second run added to the first, the list would hold 6 entries instead of 3.
    void restartForgetsThePreviousRun()
    {
        DeviceListHelperProcess process(
            writeProgram(twoDevices(), Delivery::AtOnce, Ending::Exit, 0), nullptr);
        QVERIFY(runToEnd(&process));
        QCOMPARE(process.devices().size(), 3);
        QVERIFY(runToEnd(&process));
        QCOMPARE(process.devices(), twoDevicesFound());
    }

    void missingProgram()
    {
        const QString program = m_dir.filePath(QStringLiteral("no-such-program"));
        DeviceListHelperProcess process(program, nullptr);
        // The path is escaped because it may hold characters with a meaning in a regular
        // expression. The test also fails when the warning does not appear.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Failed to start process '%1': .+")
                                   .arg(QRegularExpression::escape(program))));
        // A program that cannot be started must still lead to exactly one finished(), or a caller
        // would wait forever.
        QVERIFY(runToEnd(&process));
        QCOMPARE(process.status(), -1);
        QVERIFY(process.devices().isEmpty());
    }

    // The wrapper of a program that never ends stops it when destroyed: it neither waits for
    // the program (longer than the test may run) nor leaves it behind.
    void destructionStopsARunningProgram()
    {
        const QString pidFile = m_dir.filePath(QStringLiteral("hang.pid"));
        {
            QFile script(m_dir.filePath(QStringLiteral("hang.sh")));
            QVERIFY(script.open(QIODevice::WriteOnly));
            // The pid is written under a temporary name and then renamed, so "hang.pid" never
            // exists half written. The exec replaces bash with sleep under the same pid, so the
            // pid in the file is that of the long-running program itself.
            script.write("#!/bin/bash\necho $$ > \"$0.pid.tmp\" && mv \"$0.pid.tmp\" \"${0%.sh}.pid\"\nexec "
                         "sleep 600\n");
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            // It lives in the inner block so that its destructor has run before the pid is probed
            // below.
            DeviceListHelperProcess process(script.fileName(), nullptr);
            QSignalSpy finished(&process, &AbstractDeviceListHelperProcess::finished);
            process.start();
            // The pid file proves that the script is running; destroying the wrapper earlier could
            // pass without any program to stop.
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), 30000);
            TestSupport::waitForNothingMore();
            QVERIFY(finished.isEmpty());
            QVERIFY(process.devices().isEmpty());
        }
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const pid_t pid = pid_t(file.readAll().trimmed().toInt());
        // Unreadable text would give 0, and kill() with pid 0 addresses the caller's own process
        // group. Signal 0 below delivers nothing and only asks whether the process exists; a
        // zombie still does, so ESRCH requires that it was reaped.
        QVERIFY(pid > 0);
        // Ended and reaped.
        QVERIFY2(::kill(pid, 0) == -1 && errno == ESRCH, "the program is still there");
    }

    // The program of this build tree, found beside the library's code without any setting, lists
    // what SANE's own scanimage lists.
    void realProgram()
    {
        QCOMPARE(enumerationProgramPath(),
            TestSupport::binaryDir() + QStringLiteral("/libexec/velor-scan/devlist"));
        DeviceListHelperProcess process;
        QVERIFY(runToEnd(&process));
        QCOMPARE(process.status(), 0);
        // The fault backend of this build is left out: a sanitizer build's backend cannot be
        // loaded into scanimage.
        QStringList found;
        for (const DeviceInfo& info : process.devices()) {
            if (!info.name.startsWith(QLatin1String("velorfault:")))
                found << QStringList { info.name, info.vendor, info.model, info.type }.join(QLatin1Char('|'));
        }
        // Both lists are sorted before they are compared, so the order of enumeration does not
        // matter.
        found.sort();
        // Without these two checks, two empty lists would compare as equal and the test would
        // prove nothing.
        QVERIFY(found.contains(QStringLiteral("test:0|Noname|frontend-tester|virtual device")));
        QVERIFY(found.contains(QStringLiteral("test:1|Noname|frontend-tester|virtual device")));

        const QString scanimage = TestSupport::findProgram(QStringLiteral("scanimage"));
        QVERIFY2(!scanimage.isEmpty(), "scanimage (sane-utils) is not installed");
        // The format gives each device as name|vendor|model|type on its own line, the same shape
        // as the strings joined above.
        const auto peer
            = TestSupport::run(scanimage, { QStringLiteral("-f"), QStringLiteral("%d|%v|%m|%t%n") }, 60000,
                TestSupport::sanePeerEnvironment() + QStringList { QStringLiteral("LD_LIBRARY_PATH=") });
        QCOMPARE(peer.exitCode, 0);
        QStringList listed
            = QString::fromUtf8(peer.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        listed.sort();
        QCOMPARE(found, listed);
    }

    // An argument must lead to exit code 255 with nothing on standard output, so that no reader
    // takes the output for a list.
    void realProgramRefusesArguments()
    {
        const auto result = TestSupport::run(enumerationProgramPath(), { QStringLiteral("--list") });
        QCOMPARE(result.exitCode, 255);
        QVERIFY(result.standardOutput.isEmpty());
    }
};

// Runs the tests under a QCoreApplication: they need an event loop for the signals but no display.
QTEST_GUILESS_MAIN(TestDeviceListHelperProcess)
#include "tst_devicelisthelperprocess.moc"
