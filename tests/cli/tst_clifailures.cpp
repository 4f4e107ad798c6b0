// SPDX-License-Identifier: LGPL-2.1-or-later
// Failures of the tool that must never end as a success: standard output that is full, closed
// or has no reader, inputs that are damaged, too large or no files, values out of range, and
// a device list file that cannot be written.
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

using namespace TestSupport;

namespace {

/// What the tool's standard output is.
enum class Output { Full, Closed, NoReader };

/// Runs the tool with standard output made as asked (which QProcess cannot do) and standard
/// error captured: exit code (-signal when killed) and what it wrote to standard error.
ProcessResult runWithOutput(
    Output kind, const QStringList& arguments, const QStringList& extraEnvironment = {})
{
    ProcessResult result;
    // The tool writes its errors to a file and not to a pipe, so a long message cannot block it
    // while nothing here reads. The file is removed when this object goes out of scope, so it has
    // to be read before the return.
    QTemporaryFile errors;
    if (!errors.open())
        return result;
    const QProcessEnvironment environment = environmentWith(toolEnvironment() + extraEnvironment);
    // Holds the bytes behind both pointer arrays: the program and its arguments first, then the
    // environment entries. The pointers are taken only when the vector has stopped growing, and it
    // must live until execve has run.
    std::vector<QByteArray> storage;
    storage.push_back(toolProgram().toLocal8Bit());
    for (const QString& argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    const QStringList entries = environment.toStringList();
    // Marks where the arguments end in storage. With the single argument "devices" it is 2, so
    // entries 0 and 1 go to argv and all later ones to envp.
    const size_t argumentCount = storage.size();
    for (const QString& entry : entries)
        storage.push_back(entry.toLocal8Bit());
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (size_t i = 0; i < storage.size(); ++i)
        (i < argumentCount ? argv : envp).push_back(storage[i].data());
    // execve is given no lengths; it finds the end of each array by its null pointer.
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    // The pipe has to exist before the fork so that both processes hold its ends.
    int pipeEnds[2] = { -1, -1 };
    if (kind == Output::NoReader && pipe(pipeEnds) != 0)
        return result;
    // All strings and arrays are built before this point, which leaves the child nothing to do but
    // redirect its descriptors and start the tool.
    const pid_t child = fork();
    if (child == 0) {
        // A descriptor made by dup2 stays open across execve, so the tool inherits the error file
        // as its standard error.
        dup2(errors.handle(), STDERR_FILENO);
        if (kind == Output::Full) {
            // Every write to /dev/full fails with ENOSPC, which gives the text "No space left on
            // device" without filling a disk.
            const int full = open("/dev/full", O_WRONLY);
            dup2(full, STDOUT_FILENO);
        } else if (kind == Output::Closed) {
            // The tool starts with no descriptor 1 at all, which differs from a descriptor whose
            // writes fail.
            close(STDOUT_FILENO);
        } else {
            // After the copy both original ends are closed. If the reading end stayed open in the
            // child, the tool would be the reader of its own pipe, and its writes would go into
            // the buffer and not fail.
            dup2(pipeEnds[1], STDOUT_FILENO);
            close(pipeEnds[0]);
            close(pipeEnds[1]);
        }
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and buffered output copied
        // from the test process, and 127 differs from the exit code 1 that the test expects, so a
        // tool that did not start is not taken for a pass.
        _exit(127);
    }
    // The reading end is closed everywhere before the tool writes: every write finds no reader.
    if (kind == Output::NoReader) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
    }
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child still runs; any other result ends the wait
    // and, when the child has ended, has filled status.
    if (!TestSupport::waitWithoutEvents([&] { return waitpid(child, &status, WNOHANG) != 0; }, 120000)) {
        // The killed child is still waited for, so that no zombie remains and status is set for
        // the macros below. A timeout therefore also shows as a crash with exit code -9.
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        result.timedOut = true;
    }
    result.crashed = WIFSIGNALED(status);
    // WEXITSTATUS holds a meaning only after a normal exit. A signal becomes a negative number,
    // such as -13 for SIGPIPE, which cannot be mistaken for an exit code from 0 to 255.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    // Opened anew by name, so reading starts at the first byte; the descriptor in errors shares
    // its offset with the child, whose writes have moved it to the end.
    QFile read(errors.fileName());
    if (read.open(QIODevice::ReadOnly))
        result.standardError = read.readAll();
    return result;
}

// For the cases where standard output is an ordinary captured stream. The extra entries follow
// those of toolEnvironment(), as they do in runWithOutput.
ProcessResult runTool(const QStringList& arguments, const QStringList& extraEnvironment = {})
{
    return run(toolProgram(), arguments, 120000, toolEnvironment() + extraEnvironment);
}

// Writes a PNG whose header claims a size of width × height: the pixel limit must refuse it
// from the header, before anything is decoded.
bool writeClaimedPng(const QString& path, quint32 width, quint32 height)
{
    // A real 8 × 8 image supplies a well-formed file, so that only the size in the header is
    // false.
    QImage small(8, 8, QImage::Format_Grayscale8);
    small.fill(255);
    QByteArray bytes;
    {
        // The inner scope closes the file before it is opened again for writing below.
        QFile file(path);
        if (!small.save(path, "PNG") || !file.open(QIODevice::ReadOnly))
            return false;
        bytes = file.readAll();
    }
    // Signature (8), IHDR length and type (8), then width and height big-endian.
    for (int i = 0; i < 4; ++i) {
        // The width starts at byte 8 + 4 + 4 = 16 and the height at 20. For 30000, which is
        // 0x7530, the shifts by 24, 16, 8 and 0 write the bytes 00 00 75 30.
        bytes[16 + i] = char(width >> (24 - 8 * i));
        bytes[20 + i] = char(height >> (24 - 8 * i));
    }
    // The checksum of a PNG chunk covers its type and data, here 4 + 13 = 17 bytes from offset 12,
    // and is stored right after them at 12 + 17 = 29. With the old checksum a decoder could reject
    // the header as damaged before the size is ever compared with the limit.
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(bytes.constData() + 12), 17));
    for (int i = 0; i < 4; ++i)
        bytes[29 + i] = char(crc >> (24 - 8 * i));
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

