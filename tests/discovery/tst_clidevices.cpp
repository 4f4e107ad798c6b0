// SPDX-License-Identifier: LGPL-2.1-or-later
// velor-scan devices and the default device of velor-scan options, run from the build tree and
// from an installed prefix with nothing in the environment but SANE_CONFIG_DIR and
// XDG_CACHE_HOME.
#include "discovery/deviceliststorage_p.h"

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace VelorScan;

namespace {

// Runs the velor-scan program as a user would and checks its exit codes, output and device list
// file. A test sets m_tool, then calls tool(), which starts the process with a small environment
// of its own and collects the outcome in a Run; concurrentRuns() uses startTool() and finish()
// apart to have several processes alive together. init() gives each test and each data row a new
// directory, so the list file starts out missing, and successive runs within one test share it.
// Tests may point m_saneConfig elsewhere between runs to make the scanners vanish.
struct Run
{
    // Stays -1 when the program crashed or did not finish in time, so a comparison with a real
    // exit code fails.
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

class TestCliDevices : public QObject
{
    Q_OBJECT

private:
    // Holds the cache directory of the running test; replacing it in init() deletes the previous
    // one with its files.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_tool;
    // Read anew for each process, so a change takes effect with the next start.
    QString m_saneConfig;

    // Must agree with the XDG_CACHE_HOME set in environment(): the program puts its list below
    // that directory.
    QString cacheFile() const { return m_dir->filePath(QStringLiteral("cache/velor-scan/devicelist")); }

    QProcessEnvironment environment() const
    {
        // Starts empty rather than as a copy of the system environment, so the user's own settings
        // and cache cannot influence a run.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("SANE_CONFIG_DIR"), m_saneConfig);
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir->filePath(QStringLiteral("cache")));
        // A sanitizer build needs its options (suppressions) in every program it runs.
        const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
        for (const QString& name : system.keys()) {
            // Matches names such as ASAN_OPTIONS and UBSAN_OPTIONS by their common ending.
            if (name.endsWith(QLatin1String("SAN_OPTIONS")))
                environment.insert(name, system.value(name));
        }
        return environment;
    }

    // Returns without waiting for the process; the caller owns it and hands it to finish().
    std::unique_ptr<QProcess> startTool(const QStringList& arguments) const
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        process->start(m_tool, arguments);
        return process;
    }

    static Run finish(QProcess* process)
    {
        Run run;
        if (!process->waitForFinished(120000)) {
            // The second wait lets the killed process end before its QProcess is destroyed.
            process->kill();
            process->waitForFinished();
            run.err = QStringLiteral("<timed out>");
            return run;
        }
        // The exit code means something only after a normal exit, hence the -1 for a crash.
        run.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
        run.out = QString::fromUtf8(process->readAllStandardOutput());
        run.err = QString::fromUtf8(process->readAllStandardError());
        return run;
    }

    Run tool(const QStringList& arguments) const
    {
        const auto process = startTool(arguments);
        return finish(process.get());
    }

    // A SANE configuration with no backend: every scanner is gone.
    QString emptySaneConfig() const
    {
        const QString dir = m_dir->filePath(QStringLiteral("no-backend"));
        QDir().mkpath(dir);
        QFile file(dir + QStringLiteral("/dll.conf"));
        // Opening for writing is what creates the empty file; if that fails, the caller gets an
        // empty path.
        return file.open(QIODevice::WriteOnly) ? dir : QString();
    }

    // Output that is not valid JSON, or not an array, gives an empty array, which the size checks
    // of the callers then report.
    static QJsonArray parseJson(const QString& text)
    {
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
        return error.error == QJsonParseError::NoError && document.isArray() ? document.array()
                                                                             : QJsonArray();
    }

    static QJsonObject byName(const QJsonArray& array, const QString& name)
    {
        for (const QJsonValue& value : array) {
            if (value.toObject().value(QStringLiteral("name")).toString() == name)
                return value.toObject();
        }
        // An object without members makes the comparisons of the caller fail, so a missing device
        // needs no check of its own.
        return {};
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_saneConfig = TestSupport::binaryDir() + QStringLiteral("/tests/sane-config");
    }

