// SPDX-License-Identifier: LGPL-2.1-or-later
#include "outputplan.h"

#include <VelorScan/defaultdocumentwriterfactory.h>

#include <QFileInfo>
#include <QImageWriter>

using VelorScan::DefaultDocumentWriterFactory;

OutputPlan OutputPlan::fromCommandLine(const CommandLine& commandLine)
{
    OutputPlan plan;
    const QFileInfo output(commandLine.output);
    const QString suffix = output.suffix();
    plan.format = !commandLine.format.isEmpty()
        ? commandLine.format
        : (!suffix.isEmpty() ? suffix.toLower() : QStringLiteral("png"));
    plan.directory = output.absoluteDir();
    plan.baseName = output.fileName();
    if (!suffix.isEmpty() && suffix.compare(plan.format, Qt::CaseInsensitive) == 0) {
        plan.baseName.chop(suffix.size() + 1);
        plan.format = suffix; // keep the spelling the user gave the file
    }
    plan.multiPage = commandLine.multiPage;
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
    QStringList candidates = { QStringLiteral("pdf"), QStringLiteral("tiff"), QStringLiteral("djvu") };
    const QList<QByteArray> imageFormats = QImageWriter::supportedImageFormats();
    for (const QByteArray& format : imageFormats)
        candidates.append(QString::fromLatin1(format).toLower());
    candidates.removeDuplicates();
    QStringList known;
    DefaultDocumentWriterFactory factory;
    for (const QString& format : qAsConst(candidates)) {
        if (factory.create(format))
            known.append(format);
    }
    known.sort();
    return known;
}

std::optional<int> OutputPlan::check(const CommandLine& commandLine, QString* error) const
{
    const QString& output = commandLine.output;
    if (output.endsWith(QLatin1Char('/')) || QFileInfo(output).isDir()) {
        *error = QStringLiteral("-o '%1' names a folder; give a file name in it, such as '%2'")
                     .arg(output, QDir(output).filePath(QStringLiteral("scan")));
        return ExitUsage;
    }
    if (!DefaultDocumentWriterFactory().create(format)) {
        *error = QStringLiteral("no writer knows the format '%1'; known formats: %2")
                     .arg(format, knownFormats().join(QStringLiteral(", ")));
        return ExitUsage;
    }
    // The folder, or the nearest one above it that exists, must take new files.
    QFileInfo folder(directory.absolutePath());
    while (!folder.exists() && !folder.isRoot())
        folder = QFileInfo(folder.absolutePath());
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

bool OutputPlan::createFolder(QString* error) const
{
    if (directory.exists() || QDir().mkpath(directory.absolutePath()))
        return true;
    *error = QStringLiteral("cannot create the folder '%1'").arg(directory.absolutePath());
    return false;
}
