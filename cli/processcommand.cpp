// SPDX-License-Identifier: LGPL-2.1-or-later
// velor-scan process: the page post-processing on image files already on disk.
#include "commands.h"

#include "commandline.h"
#include "documentfiles.h"
#include "jsontext.h"
#include "outputplan.h"
#include "recognition.h"

#include "runtime/largeimage_p.h"

#include <VelorScan/defaultdocumentwriterfactory.h>
#include <VelorScan/docdetector.h>
#include <VelorScan/document.h>
#include <VelorScan/emptypagevalidator.h>
#include <VelorScan/pageprocessor.h>
#include <VelorScan/separatordetector.h>

#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <memory>
#include <numeric>
#include <optional>

using namespace VelorScan;

namespace {

QString jsonNumber(double value) { return QString::number(value, 'g', 12); }

/// The blank-page test of one input: whether it is blank and its share of dark pixels.
struct BlankTest
{
    bool blank = false;
    double ratio = 0.0;
};

/// What became of one input.
struct InputResult
{
    QString input;
    /// The page to save (null when the input could not be read).
    QImage page;
    QString error;
    bool found = false;
    QVector<QPointF> corners;
    double angle = 0;
    std::optional<BlankTest> blank;
    /// With --split-on: the input is a separator sheet (and its barcode's text, if any).
    bool separator = false;
    QString separatorCode;
    /// With --split-on: the document (from 1) the page went into; 0 for none.
    int document = 0;
    /// With --rotate auto: degrees the page was turned clockwise; with --ocr its text.
    int rotation = 0;
    PageText text;
};

/// One line per input, its keys in a fixed order: input, found, corners, angle, with
/// --skip-blank blank and blackRatio, with --split-on document or separator, with --ocr or
/// --rotate rotation and words (and error).
QString jsonLine(const QString& input, bool found, const QVector<QPointF>& corners, const QString& angle,
    const std::optional<BlankTest>& blank = std::nullopt, const QString& error = QString(),
    const InputResult* split = nullptr, const InputResult* read = nullptr)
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
    if (split && split->separator)
        line += QStringLiteral(", \"separator\": true");
    else if (split && split->document > 0)
        line += QStringLiteral(", \"document\": %1").arg(split->document);
    if (read)
        line += QStringLiteral(", \"rotation\": %1, \"words\": %2")
                    .arg(read->rotation)
                    .arg(read->text.wordCount());
    if (!error.isEmpty())
        line += QStringLiteral(", \"error\": %1").arg(jsonString(error));
    return line + QLatin1Char('}');
}

/// Why an input cannot be processed before it is decoded, or nothing: not a regular file (a
/// FIFO would block for ever), or more pixels than the limit.
std::optional<QString> inputProblem(const QString& input, QImageReader* reader, qint64 maxPixels)
{
    const QFileInfo info(input);
    if (!info.exists())
        return QStringLiteral("file not found");
    if (info.isDir())
        return QStringLiteral("it is a folder");
    if (!info.isFile())
        return QStringLiteral("not a regular file");
    const QSize size = reader->size();
    if (size.isValid() && qint64(size.width()) * size.height() > maxPixels) {
        return QStringLiteral("%1 × %2 is %3 pixels, more than the limit of %4 (--max-pixels)")
            .arg(size.width())
            .arg(size.height())
            .arg(qint64(size.width()) * size.height())
            .arg(maxPixels);
    }
    return std::nullopt;
}

/// The image decoders' complaints while one input is read: a damaged file (a JPEG cut short)
/// still decodes, as a page whose rest is grey, and says so only in a warning.
class DecoderWarnings
{
public:
    DecoderWarnings()
    {
        s_active = this;
        m_previous = qInstallMessageHandler(&DecoderWarnings::handle);
    }
    ~DecoderWarnings()
    {
        qInstallMessageHandler(m_previous);
        s_active = nullptr;
    }
    const QString& first() const { return m_first; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        // Only the decoders' own words of damage; libpng's notes on colour profiles are no damage.
        static const QStringList damage = { QStringLiteral("Premature end"), QStringLiteral("Corrupt JPEG"),
            QStringLiteral("truncated"), QStringLiteral("Truncated") };
        DecoderWarnings* self = s_active;
        const bool isDamage = std::any_of(damage.cbegin(), damage.cend(),
            [&message](const QString& word) { return message.contains(word); });
        if (self && type == QtWarningMsg && isDamage) {
            if (self->m_first.isEmpty())
                self->m_first = message.trimmed();
            return;
        }
        if (self && self->m_previous)
            self->m_previous(type, context, message);
    }

