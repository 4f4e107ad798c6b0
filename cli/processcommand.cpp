// SPDX-License-Identifier: LGPL-2.1-or-later
// velor-scan process: the page post-processing on image files already on disk.
#include "commands.h"

#include "commandline.h"
#include "outputplan.h"

#include <VelorScan/defaultdocumentwriterfactory.h>
#include <VelorScan/docdetector.h>
#include <VelorScan/simpledocumentsaver.h>

#include <QEventLoop>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>

using namespace VelorScan;

namespace {

QString jsonString(const QString& text)
{
    // The array's brackets come off: what remains is the text as a JSON string.
    const QByteArray array = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString jsonNumber(double value) { return QString::number(value, 'g', 12); }

/// One line per input, its keys in a fixed order: input, found, corners, angle (and error).
QString jsonLine(const QString& input, bool found, const QVector<QPointF>& corners, const QString& angle,
    const QString& error = QString())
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
            && !m_saver.begin(m_plan.directory, m_plan.baseName, m_plan.format, m_plan.multiPage,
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
    const QStringList allowed
        = { QStringLiteral("--detect-document"), QStringLiteral("--deskew"), QStringLiteral("--max-angle"),
              QStringLiteral("--edge-threshold"), QStringLiteral("--json"), QStringLiteral("--output"),
              QStringLiteral("--format"), QStringLiteral("--multipage"), QStringLiteral("INPUT") };
    if (const auto exitCode = commandLine.parseCommand(QStringLiteral("process"), arguments, allowed))
        return *exitCode;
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
    for (const QString& input : qAsConst(commandLine.inputs)) {
        QImageReader reader(input);
        reader.setAutoTransform(true);
        const QImage page = reader.read();
        if (page.isNull()) {
            err << "velor-scan process: cannot read '" << input << "': " << reader.errorString() << Qt::endl;
            if (commandLine.json)
                out << jsonLine(input, false, {}, QStringLiteral("null"), reader.errorString()) << Qt::endl;
            exitCode = ExitFailure;
            continue;
        }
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
            out << jsonLine(input, found, corners, jsonNumber(angle)) << Qt::endl;
        if (saving && !sink.append(result)) {
            saving = false;
            exitCode = ExitFailure;
        }
    }
    if (!sink.finish())
        exitCode = ExitFailure;
    return exitCode;
}
