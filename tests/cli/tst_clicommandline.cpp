// SPDX-License-Identifier: LGPL-2.1-or-later
// velor-scan's command line: the forms of options, --help, --version, and the exit codes and
// messages of wrong arguments, which leave nothing behind.
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <VelorScan/Version>

#include <algorithm>
#include <unistd.h>

namespace {

// Runs the command line tool named by VELOR_SCAN_BIN as a child process and checks what a caller
// can observe: the exit code, both output streams and the files left in a fresh temporary folder.
// Most tests go through runIn(), which packs one finished process into a Run; matchesLine() then
// looks for single lines in its output and contents() lists the folder. The cases sit in tables of
// arguments and expected results, and each row is a separate run of the tool. The environment is
// prepared once, before the first of them.
QString tool() { return QString::fromLocal8Bit(qgetenv("VELOR_SCAN_BIN")); }

// What one run of the tool left behind. The output is decoded as UTF-8, so it suits text and not
// image data.
struct Run
{
    // Stays -1 when the tool did not start or was stopped for taking too long, which matches none
    // of the codes 0, 1 and 2 the tests expect.
    int exitCode = -1;
    bool crashed = false;
    QString standardOutput;
    QString standardError;
};

// The helper in TestSupport has the same name, so the qualification is needed: without it the
// function would call itself.
QProcessEnvironment toolEnvironment() { return TestSupport::environmentWith(TestSupport::toolEnvironment()); }

// Runs the tool in a folder, so that relative output names land there.
Run runIn(const QString& folder, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessEnvironment(toolEnvironment());
    process.start(tool(), arguments);
    Run run;
    // A tool that cannot be started fails the first wait, and the second is then skipped. One that
    // hangs is given 120000 ms, or two minutes, and both cases are reported as crashed.
    if (!process.waitForStarted() || !process.waitForFinished(120000)) {
        process.kill();
        // Waits for the killed child to be gone before the process object is destroyed.
        process.waitForFinished();
        run.crashed = true;
        return run;
    }
    // An exit code has a meaning only after a normal exit, so a test that expects a failure code
    // should look at this flag as well.
    run.crashed = process.exitStatus() != QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.standardOutput = QString::fromUtf8(process.readAllStandardOutput());
    run.standardError = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Everything below a folder, relative to it.
QStringList contents(const QString& folder)
{
    QStringList found;
    // Folders are listed as well as files, and hidden entries too, so a leftover of either kind
    // shows up. A file new/page.png gives two entries, "new" and "new/page.png".
    QDirIterator it(
        folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(folder).relativeFilePath(it.next()));
    // The iterator promises no order. Sorting lets two listings be compared directly, and expected
    // lists in the tests have to be written in sorted order.
    found.sort();
    return found;
}

bool matchesLine(const QString& text, const QString& pattern)
{
    // The multiline option lets ^ and $ match at each line, while a dot still stops at a line
    // break, so ".*" cannot run into the next line. No group is put around the pattern: a
    // top-level | would split it from one of its anchors, so a literal one must be escaped.
    const QRegularExpression expression(
        QLatin1Char('^') + pattern + QLatin1Char('$'), QRegularExpression::MultilineOption);
    return expression.match(text).hasMatch();
}

} // namespace

// Qt Test runs the private slots as tests. A slot named like another with _data appended fills
// that test's table, and the test fetches the columns by the same names and types, so both have to
// be changed together. A failed check returns from the slot at once.
class CliCommandLineTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before the other slots, and a failure here keeps them from running.
    void initTestCase()
    {
        // A wrong or unset path is reported once, with the path, instead of as a failed start in
        // each row.
        QVERIFY2(QFile::exists(tool()), qPrintable(tool()));
        // The device list's cache and favourites go to a folder of the test's own.
        QVERIFY(m_home.isValid());
        // Each variable gets a path of its own below m_home, named after the variable, such as
        // XDG_CACHE_HOME. The folders themselves are not created here.
        for (const char* name : { "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME" })
            qputenv(name, QFile::encodeName(m_home.filePath(QString::fromLatin1(name))));
    }

    void version_data()
    {
        QTest::addColumn<QString>("flag");
        QTest::newRow("long") << "--version";
        QTest::newRow("short") << "-V";
    }

    void version()
    {
        QFETCH(QString, flag);
        QTemporaryDir dir;
        const Run run = runIn(dir.path(), { flag });
        QCOMPARE(run.exitCode, 0);
        // The version is compared with the result of a call and then with a macro fixed when this
        // test was compiled, so the test also fails when the two disagree.
        QCOMPARE(run.standardOutput, QStringLiteral("velor-scan %1\n").arg(VelorScan::version()));
        QCOMPARE(run.standardOutput, QStringLiteral("velor-scan " VELORSCANCORE_VERSION_STRING "\n"));
        QCOMPARE(run.standardError, QString());
    }

