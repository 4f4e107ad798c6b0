// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_CLI_DEVICEACCESS_H
#define VELORSCAN_CLI_DEVICEACCESS_H

#include "commandline.h"

#include <QString>

namespace VelorScan {
class Device;
class DeviceList;
class DeviceOption;
} // namespace VelorScan

/// How long the tool waits for a scanner enumeration.
constexpr int deviceListTimeoutMs = 120000;

/// Waits (running the event loop) until the list is ready; false with a message on time-out.
bool waitForDeviceList(VelorScan::DeviceList* list, QString* error);

/// The device to use: the one given, else $VELOR_SCAN_DEVICE, else the first favourite of the
/// device list that is detected, else the first device listed. A favourite that the list found
/// under a new name is said on standard error.
QString chooseDeviceName(const QString& given, QString* error);

/// The note that a favourite was found under a new name (a USB scanner plugged in again).
QString favoriteMovedText(const QString& oldName, const QString& newName);

/// Opens the device; false with a message.
bool openDevice(VelorScan::Device* device, const QString& name, QString* error);

/// Applies the --set assignments in order through DeviceOption::setValue.
bool applyAssignments(VelorScan::Device* device, const CommandLine& commandLine, QString* error);

/// text without a trailing name of unit (a DeviceOption::Unit: "300dpi", "10 mm", "8 bits"),
/// when what is left is a number; otherwise text as it is.
QString withoutUnit(const QString& text, int unit);

VelorScan::DeviceOption* findOption(VelorScan::Device* device, const QString& name);

#endif
