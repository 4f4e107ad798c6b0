// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_CLI_OUTPUTPLAN_H
#define VELORSCAN_CLI_OUTPUTPLAN_H

#include "commandline.h"

#include <QDir>
#include <QString>

/// Where and how the scanned pages are saved, worked out from -o, --format and numbering.
struct OutputPlan
{
    QDir directory;
    QString baseName;
    QString format;
    bool multiPage = false;
    int firstNumber = 1;
    int numberStep = 1;
    /// --jpeg-quality (-1: the library's default) and --lossless.
    int jpegQuality = -1;
    bool lossless = false;

    /// -o names the directory and base name; a suffix equal to the format is dropped, so a
    /// single page with "-o out/page.png" is written to exactly that file.
    static OutputPlan fromCommandLine(const CommandLine& commandLine);
};

#endif
