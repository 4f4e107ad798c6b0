// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_CLI_RECOGNITION_H
#define VELORSCAN_CLI_RECOGNITION_H

#include "commandline.h"

#include <VelorScan/pagetext.h>

#include <QTextStream>
#include <QVector>

#include <optional>

/// Checks --ocr, --rotate and --text before anything is scanned or read: a language or the
/// orientation data that is not installed, or --text without --ocr. Returns the exit code to
/// leave with (the message written to err), or nothing when the command goes on.
std::optional<int> checkRecognition(const QString& command, const CommandLine& commandLine, QTextStream& err);

/// Writes the texts of pages to path, one page after another, separated by form feeds; false
/// with a message when the file cannot be written.
bool writePageTexts(const QString& path, const QVector<VelorScan::PageText>& pages, QString* error);

#endif
