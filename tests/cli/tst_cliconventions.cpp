// SPDX-License-Identifier: LGPL-2.1-or-later
// velor-scan's command line as people type it: one document for a format of many pages, the
// suffix of -o, short options combined, --, numbers with units, the common names of sources,
// and suggestions for what was mistyped. Each row gives the arguments and the exit code,
// messages and files they must give.
#include "faultbackend.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Images every row finds in its folder: a colour and a grey page, and one whose name starts
// with a dash.
const QStringList fixtures = { "colour.png", "grey.png", "-dash.png" };

// The suffix of each name picks the file format. The colour page is saved twice, the second time
// under a name that starts with a dash, and one failed save makes the result false.
bool writeFixtures(const QString& folder)
{
    // The pixel formats matter to the pnm rows: the colour page has to come out as .ppm and the
    // grey one as .pgm.
    QImage colour(60, 40, QImage::Format_RGB32);
    colour.fill(QColor(200, 40, 40));
    QImage grey(60, 40, QImage::Format_Grayscale8);
    grey.fill(128);
    return colour.save(folder + "/colour.png") && grey.save(folder + "/grey.png")
        && colour.save(folder + "/-dash.png");
}

// The files a run left, relative to its folder, without the fixtures.
QStringList newFiles(const QString& folder)
{
    // Subfolders and hidden files are searched too, so a temporary file that a run leaves behind
    // shows up as a difference.
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // The path stays relative to the folder: a colour.png inside a subfolder becomes
        // "sub/colour.png" and counts as new.
        const QString name = QDir(folder).relativeFilePath(it.next());
        if (!fixtures.contains(name))
            found.append(name);
    }
    // QDirIterator promises no order, and the caller compares this list with a sorted one.
    found.sort();
    return found;
}

// How many pages a document holds, read by the format's own Debian tool; -1 if unknown.
int pageCount(const QString& path)
{
    // Lower case lets e.TIF and f.PDF go to the same tools as their lower-case forms.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == "pdf") {
        const auto info = TestSupport::run("pdfinfo", { path });
        // pdfinfo prints one field per line. The multiline option lets ^ and $ stand at each
        // line's ends, so "Pages:   3" is found among the others and gives 3.
        const QRegularExpressionMatch match
            = QRegularExpression("^Pages: +(\\d+)$", QRegularExpression::MultilineOption)
                  .match(QString::fromUtf8(info.standardOutput));
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    }
    if (suffix == "tif" || suffix == "tiff") {
        const auto info = TestSupport::run("tiffinfo", { path });
        // tiffinfo prints this heading once for each image directory, and a page is one directory,
        // so the headings are counted.
        return QString::fromUtf8(info.standardOutput).count("TIFF Directory at offset");
    }
    if (suffix == "djv" || suffix == "djvu") {
        // The djvused command "n" prints the bare number of pages; trimmed() takes off the line
        // end before the conversion.
        const auto info = TestSupport::run("djvused", { "-e", "n", path });
        bool ok = false;
        const int pages = QString::fromUtf8(info.standardOutput).trimmed().toInt(&ok);
        return ok ? pages : -1;
    }
    // Image formats end here, so a row must not put "=N" behind a name such as x.png.
    return -1;
}

// This is a single list element, so the blanks in the source's name need no quoting.
const QString feeder = "--source=Automatic Document Feeder";

} // namespace

