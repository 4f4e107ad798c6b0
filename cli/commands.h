// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_CLI_COMMANDS_H
#define VELORSCAN_CLI_COMMANDS_H

#include <QStringList>

/// velor-scan options [-d DEVICE] [--set NAME=VALUE]... [settings]
int runOptionsCommand(const QStringList& arguments);
/// velor-scan scan [-d DEVICE] [--set NAME=VALUE]... [settings] [saving] -o FILE
int runScanCommand(const QStringList& arguments);
/// velor-scan devices [--refresh] [--favorite NAME] [--unfavorite NAME] [--ping] [--json]
int runDevicesCommand(const QStringList& arguments);
/// velor-scan process [OPTIONS] -o FILE INPUT...
int runProcessCommand(const QStringList& arguments);
/// velor-scan ocr --list-languages
int runOcrCommand(const QStringList& arguments);

#endif
