// SPDX-License-Identifier: LGPL-2.1-or-later
// The manual pages and the shell completions against the programs they describe: every option
// a --help prints is in the manual page and every option of the page is in a --help, the pages
// format without a warning, and bash and zsh complete commands, options, formats and the
// devices of the kept device list.
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString docsDir() { return TestSupport::sourceDir() + "/../docs"; }
QString completionsDir() { return TestSupport::sourceDir() + "/../data/completions"; }
QString guiProgram() { return TestSupport::binaryDir() + "/bin/velor-scan-gui"; }

// The long options named at the start of the option lines of a --help ("  -d, --device ...").
QSet<QString> helpOptions(const QString& help)
{
    QSet<QString> options;
    const QRegularExpression line(R"(^  (?:-\w, )?(--[a-z][a-z0-9-]*))", QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(help); it.hasNext();)
        options.insert(it.next().captured(1));
    return options;
}

// The long options of a manual page's tagged paragraphs: the line after each .TP.
QSet<QString> manualOptions(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    QSet<QString> options;
    const QRegularExpression option("(?:^|[\\s\"])(--[a-z][a-z0-9-]*)");
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (lines.at(i) != ".TP")
            continue;
        QString tag = lines.at(i + 1);
        tag.replace("\\-", "-").remove(QRegularExpression(R"(\\f[BIRP])"));
        for (auto it = option.globalMatch(tag); it.hasNext();)
            options.insert(it.next().captured(1));
    }
    return options;
}

// The commands the manual page describes: the tags of its COMMANDS section.
QStringList manualCommands()
{
    QFile file(docsDir() + "/velor-scan.1");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString section
        = QString::fromUtf8(file.readAll()).section(".SH COMMANDS\n", 1).section("\n.SH ", 0, 0);
    QStringList commands;
    const QRegularExpression tag("^\\.TP\n\\.B ([a-z]+)$", QRegularExpression::MultilineOption);
    for (auto it = tag.globalMatch(section); it.hasNext();)
        commands.append(it.next().captured(1));
    return commands;
}

QString toolHelp(const QStringList& arguments)
{
    const auto run
        = TestSupport::run(TestSupport::toolProgram(), arguments, 60000, TestSupport::toolEnvironment());
    return run.exitCode == 0 ? QString::fromUtf8(run.standardOutput) : QString();
}

// The formats the tool's writers know, as its message for an unknown one lists them.
QStringList knownFormats()
{
    const auto run = TestSupport::run(TestSupport::toolProgram(),
        { "process", "--format", "nosuch", "-o", "x", "y" }, 60000, TestSupport::toolEnvironment());
    const QRegularExpressionMatch match
        = QRegularExpression("known formats: (.*)\n").match(QString::fromUtf8(run.standardError));
    return match.hasMatch() ? match.captured(1).split(", ") : QStringList();
}

QStringList sorted(QStringList list)
{
    list.sort();
    list.removeDuplicates();
    return list;
}

// The words bash hands a completion function for a typed line: split at blanks and around '='
// (as COMP_WORDBREAKS does), a trailing blank leaving an empty word.
QStringList bashWords(const QString& line)
{
    QStringList words;
    for (const QString& word : line.split(' ')) {
        const int eq = word.indexOf('=');
        if (word.startsWith("--") && eq > 2)
            words << word.left(eq) << "=" << word.mid(eq + 1);
        else
            words << word;
    }
    return words;
}

} // namespace

class CliDocsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        for (const char* name : { "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME" })
            qputenv(name, QFile::encodeName(m_home.filePath(QString::fromLatin1(name))));
        // The completions run the tool by its name: a launcher gives it the tool's environment,
        // while the shells and the programs they run (awk, cut) keep their own. A sanitizer's
        // runtime preloaded into those is not ours to check, and its leak check at their exit
        // hangs now and then on a loaded machine.
        QVERIFY(m_launchers.isValid());
        QFile launcher(m_launchers.filePath(QStringLiteral("velor-scan")));
        QVERIFY(launcher.open(QIODevice::WriteOnly));
        QString command = QStringLiteral("#!/bin/sh\nexec env");
        const QStringList words = TestSupport::toolEnvironment() << TestSupport::toolProgram();
        for (const QString& word : words)
            command += QStringLiteral(" '") + word + QLatin1Char('\'');
        launcher.write((command + QStringLiteral(" \"$@\"\n")).toLocal8Bit());
        launcher.close();
        QVERIFY(launcher.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("PATH", QFile::encodeName(m_launchers.path() + QLatin1Char(':')) + qgetenv("PATH"));
    }

    // The manual page of velor-scan and the help of the tool and of each command name the
    // same options.
    void toolManualMatchesHelp()
    {
        const QString usage = toolHelp({ "--help" });
        QSet<QString> help = helpOptions(usage);
        // Every command of the usage's "Commands:" block.
        const QString block = usage.section("Commands:\n", 1).section("\n\n", 0, 0);
        const QRegularExpression command("^  ([a-z]+) ", QRegularExpression::MultilineOption);
        int commands = 0;
        for (auto it = command.globalMatch(block); it.hasNext(); ++commands) {
            const QString name = it.next().captured(1);
            const QString text = toolHelp({ name, "--help" });
            QVERIFY2(!text.isEmpty(), qPrintable(name));
            help += helpOptions(text);
            QVERIFY2(
                manualCommands().contains(name), qPrintable(name + " is not a command of docs/velor-scan.1"));
        }
        QVERIFY2(commands >= 4, qPrintable(usage));
        // The tool's own usage names --version in its synopsis, not as an option line.
        help.insert("--version");
        const QSet<QString> manual = manualOptions(docsDir() + "/velor-scan.1");
        QVERIFY(!manual.isEmpty());
        QStringList missing = QStringList(help.begin(), help.end());
        missing.erase(std::remove_if(missing.begin(), missing.end(),
                          [&](const QString& o) { return manual.contains(o); }),
            missing.end());
        QStringList extra = QStringList(manual.begin(), manual.end());
        extra.erase(
            std::remove_if(extra.begin(), extra.end(), [&](const QString& o) { return help.contains(o); }),
            extra.end());
        QVERIFY2(missing.isEmpty(),
            qPrintable("in --help, not in docs/velor-scan.1: " + sorted(missing).join(' ')));
        QVERIFY2(
            extra.isEmpty(), qPrintable("in docs/velor-scan.1, not in --help: " + sorted(extra).join(' ')));
    }

    void guiManualMatchesHelp()
    {
        if (!QFile::exists(guiProgram()))
            QSKIP("the desktop application is not built");
        const auto run = TestSupport::run(guiProgram(), { "--help" }, 60000, { "QT_QPA_PLATFORM=offscreen" });
        QCOMPARE(run.exitCode, 0);
        const QSet<QString> help = helpOptions(QString::fromUtf8(run.standardOutput));
        QVERIFY2(help.contains("--help"), run.standardOutput.constData());
        const QSet<QString> manual = manualOptions(docsDir() + "/velor-scan-gui.1");
        QCOMPARE(
            sorted(QStringList(manual.begin(), manual.end())), sorted(QStringList(help.begin(), help.end())));
    }

    // man formats each page without a warning (as lintian runs it) and lexgrog finds its
    // one-line description for whatis.
    void manualsFormatCleanly_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("velor-scan") << "velor-scan.1";
        QTest::newRow("velor-scan-gui") << "velor-scan-gui.1";
    }

    void manualsFormatCleanly()
    {
        QFETCH(QString, page);
        if (TestSupport::findProgram("man").isEmpty() || TestSupport::findProgram("lexgrog").isEmpty())
            QSKIP("man-db is not installed");
        const QString path = docsDir() + '/' + page;
        const auto formatted
            = TestSupport::run("man", { "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", path }, 60000,
                { "LC_ALL=C.UTF-8", "MANROFFSEQ=", "MANWIDTH=80" });
        QCOMPARE(formatted.exitCode, 0);
        QCOMPARE(QString::fromUtf8(formatted.standardError), QString());
        QVERIFY(!formatted.standardOutput.isEmpty());
        const auto whatis = TestSupport::run("lexgrog", { path });
        QCOMPARE(whatis.exitCode, 0);
        const QString name = QFileInfo(page).completeBaseName();
        QVERIFY2(QString::fromUtf8(whatis.standardOutput).startsWith(path + ": \"" + name + " - "),
            whatis.standardOutput.constData());
    }

    // What bash and zsh offer for a typed line, in a folder holding page.png and doc.pdf, after
    // the device list was filled once.
    void completions_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("matches");

        QTest::newRow("commands") << "velor-scan "
                                  << QStringList { "devices", "options", "scan", "process", "ocr", "-L", "-V",
                                         "-h", "--help", "--version" };
        QTest::newRow("a command's start") << "velor-scan sc" << QStringList { "scan" };
        QTest::newRow("an option's start") << "velor-scan scan --res" << QStringList { "--resolution" };
        QTest::newRow("options of devices")
            << "velor-scan devices --"
            << QStringList { "--refresh", "--favorite", "--unfavorite", "--cached", "--ping", "--json",
                   "--quiet", "--verbose", "--help" };
        QTest::newRow("options of -L") << "velor-scan -L --j" << QStringList { "--json" };
        QTest::newRow("a command's own options only") << "velor-scan options --pa" << QStringList {};
        QTest::newRow("devices after -d")
            << "velor-scan scan -d " << QStringList { "test:0", "test:1", "velorfault:default" };
        QTest::newRow("devices after --device=")
            << "velor-scan options --device=test:" << QStringList { "test:0", "test:1" };
        QTest::newRow("favourites") << "velor-scan devices --favorite velor"
                                    << QStringList { "velorfault:default" };
        QTest::newRow("formats") << "velor-scan scan --format ti" << QStringList { "tiff", "tif" };
        QTest::newRow("formats after --format=")
            << "velor-scan process --format=dj" << QStringList { "djvu" };
        QTest::newRow("sources") << "velor-scan scan --source "
                                 << QStringList { "adf", "feeder", "flatbed", "duplex" };
        QTest::newRow("--rotate") << "velor-scan process --rotate " << QStringList { "auto" };
        QTest::newRow("--duplex") << "velor-scan scan --duplex " << QStringList { "manual", "device" };
        QTest::newRow("--split-on=") << "velor-scan scan --split-on=b"
                                     << QStringList { "blank", "barcode", "barcode=PATCHT" };
        QTest::newRow("--interleave") << "velor-scan process --interleave r" << QStringList { "reversed" };
        QTest::newRow("no guess for a number") << "velor-scan scan --pages " << QStringList {};
        QTest::newRow("files after -o") << "velor-scan scan -o pa" << QStringList { "page.png" };
        QTest::newRow("inputs of process")
            << "velor-scan process -o x.pdf " << QStringList { "doc.pdf", "page.png" };
    }

    void completions()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, matches);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const char* name : { "page.png", "doc.pdf" }) {
            QFile file(dir.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        fillDeviceList();
        const QString current = QDir::currentPath();
        QDir::setCurrent(dir.path());
        const QStringList bash = bashMatches(line);
        const QStringList zsh = zshMatches(line);
        QDir::setCurrent(current);
        // Joined, so that a failure shows what was offered.
        const QString expected = sorted(matches).join(QLatin1Char(' '));
        QCOMPARE(bash.join(QLatin1Char(' ')), expected);
        if (TestSupport::findProgram("zsh").isEmpty())
            QSKIP("zsh is not installed");
        QCOMPARE(zsh.join(QLatin1Char(' ')), expected);
    }

    // Both completions offer every format the tool writes.
    void completionFormats()
    {
        const QStringList known = knownFormats();
        QVERIFY(known.contains("pdf") && known.contains("pnm"));
        const QStringList bash = bashMatches("velor-scan scan --format ");
        for (const QString& format : known)
            QVERIFY2(bash.contains(format), qPrintable("bash: " + format));
        if (TestSupport::findProgram("zsh").isEmpty())
            QSKIP("zsh is not installed");
        QCOMPARE(zshMatches("velor-scan scan --format "), bash);
    }

    // --ocr offers the installed languages, also after a '+': bash completes the whole word,
    // zsh the part after the '+'.
    void completionLanguages()
    {
        const auto listed = TestSupport::run(
            TestSupport::toolProgram(), { "ocr", "--list-languages" }, 60000, TestSupport::toolEnvironment());
        QCOMPARE(listed.exitCode, 0);
        const QStringList languages
            = sorted(QString::fromUtf8(listed.standardOutput).split('\n', Qt::SkipEmptyParts));
        if (languages.isEmpty())
            QSKIP("no text recognition language is installed");
        QCOMPARE(bashMatches("velor-scan scan --ocr "), languages);
        const QString first = languages.first();
        QCOMPARE(bashMatches("velor-scan scan --ocr x+" + first), QStringList { "x+" + first });
        if (TestSupport::findProgram("zsh").isEmpty())
            QSKIP("zsh is not installed");
        QCOMPARE(zshMatches("velor-scan scan --ocr "), languages);
        QCOMPARE(zshMatches("velor-scan scan --ocr x+" + first), QStringList { first });
    }

    // Without a kept device list nothing is offered, and SANE is not asked for one.
    void noDeviceListNoDevices()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QByteArray saved = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path()));
        const auto cached = TestSupport::run(
            TestSupport::toolProgram(), { "devices", "--cached" }, 60000, TestSupport::toolEnvironment());
        const QStringList bash = bashMatches("velor-scan scan -d ");
        qputenv("XDG_CACHE_HOME", saved);
        QCOMPARE(cached.exitCode, 0);
        QCOMPARE(cached.standardOutput, QByteArray());
        QCOMPARE(bash, QStringList());
    }