// Most cases are rows of commandLines_data(), which commandLines() runs one at a time, each in a
// fresh folder holding the fixtures; it then compares exit code, messages and the files left over.
// formats() takes its list of formats from the tool itself, and sourceWords() uses a scripted
// device for sources the test device lacks. The runs that read or write files go through runIn(),
// which changes the working directory of the whole process for a while.
class CliConventionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once before the other slots, and a failure here stops them all. The
    // environment set here is that of the test process, so it holds for all later rows.
    void initTestCase()
    {
        // A tool that was not built is reported once, with its path, instead of as a failure of
        // every row.
        QVERIFY2(QFile::exists(TestSupport::toolProgram()), qPrintable(TestSupport::toolProgram()));
        QVERIFY(m_home.isValid());
        // Each variable gets a folder of its own name inside m_home, which keeps cache,
        // configuration and data apart from those of the person running the tests.
        for (const char* name : { "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME" })
            qputenv(name, QFile::encodeName(m_home.filePath(QString::fromLatin1(name))));
        // A value from the caller's shell must not influence the rows.
        qunsetenv("VELOR_SCAN_DEVICE");
    }

    // Each row streams its values in the order of the addColumn() calls, and their types must
    // agree with the columns and with the QFETCH lines of commandLines().
    void commandLines_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // In these rows 0 is success, 1 a device that does not exist, and 2 a command line or
        // value that was refused.
        QTest::addColumn<int>("exitCode");
        // An empty pattern matches anything; the scan rows without -q use it, so what they print
        // to standard error is left open.
        QTest::addColumn<QString>("error"); // a pattern standard error must match, "^$" for nothing
        QTest::addColumn<QString>("output"); // a pattern standard output must match, or empty
        // The list must be complete, since a file it does not name fails the row. Without "=N"
        // only the name is checked.
        QTest::addColumn<QStringList>("files"); // what is left, "NAME=N" a document of N pages

        // Rows append to this list, so an option may occur twice. The rows with 5000dpi and test:9
        // rely on the later value replacing the one given here.
        const QStringList scan = { "scan", "-d", "test:0", "--resolution", "50" };
        // This is a piece of a regular expression and ends in "$", so it has to be the last part
        // of a pattern.
        const QString scanHelp = "; 'velor-scan scan --help' lists the options\n$";

        // One document when the format holds many pages.
        QTest::newRow("pdf of three pages")
            << scan + QStringList { feeder, "--pages", "3", "-o", "out.pdf" } << 0 << ""
            << "/out\\.pdf\n$" << QStringList { "out.pdf=3" };
        // The added suffix is the word given to --format: tiff makes b.tiff here, while TIF makes
        // t.tif further down.
        QTest::newRow("tiff of two pages, suffix added")
            << scan + QStringList { feeder, "--pages=2", "--format", "tiff", "-o", "b" } << 0 << ""
            << "" << QStringList { "b.tiff=2" };
        QTest::newRow("djvu of two pages")
            << scan + QStringList { feeder, "--pages", "2", "-o", "d.djvu" } << 0 << ""
            << "" << QStringList { "d.djvu=2" };
        // With --pages 0 the feeder decides when to stop; the test device's feeder hands out ten
        // pages before it is empty.
        QTest::newRow("the feeder until empty, one document")
            << scan + QStringList { feeder, "--pages", "0", "-o", "all.pdf" } << 0 << ""
            << "" << QStringList { "all.pdf=10" };
        // The number goes between the base name and the suffix: p.pdf becomes p_1.pdf and p_2.pdf.
        QTest::newRow("--per-page") << scan
                + QStringList { feeder, "--pages", "2", "--per-page", "-o", "p.pdf" }
                                    << 0 << ""
                                    << "" << QStringList { "p_1.pdf=1", "p_2.pdf=1" };
        // With a single page no number is added, so the name stays one.pdf and not one_1.pdf.
        QTest::newRow("--per-page, one page: the name as given")
            << scan + QStringList { "--per-page", "-o", "one.pdf" } << 0 << ""
            << "" << QStringList { "one.pdf=1" };
        // The option asks for what is already the default for pdf, so the result is the same as
        // without it.
        QTest::newRow("--multipage still accepted")
            << scan + QStringList { feeder, "--pages", "2", "--multipage", "-o", "m.pdf" } << 0 << ""
            << "" << QStringList { "m.pdf=2" };
        // A png holds one image, so two pages need two numbered files even without --per-page.
        QTest::newRow("pages of an image format stay files")
            << scan + QStringList { feeder, "--pages", "2", "-o", "i.png" } << 0 << ""
            << "" << QStringList { "i_1.png", "i_2.png" };
        // The empty file list shows that the contradiction is found before anything is written.
        QTest::newRow("--per-page with --multipage")
            << scan + QStringList { "--per-page", "--multipage", "-o", "x.pdf" } << 2
            << "^velor-scan scan: --per-page and --multipage contradict each other" + scanHelp << ""
            << QStringList();
        // Unlike scan, process is expected to leave standard error empty on success even without
        // -q.
        QTest::newRow("process: two inputs, one document")
            << QStringList { "process", "-o", "both.pdf", "colour.png", "grey.png" } << 0 << "^$"
            << "" << QStringList { "both.pdf=2" };
        // Here the numbers count the inputs, in place of scanned pages.
        QTest::newRow("process --per-page")
            << QStringList { "process", "--per-page", "-o", "each.pdf", "colour.png", "grey.png" } << 0
            << "^$"
            << "" << QStringList { "each_1.pdf=1", "each_2.pdf=1" };

        // The suffix of -o is kept when it names the format; an added one is lower-case.
        QTest::newRow("--format tiff -o b.tif")
            << scan + QStringList { "--format", "tiff", "-o", "b.tif" } << 0 << ""
            << "" << QStringList { "b.tif=1" };
        QTest::newRow("--format jpeg -o c.jpg")
            << scan + QStringList { "--format", "jpeg", "-o", "c.jpg" } << 0 << ""
            << "" << QStringList { "c.jpg" };
        // jpg and jpeg mean the same format, so either suffix satisfies either word and c.jpeg
        // does not turn into c.jpeg.jpg.
        QTest::newRow("--format jpg -o c.jpeg")
            << scan + QStringList { "--format", "jpg", "-o", "c.jpeg" } << 0 << ""
            << "" << QStringList { "c.jpeg" };
        QTest::newRow("--format djvu -o d.djv")
            << scan + QStringList { "--format", "djvu", "-o", "d.djv" } << 0 << ""
            << "" << QStringList { "d.djv=1" };
        // The comparison with the format ignores case, but the name is written as typed: e.TIF,
        // not e.tif or e.TIF.tiff.
        QTest::newRow("upper-case suffix kept")
            << scan + QStringList { "--format", "tiff", "-o", "e.TIF" } << 0 << ""
            << "" << QStringList { "e.TIF=1" };
        // Without --format the suffix alone selects the format, again in any case.
        QTest::newRow("upper-case suffix alone") << scan + QStringList { "-o", "f.PDF" } << 0 << ""
                                                 << "" << QStringList { "f.PDF=1" };
        QTest::newRow("--format PDF adds .pdf")
            << scan + QStringList { "--format", "PDF", "-o", "up" } << 0 << ""
            << "" << QStringList { "up.pdf=1" };
        QTest::newRow("--format TIF adds .tif")
            << scan + QStringList { "--format", "TIF", "-o", "t" } << 0 << ""
            << "" << QStringList { "t.tif=1" };
        // --format wins over the suffix. As .pdf does not name a png, it is treated as part of the
        // base name and .png is added behind it.
        QTest::newRow("a suffix of another format stays in the name")
            << scan + QStringList { "--format", "png", "-o", "scan.pdf" } << 0 << ""
            << "" << QStringList { "scan.pdf.png" };

        // Every format --help lists, pnm included (the other image formats: formats()).
        QTest::newRow("process -o x.pnm, colour")
            << QStringList { "process", "-o", "x.pnm", "colour.png" } << 0 << "^$"
            << "/x\\.ppm\n$" << QStringList { "x.ppm" };
        // The suffix written for pnm follows the content: .pgm for this grey page, .ppm for the
        // colour page in the row before.
        QTest::newRow("process --format pnm, grey")
            << QStringList { "process", "--format", "pnm", "-o", "y", "grey.png" } << 0 << "^$"
            << "" << QStringList { "y.pgm" };
        // No --mode is given, and the test device then delivers a grey page, hence .pgm.
        QTest::newRow("scan -o x.pnm") << scan + QStringList { "-o", "x.pnm" } << 0 << ""
                                       << "" << QStringList { "x.pgm" };

        // -- ends the options; short options combine; -q and -v contradict each other.
        QTest::newRow("-- before an input named like an option")
            << QStringList { "process", "-o", "out.png", "--", "-dash.png" } << 0 << "^$"
            << "" << QStringList { "out.png" };
        // Behind -- the word --pages is a plain argument, and scan takes none, so it is refused
        // instead of being read as an option lacking its value.
        QTest::newRow("-- makes an option an argument")
            << scan + QStringList { "-o", "x.png", "--", "--pages" } << 2
            << "^velor-scan scan: unexpected argument '--pages'" + scanHelp << "" << QStringList();
        // In a cluster the first option that takes a value uses up the rest of the word: -qdtest:0
        // is -q and -d with "test:0". The -q also keeps the file name off standard output, where
        // the first row expects it.
        QTest::newRow("-qdDEVICE -oFILE") << QStringList { "scan", "-qdtest:0", "-ox.png" } << 0 << "^$"
                                          << "^$" << QStringList { "x.png" };
        // When the option that takes a value is the last of its cluster, the value is the next
        // argument.
        QTest::newRow("-qo FILE") << QStringList { "scan", "-d", "test:0", "-qo", "x.png" } << 0 << "^$"
                                  << "^$" << QStringList { "x.png" };
        // The device name comes first on its line and a tab ends it; the pattern looks at the
        // first line only.
        QTest::newRow("-Lq") << QStringList { "-Lq" } << 0 << "^$"
                             << "^test:0\t" << QStringList();
        QTest::newRow("-L --json") << QStringList { "-L", "--json" } << 0 << "^$"
                                   << "\"name\": \"test:0\"" << QStringList();
        QTest::newRow("-qv") << scan + QStringList { "-qv", "-o", "x.png" } << 2
                             << "^velor-scan scan: -q and -v contradict each other" + scanHelp << ""
                             << QStringList();
        // The contradiction is found however far apart the two options stand and whichever comes
        // first.
        QTest::newRow("-v ... -q") << scan + QStringList { "-v", "-o", "x.png", "-q" } << 2
                                   << "^velor-scan scan: -q and -v contradict each other" + scanHelp << ""
                                   << QStringList();
        // The message uses the short names even when the long ones were typed.
        QTest::newRow("--quiet --verbose")
            << QStringList { "options", "--quiet", "--verbose" } << 2
            << "^velor-scan options: -q and -v contradict each other; 'velor-scan options --help' lists the "
               "options\n$"
            << "" << QStringList();
        // Help that was asked for is printed to standard output despite -q, with exit code 0.
        QTest::newRow("-qh prints the help") << QStringList { "scan", "-qh" } << 0 << "^$"
                                             << "^usage: velor-scan scan " << QStringList();
        QTest::newRow("a value option inside a cluster takes the rest")
            << QStringList { "options", "-dtest:1" } << 0 << "^$"
            << "^device test:1: " << QStringList();

        // Numbers with a unit; a range shown by its bounds; each list once.
        const QStringList options = { "options", "-d", "test:0" };
        // The options command shows the settings that would result and leaves no file. The blank
        // after a value in these patterns ends the number, so 300 cannot match 3000.
        QTest::newRow("--resolution 300dpi")
            << options + QStringList { "--resolution", "300dpi" } << 0 << "^$"
            << "\n  resolution: 300  offered: 1 to 1200 dpi " << QStringList();
        // The unit may be in capitals and set off by a blank, as long as it is all one argument.
        QTest::newRow("--resolution '150 DPI'")
            << options + QStringList { "--resolution=150 DPI" } << 0 << "^$"
            << "\n  resolution: 150 " << QStringList();
        QTest::newRow("--depth 16bits") << options + QStringList { "--depth", "16bits" } << 0 << "^$"
                                        << "\n  depth: 16 " << QStringList();
        // A missing offset is shown as +0+0. The plus signs are escaped because they are
        // quantifiers in a pattern.
        QTest::newRow("--area 100x50mm") << options + QStringList { "--area", "100x50mm" } << 0 << "^$"
                                         << "\n  area: 100x50\\+0\\+0 mm " << QStringList();
        // The unit behind the size holds for the offset too: 10x5cm+1+2 is 100 x 50 mm at 10 and
        // 20 mm.
        QTest::newRow("--area in cm with an offset")
            << options + QStringList { "--area", "10x5cm+1+2" } << 0 << "^$"
            << "\n  area: 100x50\\+10\\+20 mm " << QStringList();
        QTest::newRow("--area in inches")
            << options + QStringList { "--area", "2x1in" } << 0 << "^$"
            << "\n  area: 51x25\\+0\\+0 mm " /* 50.8 x 25.4 on a 1 mm step */ << QStringList();
        // The settings are listed by option number, not in the order given, so resolution (#7)
        // precedes tl-x (#24). The group (.*\n)* skips the lines between them, as a dot does not
        // match a line end. The numbers depend on the test device's list of options.
        QTest::newRow("--set with the option's unit")
            << options + QStringList { "--set", "tl-x=5mm", "--set", "resolution=75dpi" } << 0 << "^$"
            << "\n#7  resolution  .*value=75\n(.*\n)*#24  tl-x  .*value=5\n"
            << QStringList();
        // tl-x is measured in mm, so a dpi value is refused rather than stripped of its unit.
        QTest::newRow("--set with another unit") << options + QStringList { "--set", "tl-x=5dpi" } << 2
                                                 << "^velor-scan options: option 'tl-x' refused value '5dpi'"
                                                 << "" << QStringList();
        // The message repeats the number without its unit, followed by the range in the device's
        // unit.
        QTest::newRow("--resolution with a unit beyond the range")
            << scan + QStringList { "--resolution", "5000dpi", "-o", "x.png" } << 2
            << "^velor-scan scan: --resolution 5000 is outside the range the device allows: 1 to 1200 dpi\n$"
            << "" << QStringList();
        // The middle of the message is left open with ".*"; its end must be the two bounds and
        // nothing more.
        QTest::newRow("a refused resolution names the range, not its values")
            << options + QStringList { "--resolution", "fine" } << 2
            << "^velor-scan options: --resolution 'fine' is not accepted: .*; offered values: 1 to 1200 "
               "dpi\n$"
            << "" << QStringList();
        // [^,]* allows no comma ahead of the bracket, so a second list of modes earlier in the
        // message would fail the row.
        QTest::newRow("a refused mode lists the modes once")
            << options + QStringList { "--mode", "Sepia" } << 2
            << "^velor-scan options: --mode 'Sepia' is not accepted: [^,]*\\(Gray, Color\\)\n$"
            << "" << QStringList();

        // The common words for the sources, in any case.
        for (const QString& word : QStringList { "adf", "ADF", "feeder", "Feeder" })
            QTest::newRow(qPrintable("--source " + word))
                << options + QStringList { "--source", word } << 0 << "^$"
                << "\n  source: Automatic Document Feeder " << QStringList();
        QTest::newRow("--source flatbed") << options + QStringList { "--source", "flatbed" } << 0 << "^$"
                                          << "\n  source: Flatbed " << QStringList();
        // The test device has no source with this word, so the message names the two it has.
        // sourceWords() covers a device where duplex does match.
        QTest::newRow("--source duplex without one")
            << options + QStringList { "--source", "duplex" } << 2
            << "^velor-scan options: --source 'duplex' is not accepted: [^,]*\\(Flatbed, Automatic Document "
               "Feeder\\)\n$"
            << "" << QStringList();

        // What was mistyped: the devices that exist, the nearest command or option.
        QTest::newRow("unknown device") << QStringList { "options", "-d", "nosuch:0" } << 1
                                        << "^velor-scan options: no device 'nosuch:0'; the devices are: "
                                           "test:0, test:1, velorfault:default\n$"
                                        << "^$" << QStringList();
        // The pattern stops after the first device, as the row before this one already checks the
        // complete list.
        QTest::newRow("unknown device of a known backend")
            << scan + QStringList { "-d", "test:9", "-o", "x.png" } << 1
            << "^velor-scan scan: no device 'test:9'; the devices are: test:0, "
            << "^$" << QStringList();
        QTest::newRow("misspelt command") << QStringList { "scna" } << 2
                                          << "^velor-scan: unknown command 'scna' \\(did you mean "
                                             "'scan'\\?\\); 'velor-scan --help' lists the "
                                             "commands\n$"
                                          << "^$" << QStringList();
        QTest::newRow("misspelt devices")
            << QStringList { "devcies" } << 2
            << "^velor-scan: unknown command 'devcies' \\(did you mean 'devices'\\?\\)"
            << "^$" << QStringList();
        // Only the unknown option is reported; the 75 behind it draws no message of its own.
        QTest::newRow("misspelt option")
            << scan + QStringList { "--resolutoin", "75", "-o", "x.png" } << 2
            << "^velor-scan scan: unknown option '--resolutoin' \\(did you mean '--resolution'\\?\\)"
                + scanHelp
            << "^$" << QStringList();
        // The value is cut off at the equals sign before the name is looked up and quoted, so the
        // message says '--page' and not '--page=2'.
        QTest::newRow("misspelt option with a value")
            << scan + QStringList { "--page=2", "-o", "x.png" } << 2
            << "^velor-scan scan: unknown option '--page' \\(did you mean '--pages'\\?\\)" + scanHelp << "^$"
            << QStringList();
        // The beginning of an option is enough for a suggestion, even with the four letters of
        // "page" missing. It is still refused, not taken as an abbreviation.
        QTest::newRow("the start of an option")
            << scan + QStringList { "--multi", "-o", "x.pdf" } << 2
            << "^velor-scan scan: unknown option '--multi' \\(did you mean '--multipage'\\?\\)" + scanHelp
            << "^$" << QStringList();
        // The help hint follows the quoted name directly in this pattern, so any suggestion
        // between them would fail the row.
        QTest::newRow("nothing near")
            << scan + QStringList { "--colour", "-o", "x.png" } << 2
            << "^velor-scan scan: unknown option '--colour'" + scanHelp << "^$" << QStringList();
        // scan suggests --pages for the same word, but the options command has no such option and
        // must not offer it.
        QTest::newRow("another command's option is not suggested")
            << QStringList { "options", "--page", "2" } << 2
            << "^velor-scan options: unknown option '--page'; 'velor-scan options --help' lists the "
               "options\n$"
            << "^$" << QStringList();
        // The names of the device's own options, given through --set, are compared in the same
        // way, but without the hint to --help.
        QTest::newRow("misspelt device option")
            << options + QStringList { "--set", "resolutoin=75" } << 2
            << "^velor-scan options: unknown option 'resolutoin' \\(did you mean 'resolution'\\?\\)\n$"
            << "^$" << QStringList();

        // Forms that keep working.
        QTest::newRow("--name=VALUE and -oFILE")
            << QStringList { "scan", "--device=test:0", "--resolution=50", "-opage.png" } << 0 << ""
            << "" << QStringList { "page.png" };
        // The -2 follows an option that takes a value, so it is read as a number and not as a
        // short option. It reaches the file name with its sign: n_-2.png.
        QTest::newRow("a negative value after its option") << scan
                + QStringList { "--per-page", "--first-number", "-2", "--pages", "1", "--number-step", "1",
                      "-o", "n.png" } << 0 << ""
                                                           << "" << QStringList { "n_-2.png" };
        // The image goes to standard output and no file named "-" is left. A PNG begins with the
        // byte 0x89, which is not valid UTF-8 and is decoded as U+FFFD, hence the pattern.
        QTest::newRow("-o - is a file name, not an option")
            << scan + QStringList { "-q", "--format", "png", "-o", "-" } << 0 << "^$"
            << "^\\x{fffd}PNG" << QStringList();
    }

    // Runs once for each row. The checks go from the process itself to its messages, then to the
    // names of the files and last to their pages, so the first failure is the most basic one.
    void commandLines()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        QFETCH(QString, output);
        QFETCH(QStringList, files);

        // A folder for each row keeps the files of one row out of the list of the next; it is
        // removed when the function returns.
        QTemporaryDir dir;
        QVERIFY(dir.isValid() && writeFixtures(dir.path()));
        const auto run = runIn(dir.path(), arguments);
        // After a crash or a timeout the exit code says nothing, so this is checked first.
        QVERIFY(!run.crashed && !run.timedOut);
        const QString standardError = QString::fromUtf8(run.standardError);
        const QString standardOutput = QString::fromUtf8(run.standardOutput);
        // A wrong exit code is reported with what the tool wrote to standard error, which usually
        // holds the reason.
        QVERIFY2(run.exitCode == exitCode, qPrintable(standardError));
        // match() searches the whole text, so only patterns that carry ^ or $ are tied to its
        // start or end.
        QVERIFY2(QRegularExpression(error).match(standardError).hasMatch(), qPrintable(standardError));
        if (!output.isEmpty())
            QVERIFY2(QRegularExpression(output).match(standardOutput).hasMatch(), qPrintable(standardOutput));
        // The part before "=" is the name: "b.tiff=2" gives b.tiff.
        QStringList names;
        for (const QString& file : qAsConst(files))
            names.append(file.section('=', 0, 0));
        names.sort();
        // Both lists are sorted and compared whole, so a missing file and a surplus one both fail.
        QCOMPARE(newFiles(dir.path()), names);
        // Pages are counted only after the names agreed, so the files opened here exist. For
        // "b.tiff=2" the count must be 2.
        for (const QString& file : qAsConst(files)) {
            if (file.contains('='))
                QCOMPARE(pageCount(dir.filePath(file.section('=', 0, 0))), file.section('=', 1).toInt());
        }
    }

    // process and scan accept every format the tool names as known, each written under its
    // own suffix and readable again.
    void formats()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid() && writeFixtures(dir.path()));
        // A format that does not exist makes the tool list those it knows, so a format added to
        // the tool is tested here without a change to this function.
        const auto refused = runIn(dir.path(), { "process", "--format", "nosuch", "-o", "x", "colour.png" });
        const QRegularExpressionMatch match
            = QRegularExpression("known formats: (.*)\n").match(QString::fromUtf8(refused.standardError));
        QVERIFY2(match.hasMatch(), refused.standardError.constData());
        const QStringList known = match.captured(1).split(", ");
        // The loop below tests only what was listed, so a format that dropped out of the list
        // would go unnoticed without this check.
        for (const QString& format : QStringList { "pdf", "tiff", "djvu", "pnm", "png", "jpeg" })
            QVERIFY2(known.contains(format), qPrintable(match.captured(1)));
        for (const QString& format : known) {
            const auto run = runIn(dir.path(), { "process", "--format", format, "-o", "page", "colour.png" });
            QVERIFY2(run.exitCode == 0, qPrintable(format + ": " + QString::fromUtf8(run.standardError)));
            // pnm is the one exception to the rule that the suffix is the format's name: the
            // colour page is written as .ppm.
            const QString expected = format == "pnm" ? "page.ppm" : "page." + format;
            QVERIFY2(QFile::exists(dir.filePath(expected)), qPrintable(expected));
            // The file is removed so that it cannot satisfy a later round, as page.ppm from pnm
            // would if ppm were listed as well.
            QFile::remove(dir.filePath(expected));
        }
        // The scan command takes pnm as well; its grey page ends up as s.pgm.
        const auto scanned
            = runIn(dir.path(), { "scan", "-d", "test:0", "--resolution", "50", "-o", "s.pnm" });
        QVERIFY2(scanned.exitCode == 0, scanned.standardError.constData());
        QVERIFY(QFile::exists(dir.filePath("s.pgm")));
    }

    // A device whose sources share a word: a word that matches one of them selects it, one
    // that matches several names them and is refused.
    void sourceWords_data()
    {
        // The word is given to --source as it stands. What is expected depends on the exit code:
        // with 0 the start of a line on standard output, otherwise all of standard error.
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("expected"); // the source line, or the whole error

        QTest::newRow("duplex") << "duplex" << 0 << "  source: ADF Duplex ";
        // The device calls it "Flatbed", so the match ignores case.
        QTest::newRow("Flatbed") << "FLATBED" << 0 << "  source: Flatbed ";
        QTest::newRow("a full name in another case") << "adf back" << 0 << "  source: ADF Back ";
        // "ADF Duplex" contains the word too, yet the message is expected to name only the front
        // and back sources. The tool must refuse here rather than take the first match.
        QTest::newRow("adf matches two") << "adf" << 2
                                         << "velor-scan options: --source 'adf' matches several sources: ADF "
                                            "Front, ADF Back; give one of them\n";
    }

    void sourceWords()
    {
        QFETCH(QString, word);
        QFETCH(int, exitCode);
        QFETCH(QString, expected);
        // The script gives the device a single string option with four allowed values; names that
        // contain a blank are quoted. The object is set up before the run, which opens the device
        // by its deviceName().
        TestSupport::FaultBackend backend("option source type STRING ; size 32 ; value Flatbed ; constraint "
                                          "strings Flatbed \"ADF Front\" \"ADF Back\" \"ADF Duplex\"\n");
        // No file is read or written, so this run does not need a folder of its own and goes past
        // runIn().
        const auto run = TestSupport::run(TestSupport::toolProgram(),
            { "options", "-d", backend.deviceName(), "--source", word }, 60000,
            TestSupport::toolEnvironment());
        QCOMPARE(run.exitCode, exitCode);
        // The line end put in front makes sure that the text starts a line; an error has to agree
        // to the last character.
        if (exitCode == 0)
            QVERIFY2(QString::fromUtf8(run.standardOutput).contains("\n" + expected),
                run.standardOutput.constData());
        else
            QCOMPARE(QString::fromUtf8(run.standardError), expected);
    }

private:
    // The path of the folder is not passed to the tool: a name such as "out.pdf" in a row is
    // resolved against the working directory.
    static TestSupport::ProcessResult runIn(const QString& folder, const QStringList& arguments)
    {
        // The tool runs in the folder, so that relative names land there.
        const QString current = QDir::currentPath();
        // This changes the directory of the whole test process, so two calls must not overlap.
        QDir::setCurrent(folder);
        auto result
            = TestSupport::run(TestSupport::toolProgram(), arguments, 120000, TestSupport::toolEnvironment());
        // The old directory is restored before returning, because the callers' temporary folders
        // are deleted afterwards and must not be the current one by then.
        QDir::setCurrent(current);
        return result;
    }

    // It lives as long as the test object, since the XDG variables point into it until the last
    // row.
    QTemporaryDir m_home;
};

// The main function creates a QCoreApplication, so no display is needed; QImage works without one.
// The .moc file is included below because the class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(CliConventionsTest)
#include "tst_cliconventions.moc"