// Runs the tool as a separate process in each test and judges it by exit code, error text and the
// files it leaves. Exit code 1 stands for work that failed and 2 for a usage error. A slot ending
// in _data fills the table from which the slot of the same name is run, once for each row.
class TestCliFailures : public QObject
{
    Q_OBJECT

private:
    // Removed with its contents when the test object is destroyed. The tests share it, so a test
    // that counts files uses a folder of its own.
    QTemporaryDir m_dir;
    // Path of the white page of 300 × 200 pixels that initTestCase writes. Its size is part of the
    // expected results: 60000 pixels in processBadInput and the decoded size in
    // processToStandardOutput.
    QString m_input;

private Q_SLOTS:
    // Qt Test calls this before the first test, and a failure here keeps the tests from running
    // without their input page.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_input = m_dir.filePath(QStringLiteral("page.png"));
        QImage page(300, 200, QImage::Format_RGB32);
        page.fill(Qt::white);
        QVERIFY(page.save(m_input));
    }

    // Every write to standard output failed: the command fails and says so.
    void standardOutputFails_data()
    {
        // The enum travels through the table as an int and is cast back to Output in the test.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        const QStringList scan { QStringLiteral("scan"), QStringLiteral("-d"), QStringLiteral("test:0"),
            QStringLiteral("-o"), QStringLiteral("-") };
        // One row for each format, so that a failed write is met on the way out of each of them.
        for (const char* format : { "png", "pdf", "tiff", "djvu", "pnm" }) {
            QTest::addRow("scan %s to a full disk", format)
                << int(Output::Full)
                << scan + QStringList { QStringLiteral("--format"), QString::fromLatin1(format) }
                << "velor-scan scan: cannot write to standard output: No space left on device";
        }
        QTest::newRow("scan without a reader")
            << int(Output::NoReader)
            << scan + QStringList { QStringLiteral("--format"), QStringLiteral("pnm") }
            << "velor-scan scan: cannot write to standard output: Broken pipe";
        // INPUT is a placeholder that the test replaces by the path of the page.
        const QStringList process { QStringLiteral("process"), QStringLiteral("-o"), QStringLiteral("-"),
            QStringLiteral("--format"), QStringLiteral("png"), QStringLiteral("INPUT") };
        QTest::newRow("process to a full disk")
            << int(Output::Full) << process
            << "velor-scan process: cannot write to standard output: No space left on device";
        QTest::newRow("process without a reader")
            << int(Output::NoReader) << process
            << "velor-scan process: cannot write to standard output: Broken pipe";
        QTest::newRow("devices, output closed")
            << int(Output::Closed) << QStringList { QStringLiteral("devices") }
            << "velor-scan: cannot write to standard output: it is closed";
        // Only the start of the message is compared, so this row does not fix the reason given
        // after it.
        QTest::newRow("options without a reader")
            << int(Output::NoReader)
            << QStringList { QStringLiteral("options"), QStringLiteral("-d"), QStringLiteral("test:0") }
            << "velor-scan: cannot write to standard output";
    }

    void standardOutputFails()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        // Replaces the text wherever it occurs inside an argument, so no other argument may
        // contain INPUT.
        arguments.replaceInStrings(QStringLiteral("INPUT"), m_input);
        // The tool keeps its device list below XDG_CACHE_HOME; pointing that into the test folder
        // leaves the list of the user running the tests alone.
        const ProcessResult result = runWithOutput(Output(kind), arguments,
            { QStringLiteral("XDG_CACHE_HOME=") + m_dir.filePath(QStringLiteral("cache")) });
        QVERIFY(!result.timedOut);
        // Exactly 1, since a non-zero check would also accept a tool killed by SIGPIPE (-13) or
        // never started (127).
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(QString::fromUtf8(result.standardError).contains(message), result.standardError.constData());
    }

    // process -o - writes the page to standard output, never to a file of the current folder.
    void processToStandardOutput()
    {
        QTemporaryDir cwd;
        // The argument after the script becomes $0, so the folder is $1, the tool $2 and the page
        // $3. Passed this way, paths with spaces stay whole, and exec replaces the shell, so exit
        // code and output are the tool's own.
        const ProcessResult result = run(QStringLiteral("sh"),
            { QStringLiteral("-c"),
                QStringLiteral("cd \"$1\" && exec \"$2\" process -o - --format png \"$3\""),
                QStringLiteral("sh"), cwd.path(), toolProgram(), m_input },
            120000, toolEnvironment());
        QCOMPARE(result.exitCode, 0);
        // The output has to decode as a PNG of the right size; data that does not decode gives a
        // null image of size 0 × 0 and fails here.
        QCOMPARE(QImage::fromData(result.standardOutput, "PNG").size(), QSize(300, 200));
        // The folder was new and empty, so a file literally named "-" would show up in this list.
        QCOMPARE(QDir(cwd.path()).entryList(QDir::Files), QStringList());
    }

    // Values out of the ranges --help gives are usage errors; nothing is written.
    void processUsage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        const QString angle
            = QStringLiteral("--max-angle needs a whole number of degrees from 0 to 45, not ");
        const QString edge = QStringLiteral("--edge-threshold needs a number from 1 to 1000, not ");
        QTest::newRow("angle 90") << QStringList { QStringLiteral("--max-angle"), QStringLiteral("90") }
                                  << angle + "90";
        // Attached with '=' because a separate argument -1 would itself begin like an option.
        QTest::newRow("angle -1") << QStringList { QStringLiteral("--max-angle=-1") } << angle + "-1";
        QTest::newRow("angle int max")
            << QStringList { QStringLiteral("--max-angle"), QStringLiteral("2147483647") }
            << angle + "2147483647";
        // 0 and 1001 lie one step outside the two ends of the range from 1 to 1000.
        QTest::newRow("edge 0") << QStringList { QStringLiteral("--edge-threshold"), QStringLiteral("0") }
                                << edge + "0";
        QTest::newRow("edge 1001") << QStringList { QStringLiteral("--edge-threshold"),
            QStringLiteral("1001") }
                                   << edge + "1001";
        // This row brings its own -o, so processUsage adds no output path to it.
        QTest::newRow("json and -o -") << QStringList { QStringLiteral("--json"), QStringLiteral("-o"),
            QStringLiteral("-"), QStringLiteral("--format"), QStringLiteral("png") }
                                       << "--json and -o - would both write to standard output";
        QTest::newRow("max pixels 0") << QStringList { QStringLiteral("--max-pixels"), QStringLiteral("0") }
                                      << "--max-pixels needs a number of 1 or more, not '0'";
    }

    void processUsage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        arguments.replaceInStrings(QStringLiteral("INPUT"), m_input);
        QStringList all { QStringLiteral("process") };
        all << arguments;
        // The folder "usage" is not created beforehand, so its absence after the run shows that
        // the tool made neither the file nor the folder for it.
        if (!arguments.contains(QStringLiteral("-o")))
            all << QStringLiteral("-o") << m_dir.filePath(QStringLiteral("usage/out.png"));
        all << m_input;
        const ProcessResult result = runTool(all);
        QCOMPARE(result.exitCode, 2);
        QVERIFY(result.standardOutput.isEmpty());
        QVERIFY2(QString::fromUtf8(result.standardError)
                     .contains(QStringLiteral("velor-scan process: ") + message),
            result.standardError.constData());
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("usage"))));
    }

    // Every page would go to the one name in turn, all but the last lost.
    void numberStepZero_data()
    {
        QTest::addColumn<QString>("pages");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("two pages") << "2" << 2;
        QTest::newRow("until the feeder is empty") << "0" << 2;
        // With a single page the name is used once, so a step of 0 loses nothing and is accepted.
        QTest::newRow("one page") << "1" << 0;
    }

    void numberStepZero()
    {
        QFETCH(QString, pages);
        QFETCH(int, exitCode);
        QTemporaryDir dir;
        const ProcessResult result = runTool({ QStringLiteral("scan"), QStringLiteral("-d"),
            QStringLiteral("test:0"), QStringLiteral("--pages"), pages, QStringLiteral("--number-step"),
            QStringLiteral("0"), QStringLiteral("-o"), dir.filePath(QStringLiteral("page.png")) });
        QCOMPARE(result.exitCode, exitCode);
        if (exitCode == 2) {
            QVERIFY2(result.standardError.contains(
                         "velor-scan scan: --number-step 0 gives every page the same file name"),
                result.standardError.constData());
            // The refusal has to come before the first page is saved, not after a page has already
            // been written.
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
        } else {
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList { QStringLiteral("page.png") });
        }
    }

    // An input that cannot be used is named with the reason and makes the exit code 1; the
    // good input after it is still processed.
    void processBadInput_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("reason");
        // The text after the colon is left out of the comparison, so the test does not depend on
        // the wording of the detail.
        QTest::newRow("truncated JPEG") << "jpeg" << QStringList() << "the file is damaged: ";
        QTest::newRow("FIFO") << "fifo" << QStringList() << "not a regular file";
        QTest::newRow("folder") << "folder" << QStringList() << "it is a folder";
        QTest::newRow("missing") << "missing" << QStringList() << "file not found";
        // 30000 × 30000 = 900000000 is above the default limit of 400000000, so no option is
        // needed.
        QTest::newRow("more pixels than the default")
            << "huge" << QStringList()
            << "30000 × 30000 is 900000000 pixels, more than the limit of 400000000 (--max-pixels)";
        QTest::newRow("more pixels than asked")
            << "small" << QStringList { QStringLiteral("--max-pixels"), QStringLiteral("1000") }
            << "300 × 200 is 60000 pixels, more than the limit of 1000 (--max-pixels)";
    }

    void processBadInput()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, extra);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        // The kind "missing" has no branch below: the path simply stays without a file.
        QString bad = dir.filePath(QStringLiteral("bad"));
        if (kind == QLatin1String("jpeg")) {
            QImage noise(400, 300, QImage::Format_RGB32);
            // The changing colours keep the compressed data large, so that half of the file
            // reaches well past the headers and the cut falls in the image data.
            for (int y = 0; y < noise.height(); ++y)
                for (int x = 0; x < noise.width(); ++x)
                    noise.setPixel(x, y, qRgb((x * 7) % 256, (y * 13) % 256, (x * y) % 256));
            QByteArray jpeg;
            {
                QFile file(bad);
                QVERIFY(noise.save(bad, "JPEG", 90));
                QVERIFY(file.open(QIODevice::ReadOnly));
                jpeg = file.readAll();
            }
            QFile file(bad);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(jpeg.left(jpeg.size() / 2));
        } else if (kind == QLatin1String("fifo")) {
            // Opening a FIFO for reading normally blocks until somebody writes to it. A tool that
            // opened it without looking at its type first would hang, which the timeout check
            // below reports.
            QCOMPARE(mkfifo(QFile::encodeName(bad).constData(), 0600), 0);
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(bad));
        } else if (kind == QLatin1String("huge")) {
            // Only the header claims this size, so the test needs no image of 900000000 pixels in
            // memory or on disk.
            QVERIFY(writeClaimedPng(bad, 30000, 30000));
        } else if (kind == QLatin1String("small")) {
            bad = m_input;
        }
        const QString good = dir.filePath(QStringLiteral("good.png"));
        QVERIFY(QFile::copy(m_input, good));
        QStringList arguments { QStringLiteral("process"), QStringLiteral("--per-page"), QStringLiteral("-o"),
            dir.filePath(QStringLiteral("out/page.png")) };
        // The bad input comes first, so an output file can only appear if the tool went on after
        // the failure.
        arguments << extra << bad << good;
        const ProcessResult result = runTool(arguments);
        QVERIFY(!result.timedOut);
        QCOMPARE(result.exitCode, 1);
        // The two-argument form of arg() fills both places in one pass, so a percent sign in the
        // path is not taken for a place to fill.
        QVERIFY2(QString::fromUtf8(result.standardError)
                     .contains(QStringLiteral("velor-scan process: cannot read '%1': %2").arg(bad, reason)),
            result.standardError.constData());
        const QStringList written = QDir(dir.filePath(QStringLiteral("out"))).entryList(QDir::Files);
        // In the "small" row the good page is a copy of the refused one and exceeds the limit of
        // 1000 as well, so nothing is written. In the other rows the good page gives one file.
        QCOMPARE(written.size(), kind == QLatin1String("small") ? 0 : 1);
    }

    // A number SANE cannot hold is a usage error, not a value wrapped around; a value the
    // device changes is reported as the value used.
    void setValues_data()
    {
        QTest::addColumn<QString>("assignment");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        const QString whole
            = QStringLiteral("velor-scan options: option '%1' takes whole numbers from -2147483648 to "
                             "2147483647, not '%2'");
        // One above the largest 32-bit integer; wrapped around it would become -2147483648.
        QTest::newRow("int above") << "int=2147483648" << 2 << whole.arg("int", "2147483648");
        QTest::newRow("int below") << "int=-2147483649" << 2 << whole.arg("int", "-2147483649");
        // 4294967296 is 2 to the power of 32 and would wrap to 0. It stands last of six elements,
        // so checking only the first would miss it, and the message names the element and not the
        // whole list.
        QTest::newRow("array element") << "int-constraint-array=1; 2; 3; 4; 5; 4294967296" << 2
                                       << whole.arg("int-constraint-array", "4294967296");
        // SANE stores such numbers as signed 32-bit values with 16 bits for the fraction, so the
        // largest is 32768 - 1/65536, printed as 32767.99998.
        QTest::newRow("fixed above")
            << "fixed=40000" << 2
            << "velor-scan options: option 'fixed' takes numbers from -32768 to 32767.99998, not "
               "'40000'";
        // The limit itself is valid. The empty message tells the test to expect no note about a
        // changed value.
        QTest::newRow("int at the limit") << "int=2147483647" << 0 << QString();
        // Here and in the next two rows the number can be held but the device picks another one:
        // the command succeeds with exit code 0 and names the value used.
        QTest::newRow("resolution clamped")
            << "resolution=-5" << 0 << "velor-scan: --set resolution=-5: the device uses 1";
        QTest::newRow("area clamped") << "tl-x=400" << 0 << "velor-scan: --set tl-x=400: the device uses 300";
        QTest::newRow("depth not offered")
            << "depth=7" << 0 << "velor-scan: --set depth=7: the device uses 8";
    }

    void setValues()
    {
        QFETCH(QString, assignment);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const ProcessResult result = runTool({ QStringLiteral("options"), QStringLiteral("-d"),
            QStringLiteral("test:0"), QStringLiteral("--set"), assignment });
        QCOMPARE(result.exitCode, exitCode);
        const QString errors = QString::fromUtf8(result.standardError);
        // Every string contains the empty string, so this case needs a check of its own: that no
        // changed value was reported.
        if (message.isEmpty())
            QVERIFY2(!errors.contains(QStringLiteral("the device uses")), qPrintable(errors));
        else
            QVERIFY2(errors.contains(message), qPrintable(errors));
    }

    // '=' belongs to the long forms: -d=test:0 names no device "=test:0".
    void shortOptionWithEquals_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("-d=")
            << QStringList { QStringLiteral("options"), QStringLiteral("-d=test:0") }
            << "velor-scan options: -d takes its value attached (-dtest:0) or as the next argument, "
               "not after '='";
        QTest::newRow("-o=") << QStringList { QStringLiteral("scan"), QStringLiteral("-d"),
            QStringLiteral("test:0"), QStringLiteral("-o=page.png") }
                             << "velor-scan scan: -o takes its value attached (-opage.png)";
    }

    void shortOptionWithEquals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const ProcessResult result = runTool(arguments);
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(QString::fromUtf8(result.standardError).contains(message), result.standardError.constData());
    }

    // A favourite that cannot be stored is an error with the reason, not a listed favourite.
    void favouriteNotSaved()
    {
        // A cache folder of its own, because the test replaces the device list in it by a folder.
        QTemporaryDir cache;
        const QStringList environment { QStringLiteral("XDG_CACHE_HOME=") + cache.path() };
        // The first run creates the device list; the removal below fails the test if it is not at
        // the expected path.
        ProcessResult result = runTool({ QStringLiteral("devices") }, environment);
        QCOMPARE(result.exitCode, 0);
        const QString list = cache.filePath(QStringLiteral("velor-scan/devicelist"));
        QVERIFY(QFile::remove(list));
        // A folder in place of the file stops the write even for root, whom missing write
        // permission would not stop.
        QVERIFY(QDir().mkpath(list));
        result
            = runTool({ QStringLiteral("devices"), QStringLiteral("--favorite"), QStringLiteral("test:1") },
                environment);
        QCOMPARE(result.exitCode, 1);
        // Printing the devices here would make it look as if the favourite had been stored.
        QVERIFY(result.standardOutput.isEmpty());
        QVERIFY2(QString::fromUtf8(result.standardError)
                     .contains(QStringLiteral(
                         "velor-scan devices: cannot save the favourites: '%1' is not a regular file")
                                   .arg(list)),
            result.standardError.constData());
    }
};

// Creates an application object without a GUI, so the tests need no display. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCliFailures)
#include "tst_clifailures.moc"
