// SPDX-License-Identifier: LGPL-2.1-or-later
#include "outputplan.h"

#include <VelorScan/defaultdocumentwriterfactory.h>

#include <QFileInfo>
#include <QImageWriter>

using VelorScan::DefaultDocumentWriterFactory;

namespace {

// The one spelling of a format that has several (tif, djv, jpg).
QString canonicalFormat(const QString& format)
{
    // Used to compare spellings, not to store them: "TIF" and "tiff" both become "tiff".
    const QString lower = format.toLower();
    if (lower == QLatin1String("tif"))
        return QStringLiteral("tiff");
    if (lower == QLatin1String("djv"))
        return QStringLiteral("djvu");
    if (lower == QLatin1String("jpg"))
        return QStringLiteral("jpeg");
    return lower;
}

bool holdsManyPages(const QString& format)
{
    // A format without a writer counts as holding one page. It is not refused here; check() does
    // that, with a message.
    const auto writer = DefaultDocumentWriterFactory().create(format);
    return writer && writer->supportsMultiplePages();
}

} // namespace

OutputPlan OutputPlan::fromCommandLine(const CommandLine& commandLine)
{
    OutputPlan plan;
    if (commandLine.output == QLatin1String("-")) {
        // Standard output gets PNM unless --format says otherwise, as scanimage does.
        plan.toStandardOutput = true;
        // Lower case here, while a suffix taken from a file name below keeps its case.
        plan.format = commandLine.format.isEmpty() ? QStringLiteral("pnm") : commandLine.format.toLower();
        // Only a name within the temporary folder that prepare() sets as the directory.
        plan.baseName = QStringLiteral("page");
    } else {
        const QFileInfo output(commandLine.output);
        const QString suffix = output.suffix();
        // --format comes first, then the suffix, then png. The suffix is what follows the last
        // dot, so "scan.v2" without --format asks for the format v2, which check() refuses if no
        // writer knows it.
        const QString wanted = !commandLine.format.isEmpty()
            ? commandLine.format
            : (!suffix.isEmpty() ? suffix : QStringLiteral("png"));
        plan.directory = output.absoluteDir();
        plan.baseName = output.fileName();
        // For out.TIF with --format tiff both sides are "tiff": the base name becomes "out" and
        // the format "TIF". For scan.v2 with --format pdf they differ, so the base name stays
        // "scan.v2" and the format is pdf. The extra character cut off is the dot.
        if (!suffix.isEmpty() && canonicalFormat(suffix) == canonicalFormat(wanted)) {
            // The file keeps the suffix as the user spelt it (out.TIF, b.tif, scan.jpg).
            plan.baseName.chop(suffix.size() + 1);
            // The format can therefore hold capitals, which is why later comparisons with pnm
            // ignore case.
            plan.format = suffix;
        } else {
            plan.format = wanted.toLower();
        }
    }
    // Several pages in a format that holds them make one document unless --per-page is given.
    plan.multiPage = commandLine.multiPage || (!commandLine.perPage && holdsManyPages(plan.format));
    plan.jpegQuality = commandLine.jpegQuality;
    plan.lossless = commandLine.lossless;
    plan.firstNumber = commandLine.firstNumber;
    // One page, one file: its name is exactly the one asked for unless numbering was asked for.
    plan.numberStep = commandLine.numberStepGiven ? commandLine.numberStep
                                                  : (commandLine.pages == 1 && !plan.multiPage ? 0 : 1);
    return plan;
}

QStringList OutputPlan::knownFormats()
{
    // The document formats are named here because the image writer's list need not contain them.
    QStringList candidates = { QStringLiteral("pdf"), QStringLiteral("tiff"), QStringLiteral("djvu") };
    const QList<QByteArray> imageFormats = QImageWriter::supportedImageFormats();
    for (const QByteArray& format : imageFormats)
        candidates.append(QString::fromLatin1(format).toLower());
    candidates.removeDuplicates();
    QStringList known;
    DefaultDocumentWriterFactory factory;
    for (const QString& format : qAsConst(candidates)) {
        // The list of candidates is only a guess; a format counts as known if the factory really
        // makes a writer for it.
        if (factory.create(format))
            known.append(format);
    }
    // Added without asking the factory, as check() also lets pnm through without a writer.
    known.append(QStringLiteral("pnm"));
    known.sort();
    return known;
}

namespace {

// Returns the exit code as an optional, so that check() can pass it straight on.
std::optional<int> formatError(const QString& format, QString* error)
{
    *error = QStringLiteral("no writer knows the format '%1'; known formats: %2")
                 .arg(format, OutputPlan::knownFormats().join(QStringLiteral(", ")));
    return ExitUsage;
}

} // namespace

