// SPDX-License-Identifier: LGPL-2.1-or-later
#include "outputplan.h"

#include <QFileInfo>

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
