// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_CLI_OUTPUTPLAN_H
#define VELORSCAN_CLI_OUTPUTPLAN_H

#include "commandline.h"

#include <QDir>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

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
    /// -o -: the one page goes to standard output.
    bool toStandardOutput = false;

    /// -o names the directory and base name. A suffix that names the format (in any spelling
    /// or case: .tif, .JPG) is kept as it is, so a single page or a document with
    /// "-o out/page.png" is written to exactly that file; an added suffix is lower-case. A
    /// format that holds several pages gets one document unless --per-page is given; -o -
    /// without --format writes PNM.
    static OutputPlan fromCommandLine(const CommandLine& commandLine);

    /**
     * Checks, before anything is opened or created, that -o names a file (not a folder), that
     * a writer knows the format, and that the folder exists and can be written to or can be
     * created. Returns the exit code to leave with and a message, or nothing when all is well.
     */
    std::optional<int> check(const CommandLine& commandLine, QString* error) const;

    /**
     * The plan of the command line, checked as check() does. With -o - the pages are saved in
     * standardOutputFolder, a private folder removed with it, and copied to standard output
     * from there. Returns the exit code to leave with and a message, or nothing.
     */
    static std::optional<int> prepare(const CommandLine& commandLine, QTemporaryDir* standardOutputFolder,
        OutputPlan* plan, QString* error);

    /// Creates the folder, once every argument has been checked; false with a message.
    bool createFolder(QString* error) const;

    /// The format to save a run in, from its first page: pnm is PBM, PGM or PPM by the page's
    /// kind; any other format as it is.
    QString formatFor(const QImage& page) const;

    /// The formats a writer knows, sorted, for messages.
    static QStringList knownFormats();
};

#endif
