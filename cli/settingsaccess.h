// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_CLI_SETTINGSACCESS_H
#define VELORSCAN_CLI_SETTINGSACCESS_H

#include "commandline.h"

#include <QStringList>
#include <QTextStream>

namespace VelorScan {
class Device;
}

/// The high-level setting arguments the tool understands (--source, --resolution, ...).
QStringList settingArguments();
/// Applies --source, --resolution, --mode, --depth and --area in the order given.
bool applySettings(VelorScan::Device* device, const CommandLine& commandLine, QString* error);
/// Prints the seven high-level settings of the device.
void printSettings(QTextStream& out, VelorScan::Device* device);

#endif
