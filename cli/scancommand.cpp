// SPDX-License-Identifier: LGPL-2.1-or-later
#include "commands.h"

#include "commandline.h"
#include "deviceaccess.h"
#include "documentfiles.h"
#include "duplexsession.h"
#include "interrupt.h"
#include "outputplan.h"
#include "recognition.h"
#include "scansession.h"
#include "settingsaccess.h"
#include "standardoutput.h"

#include <VelorScan/defaultdocumentwriterfactory.h>
#include <VelorScan/device.h>
#include <VelorScan/separatordetector.h>

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>

using namespace VelorScan;

namespace {

/// One JSON line of a page: its number, with the blank-page test blank and blackRatio, with
/// --split-on document or separator, with --ocr or --rotate rotation and words.
QString jsonLine(const ScannedPage& page, int document, const CommandLine& commandLine)
{
    const ProcessedPage& processed = page.processed;
    QString line = QStringLiteral("{\"page\": %1").arg(page.number);
    if (commandLine.skipBlank || commandLine.keepBlank
        || commandLine.splitOn == CommandLine::SplitOn::Blank) {
        const bool blank = processed.outcome == PageOutcome::Blank || processed.suspectedBlank;
        line += QStringLiteral(", \"blank\": %1, \"blackRatio\": %2")
                    .arg(blank ? QStringLiteral("true") : QStringLiteral("false"),
                        QString::number(processed.darkRatio, 'g', 12));
    }
    if (commandLine.splitOn != CommandLine::SplitOn::None && processed.separator)
        line += QStringLiteral(", \"separator\": true");
    else if (commandLine.splitOn != CommandLine::SplitOn::None && page.isSaved())
        line += QStringLiteral(", \"document\": %1").arg(document);
    if ((!commandLine.ocrLanguages.isEmpty() || commandLine.rotateAuto) && page.isSaved())
        line += QStringLiteral(", \"rotation\": %1, \"words\": %2")
                    .arg(processed.rotation)
                    .arg(processed.text.wordCount());
    return line + QLatin1Char('}');
}

/// The names of a one-sided scan's files: numbered when split, told unless -q or --json.
DocumentFiles::Naming naming(const CommandLine& commandLine)
{
    DocumentFiles::Naming naming;
    naming.command = QStringLiteral("scan");
    naming.split = commandLine.splitOn != CommandLine::SplitOn::None;
    naming.reportNames = !commandLine.json && verbosity() != Verbosity::Quiet;
    return naming;
}

/// Runs one scan batch into the files and reports what happened.
class ScanToFiles
{
public:
    ScanToFiles(Device* device, const ScanOptions& options, const OutputPlan& plan,
        const CommandLine& commandLine, QTextStream& out, QTextStream& err)
        : m_commandLine(commandLine)
        , m_out(out)
        , m_err(err)
        , m_session(device, options, err)
        , m_files(plan, naming(commandLine), out, err)
    {
        QObject::connect(&m_interrupt, &InterruptWatcher::interrupted, &m_session, [this] {
            m_err << "\nvelor-scan scan: interrupted, cancelling" << Qt::endl;
            m_interrupted = true;
            m_session.cancel();
        });
        QObject::connect(
            &m_session, &ScanSession::pageScanned, [this](const ScannedPage& page) { onPage(page); });
        QObject::connect(&m_session, &ScanSession::finished,
            [this](bool ok, const QString& message) { onScanningDone(ok, message); });
        QObject::connect(&m_files, &DocumentFiles::failed, [this] {
            // The message is out; what is scanned from now on could not be saved either.
            if (!m_saving) {
                m_saving = true;
                m_files.abort();
            }
        });
        QObject::connect(&m_files, &DocumentFiles::finished, [this](bool ok) { onSaved(ok); });
        QObject::connect(&m_files, &DocumentFiles::pageWritten,
            [this] { m_session.setPagesToSave(m_files.pagesToSave()); });
    }

    int run()
    {
        m_session.start();
        if (!m_done)
            m_loop.exec();
        return m_exitCode;
    }

private:
    void onPage(const ScannedPage& page)
    {
        if (m_done || m_saving)
            return;
        if (page.processed.separator) {
            m_files.endDocument();
        } else if (page.isSaved()) {
            // A document begins with its first page, so a scan that fails or is cancelled
            // before it leaves no empty file behind.
            if (!m_files.append(page.processed.image, page.processed.text))
                return;
            m_session.setPagesToSave(m_files.pagesToSave());
            m_texts.append(page.processed.text);
        }
        if (m_commandLine.json)
            m_out << jsonLine(page, m_files.documentNumber(), m_commandLine) << Qt::endl;
    }