    static DecoderWarnings* s_active;
    QtMessageHandler m_previous = nullptr;
    QString m_first;
};

DecoderWarnings* DecoderWarnings::s_active = nullptr;

/// Reads one input, or says why it cannot be used.
QImage readInput(const QString& input, qint64 maxPixels, QString* problem)
{
    QImageReader reader(input);
    reader.setAutoTransform(true);
    if (const auto refused = inputProblem(input, &reader, maxPixels)) {
        *problem = *refused;
        return {};
    }
    // Decoders that fill the image they are given (PNM among them) then write into memory
    // made for pages; the others make their own.
    const QSize size = reader.size();
    QImage page = largeImage(size.width(), size.height(), reader.imageFormat());
    QString damage;
    {
        const DecoderWarnings warnings;
        if (!reader.read(&page))
            page = QImage();
        damage = warnings.first();
    }
    if (page.isNull())
        *problem = reader.errorString();
    else if (!damage.isEmpty())
        *problem = QStringLiteral("the file is damaged: %1").arg(damage);
    return damage.isEmpty() ? page : QImage();
}

/// The blank-page test of one page with the levels of the command line.
BlankTest testBlank(const QImage& page, const CommandLine& commandLine)
{
    EmptyPageValidatorData blankData;
    blankData.blackLevel = commandLine.blankLevel;
    blankData.maxBlackRatio = commandLine.maxBlackRatio;
    const EmptyPageValidator validator(blankData);
    // The test stops counting once a page cannot be blank; the share reported is the
    // whole page's, counted by a validator whose limit is never reached.
    EmptyPageValidatorData wholePage = blankData;
    wholePage.maxBlackRatio = 1.0;
    return BlankTest { validator.isEmpty(page), EmptyPageValidator(wholePage).blackPixelRatio(page) };
}

bool readsText(const CommandLine& commandLine)
{
    return !commandLine.ocrLanguages.isEmpty() || commandLine.rotateAuto;
}

/// Orientation and recognition as the command line asks, on every core as in a scan.
std::unique_ptr<PageProcessor> makeTextReader(const CommandLine& commandLine)
{
    if (!readsText(commandLine))
        return nullptr;
    PostProcessData data;
    data.recognizeText = !commandLine.ocrLanguages.isEmpty();
    if (data.recognizeText)
        data.textLanguages = commandLine.ocrLanguages;
    data.correctOrientation = commandLine.rotateAuto;
    return std::make_unique<PageProcessor>(data);
}

/// Reads one input and does with it what the command line asks, short of reading its text
/// and saving it.
InputResult processInput(const QString& input, const CommandLine& commandLine,
    const DocDetectorData& detectorData, const SeparatorDetector* separators)
{
    InputResult result;
    result.input = input;
    const QImage page = readInput(input, commandLine.maxPixels, &result.error);
    if (page.isNull())
        return result;
    result.page = page;
    const bool splitOnBlank = commandLine.splitOn == CommandLine::SplitOn::Blank;
    if (commandLine.skipBlank || splitOnBlank)
        result.blank = testBlank(page, commandLine);
    if (result.blank && result.blank->blank) {
        // A blank page is neither searched for a sheet nor saved.
        result.separator = splitOnBlank;
        return result;
    }
    if (separators) {
        result.separatorCode = separators->separatorCode(page);
        result.separator = !result.separatorCode.isNull();
        if (result.separator)
            return result;
    }
    if (commandLine.detectDocument) {
        DocDetector detector(detectorData);
        result.found = detector.cutDocument(page, result.page);
        result.corners = detector.corners();
        result.angle = detector.skewAngle();
    }
    return result;
}

/// The inputs in reading order: with --interleave the first half (one more for an odd count)
/// are the fronts, the rest the backs.
QVector<int> readingOrder(const CommandLine& commandLine, int count)
{
    if (commandLine.interleave == CommandLine::Interleave::None) {
        QVector<int> order(count);
        std::iota(order.begin(), order.end(), 0);
        return order;
    }
    const auto backs = commandLine.interleave == CommandLine::Interleave::Reversed
        ? Document::BackOrder::Reversed
        : Document::BackOrder::AsScanned;
    return Document::interleavedOrder(count, (count + 1) / 2, backs);
}

bool isBlank(const InputResult& result) { return result.blank && result.blank->blank; }