    void devices_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("build tree") << TestSupport::binaryDir() + QStringLiteral("/bin/velor-scan");
        // The prefix is a string literal defined by the build and is joined with the rest of the
        // path at compile time.
        QTest::newRow("installed prefix") << QStringLiteral(VELOR_INSTALLED_PREFIX "/bin/velor-scan");
    }

    void devices()
    {
        QFETCH(QString, program);
        m_tool = program;
        QVERIFY2(QFileInfo(m_tool).isExecutable(), qPrintable(m_tool));

        // No list file exists yet, so this run has to enumerate, and it leaves the file behind for
        // the runs that follow.
        Run run = tool({ QStringLiteral("devices") });
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out,
            QStringLiteral("test:0\tNoname\tfrontend-tester\tvirtual device\n"
                           "test:1\tNoname\tfrontend-tester\tvirtual device\n"));
        QVERIFY(QFileInfo(cacheFile()).isFile());

        run = tool({ QStringLiteral("devices"), QStringLiteral("--favorite"), QStringLiteral("test:1") });
        QCOMPARE(run.exitCode, 0);
        // Picks the second line only, the one for test:1.
        QCOMPARE(run.out.section(QLatin1Char('\n'), 1, 1),
            QStringLiteral("test:1\tNoname\tfrontend-tester\tvirtual device\t[favorite]"));

        // The favourite that is detected is the default device.
        run = tool({ QStringLiteral("options") });
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.startsWith(QLatin1String("device test:1:"), Qt::CaseInsensitive),
            qPrintable(run.out.left(200)));

        run = tool({ QStringLiteral("devices"), QStringLiteral("--favorite"), QStringLiteral("nosuch:0") });
        // An unknown device exits with 1; a wrong command line exits with 2, as usage() checks.
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err, QStringLiteral("velor-scan devices: no device 'nosuch:0' in the device list\n"));
        QVERIFY(run.out.isEmpty());

        // The backend is gone: the cached list is still fresh, an enumeration keeps the favourite.
        m_saneConfig = emptySaneConfig();
        run = tool({ QStringLiteral("devices") });
        QCOMPARE(run.exitCode, 0);
        // Both devices are still printed although no backend is configured, which shows that the
        // answer came from the list file.
        QCOMPARE(run.out.count(QLatin1Char('\n')), 2);
        run = tool({ QStringLiteral("devices"), QStringLiteral("--refresh"), QStringLiteral("--json") });
        QCOMPARE(run.exitCode, 0);
        const QJsonArray array = parseJson(run.out);
        // The forced enumeration finds nothing: test:0 is dropped, and test:1 stays because it is
        // a favourite.
        QCOMPARE(array.size(), 1);
        const QJsonObject favourite = byName(array, QStringLiteral("test:1"));
        QCOMPARE(favourite.value(QStringLiteral("favorite")), QJsonValue(true));
        QCOMPARE(favourite.value(QStringLiteral("detected")), QJsonValue(false));
        // The details of the favourite come from the earlier enumeration, since this one could not
        // supply them.
        QCOMPARE(favourite.value(QStringLiteral("vendor")), QJsonValue(QStringLiteral("Noname")));
        // value() gives Undefined and not null for a missing key, so these three checks also
        // require that the keys are written.
        QVERIFY(favourite.value(QStringLiteral("ip")).isNull());
        QVERIFY(favourite.value(QStringLiteral("usb")).isNull());
        QVERIFY(favourite.value(QStringLiteral("reachable")).isNull());
        run = tool({ QStringLiteral("devices") });
        QCOMPARE(run.out,
            QStringLiteral("test:1\tNoname\tfrontend-tester\tvirtual device\t[favorite, not detected]\n"));
        // Only the undetected favourite is listed, so it is the default device (SANE's dll backend
        // still opens a device of a backend its configuration does not list).
        run = tool({ QStringLiteral("options") });
        QVERIFY2(
            run.out.startsWith(QLatin1String("device test:1:"), Qt::CaseInsensitive), qPrintable(run.err));

        // With the backend back, the same run enumerates again and removes the mark.
        m_saneConfig = TestSupport::binaryDir() + QStringLiteral("/tests/sane-config");
        run = tool({ QStringLiteral("devices"), QStringLiteral("--refresh"), QStringLiteral("--unfavorite"),
            QStringLiteral("test:1") });
        QCOMPARE(run.exitCode, 0);
        // The bracket is left open in the search text so that "[favorite, not detected]" would be
        // found as well.
        QCOMPARE(run.out.count(QLatin1String("[favorite")), 0);
        run = tool({ QStringLiteral("options") });
        // Without a favourite the first device of the list is the default.
        QVERIFY2(run.out.startsWith(QLatin1String("device test:0:"), Qt::CaseInsensitive),
            qPrintable(run.out.left(200)));
    }

    // A damaged list file is replaced by a new enumeration.
    void damagedListFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("garbage") << QByteArray("not a device list at all\n");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("huge count") << QByteArray::fromHex("ffffffffffffffffffffffffffffffff");
    }

    void damagedListFile()
    {
        QFETCH(QByteArray, content);
        m_tool = TestSupport::binaryDir() + QStringLiteral("/bin/velor-scan");
        // No run has created the cache directory yet, so the test has to do it before it can plant
        // the file.
        QVERIFY(QDir().mkpath(QFileInfo(cacheFile()).absolutePath()));
        QFile file(cacheFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closing writes out the buffered content before the program reads the file.
        file.close();
        Run run = tool({ QStringLiteral("devices") });
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out.count(QLatin1Char('\n')), 2);
        // The damage is only a warning on stderr; the exit code stays 0 and both devices are
        // listed.
        QVERIFY(run.err.contains(QLatin1String("Error reading device list storage file")));
        run = tool({ QStringLiteral("devices") });
        QCOMPARE(run.exitCode, 0);
        // A silent second run proves that the first one replaced the damaged file.
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    }

    void concurrentRuns()
    {
        m_tool = QStringLiteral(VELOR_INSTALLED_PREFIX "/bin/velor-scan");
        std::vector<std::unique_ptr<QProcess>> processes;
        for (int i = 0; i < 8; ++i) {
            QStringList arguments { QStringLiteral("devices"), QStringLiteral("--refresh") };
            // Odd runs also set a favourite: 1 and 5 mark test:0, 3 and 7 mark test:1, so writers
            // with different changes meet on the same file.
            if (i % 2)
                arguments << QStringLiteral("--favorite")
                          << QStringLiteral("test:%1").arg(i % 4 == 1 ? 0 : 1);
            processes.push_back(startTool(arguments));
        }
        // Waiting begins only after all eight have been started; waiting inside the first loop
        // would run them one after another.
        for (auto& process : processes) {
            const Run run = finish(process.get());
            QCOMPARE(run.exitCode, 0);
            // A run that met a half-written list would print a reading error here.
            QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
        }
        // Reads the file the processes left behind without the program in between. The favourite
        // marks are not compared.
        DeviceListStorage storage(cacheFile());
        const DeviceListRecord record = storage.load();
        QVERIFY(record.timestamp.isValid());
        QCOMPARE(record.status, 0);
        QCOMPARE(record.entries.size(), 2);
        const Run run = tool({ QStringLiteral("devices"), QStringLiteral("--json") });
        QCOMPARE(parseJson(run.out).size(), 2);
    }

    void usage()
    {
        m_tool = TestSupport::binaryDir() + QStringLiteral("/bin/velor-scan");
        Run run = tool({ QStringLiteral("devices"), QStringLiteral("--frobnicate") });
        QCOMPARE(run.exitCode, 2);
        // Only the start of stderr is compared, so the program may print more after this line.
        QVERIFY(run.err.startsWith(QLatin1String("velor-scan devices: unknown option '--frobnicate'; "
                                                 "'velor-scan devices --help' lists the options\n")));
        run = tool({ QStringLiteral("devices"), QStringLiteral("--favorite") });
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.err.startsWith(QLatin1String("velor-scan devices: --favorite needs a value; 'velor-scan "
                                                 "devices --help' lists the options\n")));
    }
};

QTEST_GUILESS_MAIN(TestCliDevices)
#include "tst_clidevices.moc"
