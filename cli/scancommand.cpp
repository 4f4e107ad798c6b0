// SPDX-License-Identifier: LGPL-2.1-or-later
#include "commands.h"

#include "commandline.h"
#include "deviceaccess.h"
#include "duplexsession.h"
#include "interrupt.h"
#include "outputplan.h"
#include "recognition.h"
#include "scansession.h"
#include "settingsaccess.h"
#include "standardoutput.h"

#include <VelorScan/defaultdocumentwriterfactory.h>
#include <VelorScan/device.h>
#include <VelorScan/simpledocumentsaver.h>

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

using namespace VelorScan;

namespace {

/// Runs one scan batch into a saver and reports what happened.
class ScanToFiles
{
public:
    ScanToFiles(Device* device, const ScanOptions& options, const OutputPlan& plan, const QString& textFile,
        QTextStream& out, QTextStream& err)
        : m_plan(plan)
        , m_textFile(textFile)
        , m_out(out)
        , m_err(err)
        , m_session(device, options, err)
    {
        QObject::connect(&m_interrupt, &InterruptWatcher::interrupted, &m_session, [this] {
            m_err << "\nvelor-scan scan: interrupted, cancelling" << Qt::endl;
            m_interrupted = true;
            m_session.cancel();
        });
        QObject::connect(&m_session, &ScanSession::pageScanned,
            [this](const QImage& image, int, const PageText& text) { onPage(image, text); });
        QObject::connect(&m_session, &ScanSession::finished,
            [this](bool ok, const QString& message) { onScanningDone(ok, message); });
        QObject::connect(&m_saver, &DocumentSaverBase::pageSaved, [this](const QString& fileName) {
            if (m_plan.toStandardOutput)
                m_savedFile = fileName.isEmpty() ? m_savedFile : fileName;
            else if (!fileName.isEmpty() && verbosity() != Verbosity::Quiet)
                m_out << fileName << Qt::endl;
        });
        QObject::connect(&m_saver, &DocumentSaverBase::documentSaved, [this](const QString& fileName) {
            if (m_plan.toStandardOutput) {
                // -o -: the one file, written in a private folder, goes to standard output.
                QString error;
                if (!copyFileToStandardOutput(fileName.isEmpty() ? m_savedFile : fileName, &error)) {
                    fail(error);
                    return;
                }
            } else if (m_plan.multiPage && !fileName.isEmpty() && verbosity() != Verbosity::Quiet) {
                m_out << fileName << Qt::endl;
            }
            // The text file holds the pages saved, also when the scan failed after them.
            QString error;
            if (!m_textFile.isEmpty() && !writePageTexts(m_textFile, m_texts, &error)) {
                fail(error);
                return;
            }
            finish(m_scanFailure.isEmpty() ? 0 : 1);
        });
        QObject::connect(&m_saver, &DocumentSaverBase::errorOccurred,
            [this] { fail(QStringLiteral("saving failed: %1").arg(m_saver.errorString())); });
        // Pages are JPEG only where that is smaller than lossless, at the quality asked for.
        if (m_plan.lossless)
            m_saver.setImageCompression(AbstractDocumentWriter::ImageCompression::Lossless);
        if (m_plan.jpegQuality > 0)
            m_saver.setJpegQuality(m_plan.jpegQuality);
    }

    int run()
    {
        m_session.start();
        if (!m_done)
            m_loop.exec();
        return m_exitCode;
    }

private:
    void onPage(QImage image, const PageText& text)
    {
        if (m_done)
            return;
        // The run begins with the first page, so a scan that fails or is cancelled before it
        // leaves no empty file behind.
        if (!m_saver.isRunning()
            && !m_saver.begin(m_plan.directory, m_plan.baseName, m_plan.formatFor(image), m_plan.multiPage,
                m_plan.firstNumber, m_plan.numberStep)) {
            m_session.cancel();
            fail(QStringLiteral("cannot save: %1").arg(m_saver.errorString()));
            return;
        }
        if (!m_saver.appendPage(image, text)) {
            m_session.cancel();
            fail(QStringLiteral("cannot save page: %1").arg(m_saver.errorString()));
            return;
        }
        m_texts.append(text);
    }