QString OutputPlan::formatFor(const QImage& page) const
{
    if (format.compare(QLatin1String("pnm"), Qt::CaseInsensitive) != 0)
        return format;
    // pnm stands for a family of formats, so each page picks its own: two-level pages pbm, gray
    // ones pgm, the others ppm.
    switch (page.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        return QStringLiteral("pbm");
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
        return QStringLiteral("pgm");
    default:
        // An 8-bit page with a colour table lands here even if its colours are all gray, and goes
        // out as ppm.
        return page.isGrayscale() && page.depth() == 1 ? QStringLiteral("pbm") : QStringLiteral("ppm");
    }
}

// Creates nothing. Contradictions in the command line come first and give ExitUsage; the state of
// the folder comes last and gives ExitFailure. An empty result means that the plan can be used.
std::optional<int> OutputPlan::check(const CommandLine& commandLine, QString* error) const
{
    const QString& output = commandLine.output;
    if (toStandardOutput) {
        if (commandLine.pages != 1) {
            *error = QStringLiteral("-o - writes a single page; --pages %1 needs a file name")
                         .arg(commandLine.pages);
            return ExitUsage;
        }
    }
    // Every page would be written to the one name in turn, and all but the last lost.
    if (numberStep == 0 && !multiPage && commandLine.pages != 1) {
        *error = QStringLiteral("--number-step 0 gives every page the same file name; it needs --pages 1 "
                                "(or one input), or a document of many pages");
        return ExitUsage;
    }
    const bool pnm = format.compare(QLatin1String("pnm"), Qt::CaseInsensitive) == 0;
    // Only an explicit --multipage is refused.
    if (pnm && commandLine.multiPage) {
        *error = QStringLiteral("pnm holds one page per file; --multipage needs pdf, tiff or djvu");
        return ExitUsage;
    }
    // Standard output is settled here, as the tests of file name and folder below do not concern
    // it.
    if (toStandardOutput)
        return pnm || DefaultDocumentWriterFactory().create(format) ? std::nullopt
                                                                    : formatError(format, error);
    // The trailing slash is enough, even when no such folder exists yet.
    if (output.endsWith(QLatin1Char('/')) || QFileInfo(output).isDir()) {
        *error = QStringLiteral("-o '%1' names a folder; give a file name in it, such as '%2'")
                     .arg(output, QDir(output).filePath(QStringLiteral("scan")));
        return ExitUsage;
    }
    if (!pnm && !DefaultDocumentWriterFactory().create(format))
        return formatError(format, error);
    // The folder, or the nearest one above it that exists, must take new files.
    QFileInfo folder(directory.absolutePath());
    // For /a/b/c with only /a present, the loop goes up to /a, the place where the missing folders
    // would be made. The root stops it in any case.
    while (!folder.exists() && !folder.isRoot())
        folder = QFileInfo(folder.absolutePath());
    // What exists on the way up may be a plain file, under which no folder can be made.
    if (!folder.isDir()) {
        *error = QStringLiteral("cannot save into '%1': '%2' is not a folder")
                     .arg(directory.absolutePath(), folder.absoluteFilePath());
        return ExitFailure;
    }
    if (!folder.isWritable()) {
        *error = folder.absoluteFilePath() == directory.absolutePath()
            ? QStringLiteral("cannot save into '%1': the folder is not writable")
                  .arg(directory.absolutePath())
            : QStringLiteral("cannot create the folder '%1': '%2' is not writable")
                  .arg(directory.absolutePath(), folder.absoluteFilePath());
        return ExitFailure;
    }
    return std::nullopt;
}

std::optional<int> OutputPlan::prepare(
    const CommandLine& commandLine, QTemporaryDir* standardOutputFolder, OutputPlan* plan, QString* error)
{
    *plan = fromCommandLine(commandLine);
    // The plan is checked before the temporary folder is looked at, so a wrong command line is
    // reported first.
    if (const auto exitCode = plan->check(commandLine, error))
        return exitCode;
    if (plan->toStandardOutput) {
        if (!standardOutputFolder->isValid()) {
            *error = QStringLiteral("cannot make a temporary folder: %1")
                         .arg(standardOutputFolder->errorString());
            return ExitFailure;
        }
        // The caller owns the temporary folder and must keep it until the page has been passed on,
        // since it is normally removed together with its object.
        plan->directory.setPath(standardOutputFolder->path());
    }
    return std::nullopt;
}

bool OutputPlan::createFolder(QString* error) const
{
    // Missing parent folders are made too. check() only looked at them, so this has to run before
    // the first file is written.
    if (directory.exists() || QDir().mkpath(directory.absolutePath()))
        return true;
    *error = QStringLiteral("cannot create the folder '%1'").arg(directory.absolutePath());
    return false;
}