    // Each command's own usage: one line per option that says what it does, the defaults,
    // and the exit codes.
    void help_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("lines"); // patterns each matching a whole line of the usage

        // The leading and inner spaces are matched literally here, so the layout of the exit code
        // list is part of the check.
        const QStringList exitCodes = { "Exit codes:", "  0  success", "  1  a device could not be opened.*",
            "  2  usage error: .*" };
        // " +" accepts one or more spaces, so the column of the descriptions may move without
        // breaking the test. Brackets and bars that belong to the text are escaped. The scan and
        // options commands share these lines.
        const QStringList shared = { R"(  -d, --device DEVICE +the device to use \(default: .*)",
            R"(  --set NAME\[=VALUE\] +set a device option .*)", R"(  --resolution DPI +the resolution .*)",
            R"(  --area PRESET\|WxH\[\+X\+Y\] +the scan area: .*)",
            R"(  -q, --quiet +print nothing but errors)",
            R"(  -v, --verbose +add the library's debug output .*)",
            R"(  -h, --help +print this help and exit)" };
        // The --pages pattern ends at "(default:" without a wildcard, so the usage has to break
        // its line exactly there.
        QTest::newRow("scan --help")
            << QStringList { "scan", "--help" }
            << QStringList { R"(usage: velor-scan scan \[OPTIONS\] -o FILE)",
                   R"(  -o, --output FILE +where to save: .*)",
                   R"(  --pages N +the number of pages to scan; 0 scans until the feeder is empty \(default:)",
                   R"(  --format FORMAT +the file format: .*)", R"(  --multipage +save all pages in one .*)" }
                + shared + exitCodes;
        // Help is expected with exit code 0 although -o FILE is missing, so the request for help
        // comes before the check for required options.
        QTest::newRow("scan -h after other options") << QStringList { "scan", "-d", "test:0",
            "-h" } << QStringList { R"(usage: velor-scan scan \[OPTIONS\] -o FILE)" } + shared;
        QTest::newRow("options --help") << QStringList { "options",
            "--help" } << QStringList { R"(usage: velor-scan options \[OPTIONS\])" } + shared + exitCodes;
        // This command does not take the shared device options, so its -h line is listed here on
        // its own.
        QTest::newRow("devices --help") << QStringList { "devices", "--help" }
                                        << QStringList { R"(usage: velor-scan devices \[OPTIONS\])",
                                               R"(  --json +print the list as JSON.*)",
                                               R"(  --favorite NAME +mark a device as a favourite.*)",
                                               R"(  -h, --help +print this help and exit)" }
                + exitCodes;
        QTest::newRow("process --help")
            << QStringList { "process", "--help" }
            << QStringList { R"(usage: velor-scan process \[OPTIONS\] -o FILE INPUT\.\.\.)",
                   R"(  --deskew +also turn the sheet upright .*)",
                   R"(  -h, --help +print this help and exit)" }
                + exitCodes;
        // Without a command, the usage lists the commands instead of the options of one.
        QTest::newRow("tool --help")
            << QStringList { "--help" }
            << QStringList { R"(usage: velor-scan COMMAND \[OPTIONS\])", "  options +Opens a device.*",
                   "  scan +Scans pages .*",
                   R"('velor-scan COMMAND --help' lists the options of a command\.)" }
                + exitCodes;
    }

    void help()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, lines);
        QTemporaryDir dir;
        const Run run = runIn(dir.path(), arguments);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.standardError, QString());
        // Each pattern is searched for in the whole output, so the order of the lines is not
        // checked. The message shows the pattern together with the text it was not found in.
        for (const QString& line : lines)
            QVERIFY2(matchesLine(run.standardOutput, line),
                qPrintable(line + QStringLiteral("\nin\n") + run.standardOutput));
        // The word may not appear anywhere in a usage text.
        QVERIFY2(
            !run.standardOutput.contains(QStringLiteral("undocumented")), qPrintable(run.standardOutput));
        // The scan command's help is not the options command's: --pages is the scan's own.
        QCOMPARE(run.standardOutput.contains(QStringLiteral("--pages N")),
            arguments.first() == QStringLiteral("scan"));
        // Asking for help must not create anything in the working folder.
        QVERIFY(contents(dir.path()).isEmpty());
    }

    // -L is the short way to the device list.
    void listShortcut()
    {
        QTemporaryDir dir;
        const Run devices = runIn(dir.path(), { "devices", "--json" });
        QVERIFY2(devices.exitCode == 0, qPrintable(devices.standardError));
        // Makes sure that the list holds a device, since two empty lists would also compare as
        // equal below.
        QVERIFY2(
            devices.standardOutput.contains(QStringLiteral("test:0")), qPrintable(devices.standardOutput));
        // The shortcut takes the same options as the command it stands for, so both runs can be
        // compared as JSON text.
        const Run shortcut = runIn(dir.path(), { "-L", "--json" });
        QCOMPARE(shortcut.exitCode, 0);
        QCOMPARE(shortcut.standardOutput, devices.standardOutput);
    }

    // Every option with a value in each of its forms, checked through what the options
    // command prints of the device and its settings.
    void optionForms_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("lines"); // patterns each matching a whole line of the output

        // The first four rows name the same device in four spellings and expect the same line, so
        // a difference between them points to the parsing of options.
        QTest::newRow("-d NAME") << QStringList { "-d", "test:1" } << QStringList { "device test:1: .*" };
        QTest::newRow("-dNAME") << QStringList { "-dtest:1" } << QStringList { "device test:1: .*" };
        QTest::newRow("--device NAME")
            << QStringList { "--device", "test:1" } << QStringList { "device test:1: .*" };
        QTest::newRow("--device=NAME")
            << QStringList { "--device=test:1" } << QStringList { "device test:1: .*" };
        // There are two equals signs here: the first ends the option's name, and the second parts
        // the setting's name from its value.
        QTest::newRow("--set=NAME=VALUE")
            << QStringList { "-d", "test:0", "--set=mode=Color" } << QStringList { "  mode: Color .*" };
        QTest::newRow("--set NAME=VALUE")
            << QStringList { "-d", "test:0", "--set", "mode=Color" } << QStringList { "  mode: Color .*" };
        QTest::newRow("--mode=TEXT") << QStringList { "-d", "test:0", "--mode=Color" }
                                     << QStringList { "  mode: Color .*" };
        // Two settings in one run, each checked by its own line, so neither may undo the other.
        QTest::newRow("--resolution=DPI and --depth=BITS") << QStringList { "-d", "test:0",
            "--resolution=150", "--depth=16" } << QStringList { "  resolution: 150 .*", "  depth: 16 .*" };
        // The arguments reach the tool as a list without a shell between, so the spaces need no
        // quoting.
        QTest::newRow("--source=TEXT with a space")
            << QStringList { "-d", "test:0", "--source=Automatic Document Feeder" }
            << QStringList { "  source: Automatic Document Feeder .*" };
        QTest::newRow("--area=PRESET")
            << QStringList { "-d", "test:0", "--area=A5" } << QStringList { "  area: A5.*" };
        // Both options set the mode, and the expected line shows Color, the one given last.
        QTest::newRow("a value holding '='") << QStringList { "-d", "test:0", "--set=mode=Gray", "--mode",
            "Color" } << QStringList { "  mode: Color .*" };
    }

    void optionForms()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, lines);
        QTemporaryDir dir;
        // The command is put in front here, so the rows hold only what follows it.
        const Run run = runIn(dir.path(), QStringList { "options" } + arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.standardError));
        for (const QString& line : lines)
            QVERIFY2(matchesLine(run.standardOutput, line),
                qPrintable(line + QStringLiteral("\nin\n") + run.standardOutput));
    }

    // The scan command's own options in their forms: the file is where -o says.
    void scanForms_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("files");

        // No format is named in this row and the next, so the suffix of the file decides.
        QTest::newRow("-oFILE") << QStringList { "-opage.png" } << QStringList { "page.png" };
        QTest::newRow("--output=FILE") << QStringList { "--output=page.png" } << QStringList { "page.png" };
        // A name without a suffix gets that of the format, so "scan" becomes scan.jpg.
        QTest::newRow("--format=jpg")
            << QStringList { "--format=jpg", "-o", "scan" } << QStringList { "scan.jpg" };
        // The suffix follows the content of the page and not the format's name: a grey page is
        // saved as pgm, a colour page as ppm.
        QTest::newRow("pnm for a grey page")
            << QStringList { "--format", "pnm", "-o", "scan" } << QStringList { "scan.pgm" };
        // Here the given suffix pnm selects the format and is then replaced: scan.pnm is saved as
        // scan.ppm.
        QTest::newRow("pnm for a colour page")
            << QStringList { "--mode", "Color", "-o", "scan.pnm" } << QStringList { "scan.ppm" };
        // The numbers start at 3 and grow by 2, so two pages get 3 and 3 + 2 = 5, joined to the
        // name with an underscore. With neither a format nor a suffix given, the pages are png.
        QTest::newRow("--pages=2 --first-number=3 --number-step=2")
            << QStringList { "--source=Automatic Document Feeder", "--pages=2", "--first-number=3",
                   "--number-step=2", "-o", "p" }
            << QStringList { "p_3.png", "p_5.png" };
    }

    void scanForms()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, files);
        QTemporaryDir dir;
        const Run run = runIn(dir.path(), QStringList { "scan", "-d", "test:0" } + arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.standardError));
        // The whole listing is compared, so an additional file fails the test just as a missing
        // one does.
        QCOMPARE(contents(dir.path()), files);
    }

    // Wrong arguments: a usage error (2) before anything is opened or written, with a message
    // naming the argument and pointing to --help.
    void wrongArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error"); // the whole standard error output

        // The messages are compared in full, so these endings include the line break.
        const QString scanHelp = QStringLiteral("; 'velor-scan scan --help' lists the options\n");
        const QString optionsHelp = QStringLiteral("; 'velor-scan options --help' lists the options\n");
        // An empty error does not mean silence: wrongArguments() then expects the general usage
        // text on standard error.
        QTest::newRow("no command") << QStringList {} << 2 << QString();
        QTest::newRow("unknown command")
            << QStringList { "frobnicate" } << 2
            << "velor-scan: unknown command 'frobnicate'; 'velor-scan --help' lists the commands\n";
        QTest::newRow("unknown long option") << QStringList { "scan", "--colour", "-o", "x.png" } << 2
                                             << "velor-scan scan: unknown option '--colour'" + scanHelp;
        // The message names the option without its value: "--colour=red" is reported as
        // '--colour'.
        QTest::newRow("unknown option with a value") << QStringList { "scan", "--colour=red", "-o",
            "x.png" } << 2 << "velor-scan scan: unknown option '--colour'" + scanHelp;
        QTest::newRow("unknown short option") << QStringList { "scan", "-x", "-o", "x.png" } << 2
                                              << "velor-scan scan: unknown option '-x'" + scanHelp;
        // Combined short options are read from the left: q is known, x is the first unknown one
        // and is reported, and z is not mentioned.
        QTest::newRow("unknown short option among combined ones") << QStringList { "scan", "-qxz", "-o",
            "x.png" } << 2 << "velor-scan scan: unknown option '-x'" + scanHelp;
        // The option exists for scan, so this row shows that each command accepts only its own.
        QTest::newRow("another command's option") << QStringList { "options", "--pages",
            "2" } << 2 << "velor-scan options: unknown option '--pages'" + optionsHelp;
        QTest::newRow("stray argument") << QStringList { "scan", "-o", "x.png", "extra" } << 2
                                        << "velor-scan scan: unexpected argument 'extra'" + scanHelp;
        // The option has to be the last argument here, since otherwise the next one could be taken
        // as its value.
        QTest::newRow("missing value") << QStringList { "scan", "-o", "x.png", "--resolution" } << 2
                                       << "velor-scan scan: --resolution needs a value" + scanHelp;
        // An equals sign with nothing after it counts as a missing value, not as an empty device
        // name.
        QTest::newRow("empty attached value") << QStringList { "scan", "--device=", "-o", "x.png" } << 2
                                              << "velor-scan scan: --device needs a value" + scanHelp;
        QTest::newRow("value to a flag") << QStringList { "scan", "--multipage=yes", "-o", "x.pdf" } << 2
                                         << "velor-scan scan: --multipage takes no value" + scanHelp;
        // The value is attached with an equals sign, so that -1 does not stand alone as an
        // argument beginning with a dash. A bad number is answered without the pointer to --help.
        QTest::newRow("negative page count") << QStringList { "scan", "--pages=-1", "-o",
            "x.png" } << 2 << "velor-scan scan: --pages needs a number of 0 or more, not '-1'\n";
        QTest::newRow("page count not a number") << QStringList { "scan", "--pages", "two", "-o",
            "x.png" } << 2 << "velor-scan scan: --pages needs a number of 0 or more, not 'two'\n";
        QTest::newRow("no output") << QStringList { "scan", "-d", "test:0" } << 2
                                   << "velor-scan scan: -o FILE is required" + scanHelp;
    }

    void wrongArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const Run run = runIn(dir.path(), arguments);
        // Checked before the exit code, so that a crash is reported as one and not as a wrong
        // number.
        QVERIFY(!run.crashed);
        QCOMPARE(run.exitCode, exitCode);
        if (error.isEmpty())
            QVERIFY2(run.standardError.startsWith(QStringLiteral("usage: velor-scan COMMAND")),
                qPrintable(run.standardError));
        else
            QCOMPARE(run.standardError, error);
        // The usage and the messages belong on standard error, so that a caller who reads the
        // output gets none of them as data.
        QCOMPARE(run.standardOutput, QString());
        QCOMPARE(contents(dir.path()), QStringList());
    }

    // Failures found before the first page: a usage error (2) for a value the device or the
    // format does not take, a failure (1) for a folder that cannot be made; the message names
    // what is allowed, and no file or folder is left behind.
    void earlyFailures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error"); // a pattern for the whole standard error output
        QTest::addColumn<bool>("needsPermissions"); // meaningless for root, who may write anywhere

        // Used inside QRegularExpression::escape() below, since the error column holds patterns
        // while these messages are meant literally.
        const QString range = QStringLiteral(" is outside the range the device allows: 1 to 1200 dpi\n");
        // The folder "new" does not exist beforehand. A run that created it before checking the
        // value would leave it behind and fail the comparison of the listings.
        QTest::newRow("resolution above the range")
            << QStringList { "--resolution", "5000", "-o", "new/page.png" } << 2
            << QRegularExpression::escape("velor-scan scan: --resolution 5000" + range) << false;
        QTest::newRow("resolution 0")
            << QStringList { "--resolution", "0", "-o", "new/page.png" } << 2
            << QRegularExpression::escape("velor-scan scan: --resolution 0" + range) << false;
        // As with the page count, the attached form keeps -5 from standing alone as an argument.
        QTest::newRow("negative resolution")
            << QStringList { "--resolution=-5", "-o", "new/page.png" } << 2
            << QRegularExpression::escape("velor-scan scan: --resolution -5" + range) << false;
        QTest::newRow("depth not in the list")
            << QStringList { "--depth", "7", "-o", "new/page.png" } << 2
            << QRegularExpression::escape(
                   "velor-scan scan: --depth 7 is not a value the device allows: 1, 8, 16 bits\n")
            << false;
        // The wildcard leaves the reason open, but the message has to end with the modes the
        // device offers.
        QTest::newRow("mode not offered")
            << QStringList { "--mode", "Sepia", "-o", "new/page.png" } << 2
            << "velor-scan scan: --mode 'Sepia' is not accepted: .*\\(Gray, Color\\)\n"
            << false;
        QTest::newRow("refused --set") << QStringList { "--set", "resolution=abc", "-o", "new/page.png" } << 2
                                       << "velor-scan scan: option 'resolution' refused value 'abc'.*\n"
                                       << false;
        // The wildcards between the names mean that the formats must be listed in this order, with
        // others allowed between them.
        QTest::newRow("unknown format")
            << QStringList { "--format", "xyz", "-o", "new/page" } << 2
            << "velor-scan scan: no writer knows the format 'xyz'; known formats: .*djvu.*pdf.*png.*tiff.*\n"
            << false;
        QTest::newRow("unknown suffix")
            << QStringList { "-o", "new/page.xyz" } << 2
            << "velor-scan scan: no writer knows the format 'xyz'; known formats: .*\n"
            << false;
        // Several pages cannot share one stream under this rule, even in a format such as pdf that
        // could hold them.
        QTest::newRow("standard output with several pages")
            << QStringList { "--format", "pdf", "--pages", "2", "-o", "-" } << 2
            << QRegularExpression::escape(
                   "velor-scan scan: -o - writes a single page; --pages 2 needs a file name\n")
            << false;
        QTest::newRow("standard output, unknown format")
            << QStringList { "--format", "xyz", "-o", "-" } << 2
            << "velor-scan scan: no writer knows the format 'xyz'; known formats: .*pnm.*\n"
            << false;
        QTest::newRow("pnm document")
            << QStringList { "--format", "pnm", "--multipage", "-o", "new/doc" } << 2
            << QRegularExpression::escape(
                   "velor-scan scan: pnm holds one page per file; --multipage needs pdf, tiff or djvu\n")
            << false;
        // The trailing slash alone marks a folder, as "new" does not exist when the tool looks at
        // it.
        QTest::newRow("folder without a file name")
            << QStringList { "-o", "new/" } << 2
            << "velor-scan scan: -o 'new/' names a folder; give a file name in it, such as 'new/scan'\n"
            << false;
        QTest::newRow("existing folder as the output")
            << QStringList { "-o", "." } << 2 << "velor-scan scan: -o '.' names a folder; .*\n"
            << false;
        // The first path in the message is the folder asked for, the second the existing part of
        // it that stands in the way. The arguments are well formed, so the code is 1 and not 2.
        QTest::newRow("folder below a file")
            << QStringList { "-o", "plain-file/sub/page.png" } << 1
            << "velor-scan scan: cannot save into '.*/plain-file/sub': '.*/plain-file' is not a folder\n"
            << false;
        // Here the folder "new" would have to be made inside the locked one. The row after it
        // saves into the locked folder directly, which gives a different message.
        QTest::newRow("folder in a folder that is not writable")
            << QStringList { "-o", "locked/new/page.png" } << 1
            << "velor-scan scan: cannot create the folder '.*/locked/new': '.*/locked' is not writable\n"
            << true;
        QTest::newRow("folder that is not writable")
            << QStringList { "-o", "locked/page.png" } << 1
            << "velor-scan scan: cannot save into '.*/locked': the folder is not writable\n"
            << true;
    }

    void earlyFailures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        QFETCH(bool, needsPermissions);
        // Permission bits do not hold root back, so the rows that rely on them would fail for that
        // user, as in many containers.
        if (needsPermissions && ::geteuid() == 0)
            QSKIP("root may write into any folder");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A plain file and a folder without write permission, which must stay as they are.
        QFile plain(dir.filePath(QStringLiteral("plain-file")));
        // Opening the file for writing is enough to create it, and it stays empty.
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("locked")));
        // Reading and entering remain allowed, so contents() can still list the folder while
        // nothing can be created in it.
        QVERIFY(QFile::setPermissions(
            dir.filePath(QStringLiteral("locked")), QFile::ReadOwner | QFile::ExeOwner));
        // Taken after the setup, so it already holds "locked" and "plain-file", and only what the
        // tool adds or removes makes a difference.
        const QStringList before = contents(dir.path());

        const Run run = runIn(dir.path(), QStringList { "scan", "-d", "test:0" } + arguments);
        // Write permission comes back before the first check, because a failed check leaves the
        // function at once and the temporary folder could then not delete anything left inside
        // "locked".
        QFile::setPermissions(
            dir.filePath(QStringLiteral("locked")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!run.crashed);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.standardError));
        // The anchored pattern has to cover the whole text. A dot does not match a line break, so
        // an additional line of output fails the test unless the pattern spells it out.
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(error))
                     .match(run.standardError)
                     .hasMatch(),
            qPrintable(run.standardError));
        QCOMPARE(run.standardOutput, QString());
        QCOMPARE(contents(dir.path()), before);
    }

    // -o - writes the one page to standard output in the format --format names, and leaves no
    // file behind, neither where it runs nor in the temporary folder.
    void standardOutput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("start"); // how the bytes begin
        QTest::addColumn<QString>("imageFormat"); // for Qt to read the page back, or empty

        // The escape \x89 ends before the P, which is no hexadecimal digit, so the literal begins
        // with the single byte 0x89.
        QTest::newRow("png") << QStringList { "--format", "png" } << QByteArray("\x89PNG\r\n") << "png";
        // P5 opens a binary grey image and P6 a binary colour one, so the first two bytes tell
        // which kind of pnm was written.
        QTest::newRow("no --format: pnm") << QStringList {} << QByteArray("P5") << "pgm";
        QTest::newRow("jpeg, colour")
            << QStringList { "--mode", "Color", "--format=jpg" } << QByteArray("\xff\xd8\xff") << "jpg";
        QTest::newRow("pnm, grey") << QStringList { "--format", "pnm" } << QByteArray("P5") << "pgm";
        QTest::newRow("pnm, colour") << QStringList { "--mode", "Color", "--format", "pnm" }
                                     << QByteArray("P6") << "ppm";
        QTest::newRow("pdf of one page")
            << QStringList { "--format", "pdf", "--multipage" } << QByteArray("%PDF-") << QString();
        // The name of the format is accepted in capitals, and a single page needs no --multipage.
        QTest::newRow("pdf without --multipage")
            << QStringList { "--format", "PDF" } << QByteArray("%PDF-") << QString();
    }

    void standardOutput()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, start);
        QFETCH(QString, imageFormat);
        QTemporaryDir dir;
        QTemporaryDir temporary;
        // runIn() is not used because it decodes the output as UTF-8, which would damage image
        // bytes, and because this run needs an environment of its own.
        QProcess process;
        process.setWorkingDirectory(dir.path());
        QProcessEnvironment environment = toolEnvironment();
        // Points temporary files at a folder that starts empty, so that one left behind can be
        // found at the end.
        environment.insert(QStringLiteral("TMPDIR"), temporary.path());
        process.setProcessEnvironment(environment);
        process.start(tool(),
            QStringList { "scan", "-d", "test:0", "--resolution", "75" } + arguments
                + QStringList { "-o", "-" });
        QVERIFY(process.waitForFinished(60000));
        const QByteArray bytes = process.readAllStandardOutput();
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        // On a mismatch only the first 16 bytes are shown, as hexadecimal digits, since the output
        // is binary.
        QVERIFY2(bytes.startsWith(start), bytes.left(16).toHex().constData());
        if (!imageFormat.isEmpty()) {
            QImage page;
            // The format is named, so the bytes are read as that one. With 25.4 mm to the inch, 80
            // mm is 80 / 25.4 * 75 = 236.2 pixels and 100 mm is 295.3, which gives the 236 x 295
            // expected below.
            QVERIFY(page.loadFromData(bytes, imageFormat.toLatin1().constData()));
            // 80 x 100 mm at 75 dpi.
            QCOMPARE(page.size(), QSize(236, 295));
        } else {
            // pdfinfo reads a file, so the bytes are saved first. They go to a third folder
            // because the other two must still be empty at the end.
            QTemporaryDir readBack;
            QFile pdf(readBack.filePath(QStringLiteral("page.pdf")));
            QVERIFY(pdf.open(QIODevice::WriteOnly) && pdf.write(bytes) == bytes.size());
            pdf.close();
            const auto info = TestSupport::run(QStringLiteral("pdfinfo"), { pdf.fileName() });
            // The spaces are those of pdfinfo's own column layout, and the text has to match them
            // exactly.
            QVERIFY2(info.standardOutput.contains("Pages:           1"), info.standardOutput.constData());
        }
        QCOMPARE(contents(dir.path()), QStringList());
        QCOMPARE(contents(temporary.path()), QStringList());
    }

    // The processing of image files checks its output the same way before reading any.
    void processEarlyFailures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error"); // a pattern for the whole standard error output

        QTest::newRow("unknown format") << QStringList { "--format", "xyz", "-o", "new/page",
            "in.png" } << 2 << "velor-scan process: no writer knows the format 'xyz'; known formats: .*\n";
        QTest::newRow("folder without a file name") << QStringList { "-o", "new/", "in.png" } << 2
                                                    << "velor-scan process: -o 'new/' names a folder; .*\n";
        // The input doubles as the obstacle: in.png is a file, so no folder can exist below it.
        QTest::newRow("folder below a file") << QStringList { "-o", "in.png/sub/page.png",
            "in.png" } << 1 << "velor-scan process: cannot save into .*: '.*/in.png' is not a folder\n";
    }

    void processEarlyFailures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QImage page(40, 30, QImage::Format_RGB32);
        page.fill(Qt::white);
        // The input is a valid image, so a failure can only come from the output that was asked
        // for.
        QVERIFY(page.save(dir.filePath(QStringLiteral("in.png"))));
        const Run run = runIn(dir.path(), QStringList { "process" } + arguments);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.standardError));
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(error))
                     .match(run.standardError)
                     .hasMatch(),
            qPrintable(run.standardError));
        // The input has to be the only entry left, which also shows that "new" was not created.
        QCOMPARE(contents(dir.path()), QStringList { "in.png" });
    }

    // A value the device rounds within its range is reported as the value used.
    void roundedValueReported_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("line");

        // The note goes to standard error and the setting to standard output, and the run still
        // succeeds: 150.5 is replaced by 151 and not refused.
        QTest::newRow("resolution between steps")
            << QStringList { "--resolution", "150.5" }
            << "velor-scan: --resolution 150.5: the device uses 151 dpi\n"
            << "  resolution: 151 .*";
        QTest::newRow("exact value, no note")
            << QStringList { "--resolution", "150" } << QString() << "  resolution: 150 .*";
        // -q drops the note but not the listing, which is the result the command was asked for.
        QTest::newRow("quiet") << QStringList { "-q", "--resolution", "150.5" } << QString()
                               << "  resolution: 151 .*";
    }

    void roundedValueReported()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        QFETCH(QString, line);
        QTemporaryDir dir;
        const Run run = runIn(dir.path(), QStringList { "options", "-d", "test:0" } + arguments);
        QCOMPARE(run.exitCode, 0);
        // Compared in full, so a row with an empty string also demands that nothing else is
        // reported.
        QCOMPARE(run.standardError, error);
        QVERIFY2(matchesLine(run.standardOutput, line), qPrintable(run.standardOutput));
    }

    // -q prints nothing but errors, -v adds the library's device debug output, and a pipe
    // gets progress lines but never the bar, which redraws its line with a carriage return.
    void verbosity_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("output"); // a pattern for the whole standard output
        QTest::addColumn<QString>("error"); // a pattern for the whole standard error output

        // The path of the saved file goes to standard output and the progress to standard error,
        // so a script can read the path alone.
        QTest::newRow("scan") << QStringList { "scan", "-d", "test:0", "-o", "page.png" } << ".*/page\\.png\n"
                              << "page 1: scanning\npage 1: \\d+ bytes\n";
        // An empty pattern is anchored as well, so it matches only a stream without a single byte.
        QTest::newRow("scan -q") << QStringList { "scan", "-q", "-d", "test:0", "-o", "page.png" }
                                 << QString() << QString();
        QTest::newRow("scan --quiet, feeder") << QStringList { "scan", "--quiet", "-d", "test:0", "--source",
            "Automatic Document Feeder", "--pages", "2", "-o", "page.png" }
                                              << QString() << QString();
        // The device supplies a white page and --skip-blank drops it, so the run succeeds without
        // a file and, being quiet, without a word about it.
        QTest::newRow("scan -q, blank page") << QStringList { "scan", "-q", "-d", "test:0", "--set",
            "test-picture=Solid white", "--skip-blank", "-o", "page.png" }
                                             << QString() << QString();
        // process: a blank input is reported and left out, the other saved and named.
        const QStringList process
            = { "process", "--skip-blank", "white.png", "printed.png", "-o", "page.png" };
        // printed.png is the second input but is saved as page_1.png, so the blank page before it
        // does not use up a number.
        QTest::newRow("process")
            << process << ".*/page_1\\.png\n"
            << "velor-scan process: 'white.png' is blank \\(dark ratio 0\\.0000\\), not saved\n";
        QTest::newRow("process -q") << QStringList { "process", "-q", "--skip-blank", "white.png",
            "printed.png", "-o", "page.png" }
                                    << QString() << QString();
        // Leaving out all inputs as blank is no error: the exit code is still 0.
        QTest::newRow("process -q, every input blank")
            << QStringList { "process", "-q", "--skip-blank", "white.png", "-o", "page.png" } << QString()
            << QString();
        QTest::newRow("options") << QStringList { "options", "-d", "test:0" } << "device test:0: .*"
                                 << QString();
        // The debug line may have others before and after it. They are spelled as repeated whole
        // lines because a dot does not cross a line break in this column. The device's address
        // changes from run to run, so only its form is given.
        QTest::newRow("options -v")
            << QStringList { "options", "-v", "-d", "test:0" } << "device test:0: .*"
            << "(.*\\n)*velor-scan\\.core\\.device: Device\\(0x[0-9a-f]+\\): device is open\\n(.*\\n)*";
    }

    void verbosity()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, output);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const bool process = arguments.first() == QStringLiteral("process");
        if (process) {
            // Its inputs: a white page and one a third printed.
            QImage page(120, 90, QImage::Format_Grayscale8);
            page.fill(Qt::white);
            QVERIFY(page.save(dir.filePath("white.png")));
            // 90 / 3 gives the 30 upper rows. In this format a pixel is one byte, so width() bytes
            // of 0 make a row black.
            for (int y = 0; y < page.height() / 3; ++y)
                std::fill_n(page.scanLine(y), page.width(), uchar(0));
            QVERIFY(page.save(dir.filePath("printed.png")));
        }
        const Run run = runIn(dir.path(), arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.standardError));
        // Only the standard output is matched this way, because the options command prints many
        // lines and its pattern describes just the beginning. On standard error an unexpected line
        // still fails.
        const QRegularExpression::PatternOptions options = QRegularExpression::DotMatchesEverythingOption;
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(output), options)
                     .match(run.standardOutput)
                     .hasMatch(),
            qPrintable(run.standardOutput));
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(error))
                     .match(run.standardError)
                     .hasMatch(),
            qPrintable(run.standardError));
        // The output is a pipe here, so a progress bar would show itself by this character.
        QVERIFY(!run.standardError.contains(QLatin1Char('\r')));
        // A blank page is not saved.
        if (arguments.first() == QStringLiteral("scan"))
            QCOMPARE(contents(dir.path()).isEmpty(), arguments.contains(QStringLiteral("--skip-blank")));
        // A page file is expected exactly when printed.png is among the inputs. The filter leaves
        // the two inputs out, as neither name begins with "page".
        if (process)
            QCOMPARE(QDir(dir.path()).entryList({ "page*" }, QDir::Files).isEmpty(),
                !arguments.contains(QStringLiteral("printed.png")));
    }

private:
    // A member, so that the folder lasts as long as the test object and is deleted with it, after
    // the last run.
    QTemporaryDir m_home;
};

// Starts the tests without a GUI application, so no display is needed. QImage works without one.
QTEST_GUILESS_MAIN(CliCommandLineTest)
#include "tst_clicommandline.moc"
