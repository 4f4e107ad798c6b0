// SPDX-License-Identifier: LGPL-2.1-or-later
#include "settingsaccess.h"

QStringList settingArguments()
{
    return {};
}

bool applySettings(VelorScan::Device*, const CommandLine& commandLine, QString* error)
{
    if (commandLine.settings.isEmpty())
        return true;
    *error = QStringLiteral("high-level settings are not available in this build");
    return false;
}

void printSettings(QTextStream&, VelorScan::Device*)
{
}