    void onScanningDone(bool ok, const QString& message)
    {
        if (m_done || m_saving)
            return;
        if (!ok) {
            m_scanFailure = m_interrupted ? QStringLiteral("scan cancelled") : message;
            m_err << "velor-scan scan: " << m_scanFailure << Qt::endl;
        }
        if (m_files.documentNumber() == 0) {
            // Nothing to save, yet nothing may have failed: every page was blank or a
            // separator, or the input ended before the first page.
            if (ok && verbosity() != Verbosity::Quiet)
                m_err << "velor-scan scan: "
                      << nothingSaved(m_session.blankPages(), m_session.separatorPages()) << Qt::endl;
            finish(ok ? 0 : 1);
            return;
        }
        m_saving = true;
        // Interrupted: the documents complete so far stay, the one being filled is cut short
        // (its pages so far kept in a multi-page file). Otherwise what was scanned is saved.
        if (!ok && m_interrupted)
            m_files.abort();
        else
            m_files.end();
    }

    void onSaved(bool ok)
    {
        // The text file holds the pages saved, also when the scan failed after them.
        QString error;
        if (!m_commandLine.textFile.isEmpty() && !writePageTexts(m_commandLine.textFile, m_texts, &error)) {
            m_err << "velor-scan scan: " << error << Qt::endl;
            ok = false;
        }
        finish(ok && m_scanFailure.isEmpty() ? 0 : 1);
    }

    void finish(int exitCode)
    {
        if (m_done)
            return;
        m_done = true;
        m_exitCode = exitCode;
        // A scan still running is cancelled; its end is awaited when the device closes.
        m_session.cancel();
        m_loop.quit();
    }

    const CommandLine& m_commandLine;
    QVector<PageText> m_texts;
    QTextStream& m_out;
    QTextStream& m_err;
    // Destroyed last: a signal while the document is completed and the device closed cancels
    // nothing more, it does not end the process.
    InterruptWatcher m_interrupt;
    ScanSession m_session;
    DocumentFiles m_files;
    QEventLoop m_loop;
    QString m_scanFailure;
    bool m_interrupted = false;
    bool m_saving = false;
    bool m_done = false;
    int m_exitCode = 1;
};

// The page processing the command line asks for.
ScanOptions scanOptions(const CommandLine& commandLine)
{
    ScanOptions options;
    options.pages = commandLine.pages;
    options.confirm = commandLine.confirm;
    PostProcessData& data = options.postProcessData;
    data.checkEmptyPage = commandLine.skipBlank || commandLine.keepBlank;
    data.keepBlankPages = commandLine.keepBlank;
    data.emptyPageData.blackLevel = commandLine.blankLevel;
    data.emptyPageData.maxBlackRatio = commandLine.maxBlackRatio;
    // Turning the sheet upright needs the sheet found first.
    data.detectDocument = commandLine.detectDocument || commandLine.deskew;
    data.docDetectorData.rotate = commandLine.deskew;
    data.invertColors = commandLine.invert;
    data.recognizeText = !commandLine.ocrLanguages.isEmpty();
    if (data.recognizeText)
        data.textLanguages = commandLine.ocrLanguages;
    data.correctOrientation = commandLine.rotateAuto;
    // A scanner faster than the writer waits once the page being written and the next one are
    // in: scanning on would only fill the memory (or the temporary disk) with pages, however
    // long the batch, and the run would end no sooner. Recognition and orientation read a page
    // on every core, so as many more may be in hand.
    const bool everyCore = data.recognizeText || data.correctOrientation;
    options.maxPagesAhead = 2 + (everyCore ? std::max(1, QThread::idealThreadCount()) : 0);
    if (commandLine.splitOn == CommandLine::SplitOn::Blank) {
        data.checkEmptyPage = true;
        data.separatorData.kind = SeparatorKind::BlankSheet;
    } else if (commandLine.splitOn == CommandLine::SplitOn::Barcode) {
        data.separatorData.kind = SeparatorKind::Barcode;
        data.separatorData.pattern = commandLine.splitPattern;
    }
    return options;
}

DuplexScanData duplexData(const CommandLine& commandLine)
{
    DuplexScanData data;
    data.mode = commandLine.duplex == CommandLine::Duplex::Manual ? DuplexScanData::Mode::Manual
                                                                  : DuplexScanData::Mode::Device;
    data.backRotation = commandLine.rotateBacks;
    data.confirmEachPage = commandLine.confirm;
    data.postProcessData = scanOptions(commandLine).postProcessData;
    return data;
}

// The combinations of the blank-page, two-sided and separator options that make no sense.
std::optional<int> checkStackArguments(const CommandLine& commandLine, QTextStream& err)
{
    const bool blankTest = commandLine.skipBlank || commandLine.keepBlank
        || commandLine.splitOn == CommandLine::SplitOn::Blank;
    const bool toStandardOutput = commandLine.output == QLatin1String("-");
    const char* problem = nullptr;
    if ((commandLine.blankLevelGiven || commandLine.maxBlackRatioGiven) && !blankTest)
        problem = commandLine.blankLevelGiven
            ? "--blank-level needs --skip-blank, --keep-blank or --split-on blank"
            : "--max-black-ratio needs --skip-blank, --keep-blank or --split-on blank";
    else if (commandLine.rotateBacksGiven && commandLine.duplex == CommandLine::Duplex::None)
        problem = "--rotate-backs needs --duplex";
    else if (commandLine.duplex != CommandLine::Duplex::None && toStandardOutput)
        problem = "--duplex scans several pages; -o - writes a single page";
    else if (commandLine.splitOn != CommandLine::SplitOn::None && toStandardOutput)
        problem = "--split-on writes several documents; -o - writes a single page";
    else if (commandLine.keepBlank && commandLine.splitOn == CommandLine::SplitOn::Blank
        && commandLine.duplex == CommandLine::Duplex::None)
        // Only two sides tell a blank sheet from a one-sided page's blank back.
        problem = "--keep-blank keeps nothing with --split-on blank: every blank page is a separator sheet "
                  "(with --duplex a blank back is kept)";
    else if (commandLine.json && toStandardOutput)
        problem = "--json and -o - would both write to standard output; give -o a file name";
    else if (commandLine.json && commandLine.duplex != CommandLine::Duplex::None)
        problem
            = "--json reports the pages of a one-sided scan; --duplex puts them in another order at the end";
    if (!problem && commandLine.splitOn == CommandLine::SplitOn::Barcode) {
        SeparatorData data;
        data.pattern = commandLine.splitPattern;
        const SeparatorDetector detector(data);
        if (!detector.isValid()) {
            err << "velor-scan scan: --split-on: " << detector.errorString() << "\n";
            return ExitUsage;
        }
    }
    if (!problem)
        return std::nullopt;
    err << "velor-scan scan: " << problem << "; 'velor-scan scan --help' lists the options\n";
    return ExitUsage;
}

} // namespace