/// The page of an input that is read for text: one that is saved.
bool isToBeRead(const InputResult& result)
{
    return !result.page.isNull() && !result.separator && !isBlank(result);
}

/// Numbers the documents between separators: a document gets a number with its first page,
/// so separators at the start, at the end or in a row make no empty document.
void numberDocuments(QVector<InputResult>& results, const QVector<int>& order)
{
    int document = 0;
    bool open = false;
    for (int index : order) {
        InputResult& result = results[index];
        if (result.separator) {
            open = false;
        } else if (!result.page.isNull() && !isBlank(result)) {
            if (!open)
                ++document;
            open = true;
            result.document = document;
        }
    }
}

void reportInput(
    const InputResult& result, const CommandLine& commandLine, QTextStream& out, QTextStream& err)
{
    if (commandLine.json) {
        const bool readable = result.error.isEmpty();
        const bool searched = readable && !result.separator && !isBlank(result);
        const QString angle
            = searched ? jsonNumber(result.angle) : (readable ? jsonNumber(0) : QStringLiteral("null"));
        const bool split = commandLine.splitOn != CommandLine::SplitOn::None;
        const bool read = readsText(commandLine);
        out << jsonLine(result.input, result.found, result.corners, angle, result.blank, result.error,
            split ? &result : nullptr, read && searched ? &result : nullptr)
            << Qt::endl;
        return;
    }
    // Reports, not errors: -q leaves them out.
    if (verbosity() == Verbosity::Quiet)
        return;
    if (result.separator) {
        err << "velor-scan process: '" << result.input << "' is a separator sheet";
        if (!result.separatorCode.isNull())
            err << " (barcode '" << result.separatorCode << "')";
        err << ", not saved" << Qt::endl;
    } else if (isBlank(result)) {
        err << "velor-scan process: '" << result.input << "' is blank (dark ratio "
            << QString::number(result.blank->ratio, 'f', 4) << "), not saved" << Qt::endl;
    }
}

/// Saves the pages in reading order, each document through its own saver run (NAME_1, NAME_2,
/// ... when the batch is split); false when a page could not be saved.
bool savePages(const QVector<InputResult>& results, const QVector<int>& order, const OutputPlan& plan,
    const CommandLine& commandLine, QTextStream& out, QTextStream& err)
{
    DocumentFiles::Naming naming;
    naming.command = QStringLiteral("process");
    naming.split = commandLine.splitOn != CommandLine::SplitOn::None;
    naming.reportNames = !commandLine.json && verbosity() != Verbosity::Quiet;
    DocumentFiles files(plan, naming, out, err);
    for (int index : order) {
        const InputResult& result = results.at(index);
        if (result.document == 0)
            continue;
        if (result.document != files.documentNumber())
            files.endDocument();
        if (!files.append(result.page, result.text)) {
            files.abort();
            files.finish();
            return false;
        }
    }
    return files.finish();
}