    void onScanningDone(bool ok, const QString& message)
    {
        if (m_done)
            return;
        if (!ok) {
            m_scanFailure = m_interrupted ? QStringLiteral("scan cancelled") : message;
            m_err << "velor-scan scan: " << m_scanFailure << Qt::endl;
        }
        if (!ok && !m_saver.isRunning()) {
            finish(1);
            return;
        }
        if (!m_saver.isRunning()) {
            // Nothing to save, yet nothing failed: every page was blank, or the input ended
            // before the first page.
            if (verbosity() != Verbosity::Quiet)
                m_err << (m_session.blankPages() > 0 ? "velor-scan scan: every page was blank, nothing saved"
                                                     : "velor-scan scan: no page scanned, nothing saved")
                      << Qt::endl;
            finish(0);
            return;
        }
        if (!ok && m_interrupted) {
            // Pages already written stay complete; the page being scanned is dropped.
            m_saver.abort();
            finish(1);
            return;
        }
        // Save what was scanned; documentSaved or errorOccurred ends the run.
        m_saver.end();
    }

    void fail(const QString& message)
    {
        if (m_done)
            return;
        m_err << "velor-scan scan: " << message << Qt::endl;
        if (m_saver.isRunning())
            m_saver.abort();
        finish(1);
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

    const OutputPlan m_plan;
    const QString m_textFile;
    QVector<PageText> m_texts;
    QTextStream& m_out;
    QTextStream& m_err;
    ScanSession m_session;
    SimpleDocumentSaver m_saver;
    InterruptWatcher m_interrupt;
    QEventLoop m_loop;
    QString m_scanFailure;
    QString m_savedFile;
    bool m_interrupted = false;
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
    options.postProcess = data.checkEmptyPage || data.detectDocument || data.invertColors
        || data.recognizeText || data.correctOrientation;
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

// The combinations of the blank-page and two-sided options that make no sense.
std::optional<int> checkStackArguments(const CommandLine& commandLine, QTextStream& err)
{
    const char* problem = nullptr;
    if ((commandLine.blankLevelGiven || commandLine.maxBlackRatioGiven) && !commandLine.skipBlank
        && !commandLine.keepBlank)
        problem = commandLine.blankLevelGiven ? "--blank-level needs --skip-blank or --keep-blank"
                                              : "--max-black-ratio needs --skip-blank or --keep-blank";
    else if (commandLine.rotateBacksGiven && commandLine.duplex == CommandLine::Duplex::None)
        problem = "--rotate-backs needs --duplex";
    else if (commandLine.duplex != CommandLine::Duplex::None && commandLine.output == QLatin1String("-"))
        problem = "--duplex scans several pages; -o - writes a single page";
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
              QStringLiteral("--keep-blank"), QStringLiteral("--timeout") };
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
    OutputPlan plan = OutputPlan::fromCommandLine(commandLine);
    if (const auto exitCode = plan.check(commandLine, &error)) {
        err << "velor-scan scan: " << error << "\n";
        return *exitCode;
    }
    // -o -: the page is saved in a private folder, removed at the end, and copied to stdout.
    QTemporaryDir standardOutputFolder;
    if (plan.toStandardOutput) {
        if (!standardOutputFolder.isValid()) {
            err << "velor-scan scan: cannot make a temporary folder: " << standardOutputFolder.errorString()
                << "\n";
            return ExitFailure;
        }
        plan.directory.setPath(standardOutputFolder.path());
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
        exitCode = runDuplexScan(&device, duplexData(commandLine), plan, out, err);
    } else {
        ScanToFiles job(&device, scanOptions(commandLine), plan, commandLine.textFile, out, err);
        exitCode = job.run();
    }
    device.close();
    return exitCode;
}
