// SPDX-License-Identifier: LGPL-2.1-or-later
// velor-scan process: the page post-processing on image files already on disk.
#include "commands.h"

#include "commandline.h"
#include "outputplan.h"

#include <VelorScan/defaultdocumentwriterfactory.h>
#include <VelorScan/docdetector.h>
#include <VelorScan/emptypagevalidator.h>
#include <VelorScan/simpledocumentsaver.h>

#include <QEventLoop>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>

#include <optional>

using namespace VelorScan;

namespace {

QString jsonString(const QString& text)
{
    // The array's brackets come off: what remains is the text as a JSON string.
    const QByteArray array = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString jsonNumber(double value) { return QString::number(value, 'g', 12); }

/// The blank-page test of one input: whether it is blank and its share of dark pixels.
struct BlankTest
{
    bool blank = false;
    double ratio = 0.0;
};

/// One line per input, its keys in a fixed order: input, found, corners, angle, with
/// --skip-blank blank and blackRatio (and error).
QString jsonLine(const QString& input, bool found, const QVector<QPointF>& corners, const QString& angle,
    const std::optional<BlankTest>& blank = std::nullopt, const QString& error = QString())
{
    QString cornersText = QStringLiteral("null");
    if (found && corners.size() == 4) {
        QStringList points;
        for (const QPointF& p : corners)
            points.append(QStringLiteral("[%1, %2]").arg(jsonNumber(p.x()), jsonNumber(p.y())));
        cornersText = QLatin1Char('[') + points.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    QString line = QStringLiteral("{\"input\": %1, \"found\": %2, \"corners\": %3, \"angle\": %4")
                       .arg(jsonString(input), found ? QStringLiteral("true") : QStringLiteral("false"),
                           cornersText, angle);
    if (blank) {
        line += QStringLiteral(", \"blank\": %1, \"blackRatio\": %2")
                    .arg(blank->blank ? QStringLiteral("true") : QStringLiteral("false"),
                        jsonNumber(blank->ratio));
    }
    if (!error.isEmpty())
        line += QStringLiteral(", \"error\": %1").arg(jsonString(error));
    return line + QLatin1Char('}');
}

/// Writes the processed pages through one saver run and waits for it.
class PageSink
{
public:
    PageSink(const OutputPlan& plan, bool json, QTextStream& out, QTextStream& err)
        : m_plan(plan)
        , m_json(json)
        , m_out(out)
        , m_err(err)
    {
        QObject::connect(&m_saver, &DocumentSaverBase::pageSaved, [this](const QString& fileName) {
            if (!m_json && !fileName.isEmpty())
                m_out << fileName << Qt::endl;
        });
        QObject::connect(&m_saver, &DocumentSaverBase::documentSaved, [this](const QString& fileName) {
            if (!m_json && m_plan.multiPage && !fileName.isEmpty())
                m_out << fileName << Qt::endl;
            m_ok = true;
            m_loop.quit();
        });
        QObject::connect(&m_saver, &DocumentSaverBase::errorOccurred, [this] {
            m_err << "velor-scan process: saving failed: " << m_saver.errorString() << Qt::endl;
            m_loop.quit();
        });
        QObject::connect(&m_saver, &DocumentSaverBase::aborted, [this] { m_loop.quit(); });
    }

    bool append(const QImage& page)
    {
        if (!m_saver.isRunning()
            && !m_saver.begin(m_plan.directory, m_plan.baseName, m_plan.formatFor(page), m_plan.multiPage,
                m_plan.firstNumber, m_plan.numberStep)) {
            m_err << "velor-scan process: cannot save: " << m_saver.errorString() << Qt::endl;
            return false;
        }
        if (!m_saver.appendPage(page)) {
            m_err << "velor-scan process: cannot save page: " << m_saver.errorString() << Qt::endl;
            m_saver.abort();
            return false;
        }
        return true;
    }

    /// Ends the run; true when every page was written (or none was handed over).
    bool finish()
    {
        if (!m_saver.isRunning())
            return true;
        m_saver.end();
        if (m_saver.isRunning())
            m_loop.exec();
        return m_ok;
    }

private:
    const OutputPlan m_plan;
    const bool m_json;
    QTextStream& m_out;
    QTextStream& m_err;
    SimpleDocumentSaver m_saver;
    QEventLoop m_loop;
    bool m_ok = false;
};

} // namespace

int runProcessCommand(const QStringList& arguments)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    CommandLine commandLine;
    const QStringList allowed = { QStringLiteral("--detect-document"), QStringLiteral("--deskew"),
        QStringLiteral("--max-angle"), QStringLiteral("--edge-threshold"), QStringLiteral("--json"),
        QStringLiteral("--output"), QStringLiteral("--format"), QStringLiteral("--multipage"),
        QStringLiteral("--per-page"), QStringLiteral("--skip-blank"), QStringLiteral("--blank-level"),
        QStringLiteral("--max-black-ratio"), QStringLiteral("INPUT") };
    if (const auto exitCode = commandLine.parseCommand(QStringLiteral("process"), arguments, allowed))
        return *exitCode;
    if ((commandLine.blankLevelGiven || commandLine.maxBlackRatioGiven) && !commandLine.skipBlank) {
        err << "velor-scan process: " << (commandLine.blankLevelGiven ? "--blank-level" : "--max-black-ratio")
            << " needs --skip-blank; 'velor-scan process --help' lists the options\n";
        return ExitUsage;
    }
    if (commandLine.output.isEmpty()) {
        err << "velor-scan process: -o FILE is required; 'velor-scan process --help' lists the options\n";
        return ExitUsage;
    }
    if (commandLine.inputs.isEmpty()) {
        err << "velor-scan process: no input image given; 'velor-scan process --help' lists the options\n";
        return ExitUsage;
    }
    DocDetectorData detectorData;
    detectorData.maxAngle = commandLine.maxAngle;
    detectorData.edgeThreshold = commandLine.edgeThreshold;
    detectorData.rotate = commandLine.deskew;
    // One input, one file: numbering as for a scan of that many pages.
    commandLine.pages = commandLine.inputs.size();
    const OutputPlan plan = OutputPlan::fromCommandLine(commandLine);
    QString error;
    if (const auto exitCode = plan.check(commandLine, &error)) {
        err << "velor-scan process: " << error << "\n";
        return *exitCode;
    }
    if (!plan.createFolder(&error)) {
        err << "velor-scan process: " << error << "\n";
        return ExitFailure;
    }

    int exitCode = ExitSuccess;
    PageSink sink(plan, commandLine.json, out, err);
    bool saving = true;
    int blankInputs = 0;
    int keptInputs = 0;
    for (const QString& input : qAsConst(commandLine.inputs)) {
        QImageReader reader(input);
        reader.setAutoTransform(true);
        const QImage page = reader.read();
        if (page.isNull()) {
            err << "velor-scan process: cannot read '" << input << "': " << reader.errorString() << Qt::endl;
            if (commandLine.json)
                out << jsonLine(input, false, {}, QStringLiteral("null"), std::nullopt, reader.errorString())
                    << Qt::endl;
            exitCode = ExitFailure;
            continue;
        }
        std::optional<BlankTest> blank;
        if (commandLine.skipBlank) {
            EmptyPageValidatorData blankData;
            blankData.blackLevel = commandLine.blankLevel;
            blankData.maxBlackRatio = commandLine.maxBlackRatio;
            const EmptyPageValidator validator(blankData);
            // The test stops counting once a page cannot be blank; the share reported is the
            // whole page's, counted by a validator whose limit is never reached.
            EmptyPageValidatorData wholePage = blankData;
            wholePage.maxBlackRatio = 1.0;
            blank
                = BlankTest { validator.isEmpty(page), EmptyPageValidator(wholePage).blackPixelRatio(page) };
        }
        if (blank && blank->blank) {
            // A blank page is neither searched for a sheet nor saved.
            ++blankInputs;
            if (commandLine.json)
                out << jsonLine(input, false, {}, jsonNumber(0), blank) << Qt::endl;
            else
                err << "velor-scan process: '" << input << "' is blank (dark ratio "
                    << QString::number(blank->ratio, 'f', 4) << "), not saved" << Qt::endl;
            continue;
        }
        ++keptInputs;
        QImage result = page;
        bool found = false;
        QVector<QPointF> corners;
        double angle = 0;
        if (commandLine.detectDocument) {
            DocDetector detector(detectorData);
            found = detector.cutDocument(page, result);
            corners = detector.corners();
            angle = detector.skewAngle();
        }
        if (commandLine.json)
            out << jsonLine(input, found, corners, jsonNumber(angle), blank) << Qt::endl;
        if (saving && !sink.append(result)) {
            saving = false;
            exitCode = ExitFailure;
        }
    }
    if (!sink.finish())
        exitCode = ExitFailure;
    if (blankInputs > 0 && keptInputs == 0 && !commandLine.json)
        err << "velor-scan process: every input was blank, nothing saved" << Qt::endl;
    return exitCode;
}
