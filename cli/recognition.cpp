// SPDX-License-Identifier: LGPL-2.1-or-later
#include "recognition.h"

#include "commands.h"

#include <VelorScan/textrecognizer.h>

#include <QSaveFile>

using namespace VelorScan;

std::optional<int> checkRecognition(const QString& command, const CommandLine& commandLine, QTextStream& err)
{
    const QString prefix = QStringLiteral("velor-scan %1: ").arg(command);
    // Tested first, as it needs only the parsed options and no recognition engine.
    if (!commandLine.textFile.isEmpty() && commandLine.ocrLanguages.isEmpty()) {
        err << prefix << "--text needs --ocr; 'velor-scan " << command << " --help' lists the options\n";
        return ExitUsage;
    }
    QString error;
    if (!commandLine.ocrLanguages.isEmpty()
        && !TextRecognizer::checkLanguages(commandLine.ocrLanguages, &error)) {
        err << prefix << "--ocr: " << error << "\n";
        return ExitUsage;
    }
    if (commandLine.rotateAuto) {
        TextRecognizer recognizer;
        // The null image holds no page to turn and the result is dropped: the call is made for the
        // error string it may leave behind.
        recognizer.detectOrientation(QImage());
        if (!recognizer.errorString().isEmpty()) {
            err << prefix << "--rotate auto: " << recognizer.errorString() << "\n";
            return ExitUsage;
        }
    }
    return std::nullopt;
}

bool writePageTexts(const QString& path, const QVector<PageText>& pages, QString* error)
{
    QStringList texts;
    for (const PageText& page : pages) {
        const QString text = page.plainText();
        // A page without text still adds an empty entry, so the form feeds keep the page count:
        // "A", no text and "B" give "A\n\f\fB\n".
        texts.append(text.isEmpty() ? text : text + QLatin1Char('\n'));
    }
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a failed write
    // leaves an existing file as it was. The short-circuit order means commit() is reached only
    // after the open and the write have succeeded.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(texts.join(QLatin1Char('\f')).toUtf8()) < 0
        || !file.commit()) {
        *error = QStringLiteral("cannot write the text file '%1': %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

int runOcrCommand(const QStringList& arguments)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    CommandLine commandLine;
    if (const auto exitCode
        = commandLine.parseCommand(QStringLiteral("ocr"), arguments, { QStringLiteral("--list-languages") }))
        return *exitCode;
    if (!commandLine.listLanguages) {
        err << "velor-scan ocr: nothing to do; 'velor-scan ocr --help' lists the options\n";
        return ExitUsage;
    }
    const QStringList languages = TextRecognizer::installedLanguages();
    for (const QString& language : languages)
        out << language << '\n';
    // The hint goes to stderr, so a script reading the list from stdout gets language names only.
    // An empty list still ends in ExitSuccess.
    if (languages.isEmpty() && verbosity() != Verbosity::Quiet)
        err << "velor-scan ocr: no text recognition language is installed (Debian packages "
               "tesseract-ocr-eng, ...)\n";
    return ExitSuccess;
}
