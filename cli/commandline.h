// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_CLI_COMMANDLINE_H
#define VELORSCAN_CLI_COMMANDLINE_H

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

/// The exit codes of every command.
enum ExitCode : int {
    /// Everything asked for was done.
    ExitSuccess = 0,
    /// A device could not be opened, a scan failed or was cancelled, or a file could not be saved.
    ExitFailure = 1,
    /// The command line is wrong: an unknown or incomplete argument, or a value the format or
    /// the device does not accept. Nothing was scanned or written.
    ExitUsage = 2,
};

/// How much the tool says besides errors.
enum class Verbosity {
    /// Errors only (-q).
    Quiet,
    Normal,
    /// Also the library's debug output for the device and the settings (-v).
    Verbose,
};

/// The verbosity the last parsed command line asked for.
Verbosity verbosity();

/// One --set: NAME=VALUE, or NAME alone, which presses a button (or asks for the automatic value).
struct Assignment
{
    QString name;
    QString value;
    bool hasValue = false;
};

/// The arguments shared by the commands, parsed in order.
struct CommandLine
{
    QString device;
    /// In the order given.
    QVector<Assignment> assignments;
    /// High-level settings: name ("source", "resolution", ...) and text, in order.
    QVector<QPair<QString, QString>> settings;
    QString output;
    QString format;
    int pages = 1;
    /// --multipage and --per-page as given; without either, a format that holds several pages
    /// gets one document.
    bool multiPage = false;
    bool perPage = false;
    int firstNumber = 1;
    int numberStep = 1;
    bool numberStepGiven = false;
    /// --timeout SECONDS: the scan fails when no data comes for that long (0: never); -1: the
    /// device's default.
    int timeout = -1;
    /// --jpeg-quality N (1 to 100), or -1; --lossless.
    int jpegQuality = -1;
    bool lossless = false;
    /// devices: --refresh, --ping, --json, and the names given to --favorite and --unfavorite.
    bool refresh = false;
    /// devices --cached: the list kept from the last enumeration, without asking SANE.
    bool cached = false;
    bool ping = false;
    bool json = false;
    QStringList favorite;
    QStringList unfavorite;
    /// process: --detect-document, --deskew (which implies it), --max-angle, --edge-threshold,
    /// and the input files, taken from the arguments that are no option when the allowed
    /// names include "INPUT".
    bool detectDocument = false;
    bool deskew = false;
    int maxAngle = 10;
    int edgeThreshold = 50;
    /// process: inputs of more pixels are refused before they are decoded (well above an A3
    /// page at 1200 dpi, 278 million).
    qint64 maxPixels = 400000000;
    QStringList inputs;
    /// scan: the page processing (--skip-blank, --blank-level, --max-black-ratio,
    /// --invert; --detect-document and --deskew as for process) and --confirm.
    bool skipBlank = false;
    double blankLevel = 0.5;
    double maxBlackRatio = 0.025;
    bool blankLevelGiven = false;
    bool maxBlackRatioGiven = false;
    bool invert = false;
    bool confirm = false;
    /// scan: --duplex manual|device, --rotate-backs DEG (0, 90, 180 or 270), --keep-blank;
    /// scan and process: --split-on blank|barcode[=PATTERN]; process: --interleave
    /// reversed|normal.
    enum class Duplex { None, Manual, Device };
    Duplex duplex = Duplex::None;
    int rotateBacks = 0;
    bool rotateBacksGiven = false;
    bool keepBlank = false;
    enum class SplitOn { None, Blank, Barcode };
    SplitOn splitOn = SplitOn::None;
    QString splitPattern = QStringLiteral("PATCHT");
    enum class Interleave { None, Reversed, Normal };
    Interleave interleave = Interleave::None;
    /// scan and process: --ocr LANGS (empty: no recognition), --rotate auto, --text FILE;
    /// ocr: --list-languages.
    QString ocrLanguages;
    bool rotateAuto = false;
    QString textFile;
    bool listLanguages = false;
    /// --help or -h was given; parsing stopped there.
    bool help = false;
    Verbosity verbosity = Verbosity::Normal;

    /**
     * Parses arguments; returns false with a message for an unknown or incomplete argument,
     * -q with -v, or --per-page with --multipage. allowed names the long forms of the
     * command's options. Every option with a value takes it as "--name VALUE" or
     * "--name=VALUE"; short options combine ("-qdtest:0": one with a value takes the rest of
     * the argument, or the next one), and "--" ends the options. --help/-h, -q/--quiet and
     * -v/--verbose are always understood. command names the command in the message of an
     * unknown option, which suggests the nearest allowed one.
     */
    bool parse(const QStringList& arguments, const QStringList& allowed, QString* error,
        const QString& command = QString());

    /**
     * Parses a command's arguments as parse() does and handles what needs no command: --help
     * prints the command's usage to standard output, an error is printed with a pointer to
     * --help. Returns the exit code to leave with, or nothing when the command goes on; -v
     * turns on the library's debug output for the device and the settings.
     */
    std::optional<int> parseCommand(
        const QString& command, const QStringList& arguments, const QStringList& allowed);

private:
    /// What parsing does after an argument: the next one, stop for --help, or fail.
    enum class Step { Next, Stop, Failed };
    Step takeLongOption(const QStringList& arguments, int* i, const QStringList& allowed,
        const QString& helpPointer, QString* error);
    Step takeShortOptions(const QStringList& arguments, int* i, const QStringList& allowed,
        const QString& helpPointer, QString* error);
    /// Takes a flag; false for --help, which ends the parsing.
    bool takeFlag(const QString& argument);
    /// Takes an option's value; false with a message when the value is not one it accepts.
    bool takeValue(const QString& argument, const QString& value, QString* error);

    bool quietGiven = false;
    bool verboseGiven = false;
    /// The value of --duplex, --rotate-backs, --split-on or --interleave; true for any other
    /// argument.
    bool parseStackOption(const QString& argument, const QString& value, QString* error);
    /// The value of an option that takes a number; parseStackOption() for any other argument.
    bool parseNumberOption(const QString& argument, const QString& value, QString* error);
};

/// The one name of candidates that given most likely meant (a unique start of it, or a slip of
/// at most two letters), or empty; for "did you mean" in the messages of unknown names.
QString nearestName(const QString& given, const QStringList& candidates);

/// The usage of one command: what it does, one line per option with what it does and its
/// default, and the exit codes.
QString commandUsage(const QString& command, const QStringList& allowed);

/// The usage of the tool: its commands and the exit codes.
QString toolUsage();

/// The exit codes as the usage texts list them.
QString exitCodesText();

#endif