private:
    void fillDeviceList()
    {
        if (m_listFilled)
            return;
        const auto run = TestSupport::run(
            TestSupport::toolProgram(), { "devices" }, 120000, TestSupport::toolEnvironment());
        QVERIFY2(run.exitCode == 0, run.standardError.constData());
        m_listFilled = true;
    }

    static QStringList bashMatches(const QString& line)
    {
        const QString script = QStringLiteral(
            "source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _velor_scan; "
            "printf '%s\\n' \"${COMPREPLY[@]}\"");
        const auto run = TestSupport::run("bash",
            QStringList { "--norc", "--noprofile", "-c", script, "bash", completionsDir() + "/velor-scan" }
                + bashWords(line),
            60000);
        QStringList matches = QString::fromUtf8(run.standardOutput).split('\n', Qt::SkipEmptyParts);
        return sorted(matches);
    }

    static QStringList zshMatches(const QString& line)
    {
        const auto run = TestSupport::run(
            "zsh", { "-f", TestSupport::sourceDir() + "/cli/complete.zsh", completionsDir(), line }, 60000);
        // A shell that did not get through is shown in place of the matches.
        if (run.timedOut || run.crashed || run.exitCode != 0)
            return { QStringLiteral("zsh ended with %1 (timed out: %2): %3 / %4")
                         .arg(run.exitCode)
                         .arg(run.timedOut)
                         .arg(QString::fromUtf8(run.standardError),
                             QString::fromUtf8(run.standardOutput.right(400))) };
        QStringList matches;
        const QRegularExpression match("match=([^\\r\\n\\x1b]*)");
        for (auto it = match.globalMatch(QString::fromUtf8(run.standardOutput)); it.hasNext();)
            matches.append(it.next().captured(1));
        return sorted(matches);
    }

    QTemporaryDir m_home;
    QTemporaryDir m_launchers;
    bool m_listFilled = false;
};

QTEST_GUILESS_MAIN(CliDocsTest)
#include "tst_clidocs.moc"