std::optional<int> checkArguments(const CommandLine& commandLine, QTextStream& err)
{
    const bool blankTest = commandLine.skipBlank || commandLine.splitOn == CommandLine::SplitOn::Blank;
    if ((commandLine.blankLevelGiven || commandLine.maxBlackRatioGiven) && !blankTest) {
        err << "velor-scan process: " << (commandLine.blankLevelGiven ? "--blank-level" : "--max-black-ratio")
            << " needs --skip-blank or --split-on blank; 'velor-scan process --help' lists the options\n";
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
    // The ranges --help gives; the detector would take any number and misbehave.
    if (commandLine.maxAngle < 0 || commandLine.maxAngle > 45) {
        err << "velor-scan process: --max-angle needs a whole number of degrees from 0 to 45, not "
            << commandLine.maxAngle << '\n';
        return ExitUsage;
    }
    if (commandLine.edgeThreshold < 1 || commandLine.edgeThreshold > 1000) {
        err << "velor-scan process: --edge-threshold needs a number from 1 to 1000, not "
            << commandLine.edgeThreshold << '\n';
        return ExitUsage;
    }
    if (commandLine.json && commandLine.output == QLatin1String("-")) {
        err << "velor-scan process: --json and -o - would both write to standard output; give -o a file "
               "name\n";
        return ExitUsage;
    }
    return std::nullopt;
}

// The barcode reader of --split-on barcode; none for other separators or none at all.
std::unique_ptr<SeparatorDetector> barcodeSeparators(const CommandLine& commandLine)
{
    if (commandLine.splitOn != CommandLine::SplitOn::Barcode)
        return nullptr;
    SeparatorData separatorData;
    separatorData.kind = SeparatorKind::Barcode;
    separatorData.pattern = commandLine.splitPattern;
    return std::make_unique<SeparatorDetector>(separatorData);
}

// Every input loaded and processed, in the order given; an input that cannot be read is told
// and sets *exitCode to a failure.
QVector<InputResult> processInputs(
    const CommandLine& commandLine, const SeparatorDetector* separators, int* exitCode, QTextStream& err)
{
    DocDetectorData detectorData;
    detectorData.maxAngle = commandLine.maxAngle;
    detectorData.edgeThreshold = commandLine.edgeThreshold;
    detectorData.rotate = commandLine.deskew;
    // Pages are read for text while the next inputs are loaded; the engines are made at the
    // first page that needs them.
    const std::unique_ptr<PageProcessor> textReader = makeTextReader(commandLine);
    QVector<InputResult> results;
    for (const QString& input : qAsConst(commandLine.inputs)) {
        results.append(processInput(input, commandLine, detectorData, separators));
        if (!results.last().error.isEmpty()) {
            err << "velor-scan process: cannot read '" << input << "': " << results.last().error << Qt::endl;
            *exitCode = ExitFailure;
        }
        if (textReader && isToBeRead(results.last()))
            textReader->addPage(results.last().page, results.size() - 1);
    }
    if (textReader) {
        for (const ProcessedPage& read : textReader->finish()) {
            InputResult& result = results[read.uid];
            result.page = read.image;
            result.rotation = read.rotation;
            result.text = read.text;
        }
    }
    return results;
}

// The --text file: the text of every page saved, in the order saved.
bool writeSavedTexts(
    const QString& textFile, const QVector<InputResult>& results, const QVector<int>& order, QString* error)
{
    QVector<PageText> texts;
    for (int index : order) {
        if (results.at(index).document > 0)
            texts.append(results.at(index).text);
    }
    return writePageTexts(textFile, texts, error);
}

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
        QStringLiteral("--max-black-ratio"), QStringLiteral("--split-on"), QStringLiteral("--interleave"),
        QStringLiteral("--max-pixels"), QStringLiteral("--ocr"), QStringLiteral("--rotate"),
        QStringLiteral("--text"), QStringLiteral("INPUT") };
    if (const auto exitCode = commandLine.parseCommand(QStringLiteral("process"), arguments, allowed))
        return *exitCode;
    if (const auto exitCode = checkArguments(commandLine, err))
        return *exitCode;
    if (const auto exitCode = checkRecognition(QStringLiteral("process"), commandLine, err))
        return *exitCode;
    const std::unique_ptr<SeparatorDetector> separators = barcodeSeparators(commandLine);
    if (separators && !separators->isValid()) {
        err << "velor-scan process: --split-on: " << separators->errorString() << "\n";
        return ExitUsage;
    }
    // One input, one file: numbering as for a scan of that many pages.
    commandLine.pages = commandLine.inputs.size();
    OutputPlan plan;
    QTemporaryDir standardOutputFolder;
    QString error;
    if (const auto exitCode = OutputPlan::prepare(commandLine, &standardOutputFolder, &plan, &error)) {
        err << "velor-scan process: " << error << "\n";
        return *exitCode;
    }
    if (!plan.createFolder(&error)) {
        err << "velor-scan process: " << error << "\n";
        return ExitFailure;
    }

    int exitCode = ExitSuccess;
    QVector<InputResult> results = processInputs(commandLine, separators.get(), &exitCode, err);
    const QVector<int> order = readingOrder(commandLine, results.size());
    numberDocuments(results, order);
    for (int index : order)
        reportInput(results.at(index), commandLine, out, err);
    if (!savePages(results, order, plan, commandLine, out, err))
        exitCode = ExitFailure;
    if (!commandLine.textFile.isEmpty() && !writeSavedTexts(commandLine.textFile, results, order, &error)) {
        err << "velor-scan process: " << error << Qt::endl;
        exitCode = ExitFailure;
    }
    const auto saved = [](const InputResult& result) { return result.document > 0; };
    const auto blankOnly = [](const InputResult& result) { return isBlank(result) && !result.separator; };
    if (std::none_of(results.cbegin(), results.cend(), saved)
        && std::any_of(results.cbegin(), results.cend(), blankOnly) && !commandLine.json
        && verbosity() != Verbosity::Quiet)
        err << "velor-scan process: every input was blank, nothing saved" << Qt::endl;
    return exitCode;
}