int runScanCommand(const QStringList& arguments)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    CommandLine commandLine;
    QString error;
    const QStringList allowed = settingArguments()
        + QStringList { QStringLiteral("--device"), QStringLiteral("--set"), QStringLiteral("--output"),
              QStringLiteral("--pages"), QStringLiteral("--format"), QStringLiteral("--multipage"),
              QStringLiteral("--per-page"), QStringLiteral("--first-number"), QStringLiteral("--number-step"),
              QStringLiteral("--jpeg-quality"), QStringLiteral("--lossless"), QStringLiteral("--skip-blank"),
              QStringLiteral("--blank-level"), QStringLiteral("--max-black-ratio"),
              QStringLiteral("--detect-document"), QStringLiteral("--deskew"), QStringLiteral("--invert"),
              QStringLiteral("--confirm"), QStringLiteral("--ocr"), QStringLiteral("--rotate"),
              QStringLiteral("--text"), QStringLiteral("--duplex"), QStringLiteral("--rotate-backs"),
              QStringLiteral("--keep-blank"), QStringLiteral("--split-on"), QStringLiteral("--json"),
              QStringLiteral("--timeout") };
    if (const auto exitCode = commandLine.parseCommand(QStringLiteral("scan"), arguments, allowed))
        return *exitCode;
    if (const auto exitCode = checkStackArguments(commandLine, err))
        return *exitCode;
    // Two-sided: each side is the whole feeder, saved as one run of several pages.
    if (commandLine.duplex != CommandLine::Duplex::None)
        commandLine.pages = 0;
    if (commandLine.output.isEmpty()) {
        err << "velor-scan scan: -o FILE is required; 'velor-scan scan --help' lists the options\n";
        return ExitUsage;
    }
    if (const auto exitCode = checkRecognition(QStringLiteral("scan"), commandLine, err))
        return *exitCode;
    OutputPlan plan;
    QTemporaryDir standardOutputFolder;
    if (const auto exitCode = OutputPlan::prepare(commandLine, &standardOutputFolder, &plan, &error)) {
        err << "velor-scan scan: " << error << "\n";
        return *exitCode;
    }

    const QString name = chooseDeviceName(commandLine.device, &error);
    if (name.isEmpty()) {
        err << "velor-scan scan: " << error << "\n";
        return 1;
    }
    Device device(name);
    if (commandLine.timeout >= 0)
        device.setScanTimeout(commandLine.timeout);
    QObject::connect(&device, &Device::deviceBusy, [&err](int attempt, int delayMs) {
        if (verbosity() != Verbosity::Quiet)
            err << "velor-scan scan: the scanner is busy (attempt " << attempt << "), asking again in "
                << QString::number(delayMs / 1000.0, 'f', 1) << " s" << Qt::endl;
    });
    int exitCode = ExitFailure;
    if (!openDevice(&device, name, &error)) {
        err << "velor-scan scan: " << error << "\n";
    } else if (!applyAssignments(&device, commandLine, &error)
        || !applySettings(&device, commandLine, &error)) {
        // A value the device does not take is an error of the command line.
        err << "velor-scan scan: " << error << "\n";
        exitCode = ExitUsage;
    } else if (!plan.createFolder(&error)) {
        // Folders are created only once every argument has been checked.
        err << "velor-scan scan: " << error << "\n";
    } else if (commandLine.duplex != CommandLine::Duplex::None) {
        exitCode = runDuplexScan(&device, duplexData(commandLine), plan, commandLine.textFile, out, err);
    } else {
        ScanToFiles job(&device, scanOptions(commandLine), plan, commandLine, out, err);
        exitCode = job.run();
    }
    device.close();
    return exitCode;
}
