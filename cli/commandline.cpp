// SPDX-License-Identifier: LGPL-2.1-or-later
#include "commandline.h"

#include <QLoggingCategory>
#include <QTextStream>

#include <algorithm>
#include <limits>

namespace {

// Turns the arguments of a velor-scan command into the fields of a CommandLine and builds the
// usage texts from static tables. parseCommand calls parse, which hands dashed arguments to
// takeLongOption or takeShortOptions; these end in takeFlag or takeValue, and takeValue passes
// names it does not know on to parseNumberOption and then parseStackOption. The option table
// serves both sides: it decides whether an option takes a value and supplies its usage line.
// Parsing adds to the object without resetting it, so each command line needs a fresh one. This
// variable is set once parsing has succeeded without --help.
Verbosity currentVerbosity = Verbosity::Normal;

/// One option of the tool as its usage describes it.
struct OptionHelp
{
    // The long form with both dashes, as lookups compare the whole name.
    const char* name;
    /// The short form, or 0.
    char shortName;
    /// The value's placeholder, or nullptr for a flag without a value.
    const char* value;
    const char* description;
    /// The default, or nullptr when there is none worth naming.
    const char* defaultText;
};

// Every option of every command; a command's usage shows those it allows, in this order.
const OptionHelp optionHelp[] = {
    { "--device", 'd', "DEVICE", "the device to use",
        "$VELOR_SCAN_DEVICE, else the first device SANE reports" },
    { "--set", 0, "NAME[=VALUE]",
        "set a device option before anything else; NAME alone presses a button or selects the "
        "automatic value; may be repeated",
        nullptr },
    { "--source", 0, "TEXT",
        "the scan source, such as Flatbed or \"Automatic Document Feeder\"; adf, feeder, flatbed or "
        "duplex (in any case) pick the one source of that kind",
        "the device's" },
    { "--resolution", 0, "DPI", "the resolution in dots per inch (300 or 300dpi)", "the device's" },
    { "--mode", 0, "TEXT", "the scan mode, such as Color, Gray or Lineart", "the device's" },
    { "--depth", 0, "BITS", "the bits per sample (8 or 8bits)", "the device's" },
    { "--area", 0, "PRESET|WxH[+X+Y]",
        "the scan area: a preset such as A4, \"Letter Landscape\" or \"Entire area\", or a "
        "rectangle in millimetres or with a unit of mm, cm or in (210x297mm, 8.5x11in)",
        "the device's" },
    { "--output", 'o', "FILE",
        "where to save: a file for one page, else the base name of numbered files (out/scan gives "
        "out/scan_1.png, ...), or - for standard output (one page, PNM unless --format names another "
        "format); required",
        nullptr },
    { "--format", 0, "FORMAT",
        "the file format: pdf, tiff, djvu, an image format Qt writes, or pnm (PBM, PGM or PPM by the page's "
        "kind)",
        "the suffix of -o, else png" },
    { "--pages", 0, "N", "the number of pages to scan; 0 scans until the feeder is empty", "1" },
    { "--multipage", 0, nullptr, "save all pages in one document (pdf, tiff, djvu)",
        "one document for pdf, tiff and djvu, else one file per page" },
    { "--per-page", 0, nullptr, "save each page in a file of its own, also for pdf, tiff and djvu", nullptr },
    { "--first-number", 0, "N", "the number of the first file when each page gets its own", "1" },
    { "--number-step", 0, "N", "what the file number grows by from page to page",
        "1, or no number for a single page" },
    { "--timeout", 0, "SECONDS", "fail when the scanner sends no data for this long; 0 waits for ever",
        "60" },
    { "--jpeg-quality", 0, "N", "the JPEG quality (1 to 100) of grey and colour PDF pages and JPEG files",
        "85" },
    { "--lossless", 0, nullptr, "store every PDF page losslessly",
        "JPEG for grey and colour pages unless lossless is smaller" },
    { "--skip-blank", 0, nullptr, "leave out blank pages, reporting each on standard error", nullptr },
    { "--blank-level", 0, "F",
        "where the blank-page test runs (--skip-blank, --split-on blank, scan --keep-blank): a pixel is dark "
        "below this fraction of white, between 0 and 1",
        "0.5" },
    { "--max-black-ratio", 0, "F",
        "where the blank-page test runs: a page is blank when its share of dark pixels is below this, "
        "between 0 and 1",
        "0.025" },
    { "--invert", 0, nullptr, "invert the colours of every saved page", nullptr },
    { "--confirm", 0, nullptr,
        "wait for Enter on standard input before each page; the end of input ends the run", nullptr },
    { "--duplex", 0, "MODE",
        "scan both sides of every sheet (MODE manual or device): manual scans the fronts, asks to turn the "
        "stack over and press "
        "Enter, scans the backs and puts the pages in reading order; device uses the scanner's own "
        "duplex source",
        "one side" },
    { "--rotate-backs", 0, "DEG",
        "with --duplex: turn every back clockwise by 90, 180 or 270 degrees (180 for a feeder that turns "
        "sheets over their short edge)",
        "0" },
    { "--split-on", 0, "KIND",
        "split the batch into documents at separator sheets, which are not saved; KIND blank: a blank "
        "sheet; barcode[=PATTERN]: a sheet with a barcode (1-D or QR) whose text matches the regular "
        "expression PATTERN (with --duplex: either side a barcode, or both sides blank); the documents are "
        "saved as NAME_1, NAME_2, ...",
        "PATTERN PATCHT" },
    { "--keep-blank", 0, nullptr,
        "keep the pages the blank-page test finds blank, listing each on standard error with its dark "
        "ratio for review",
        nullptr },
    { "--interleave", 0, "ORDER",
        "the first half of the inputs are the fronts of a stack, the rest its backs, in ORDER reversed "
        "(last sheet first, as a turned stack gives them) or normal; the pages are saved in reading order",
        nullptr },
    { "--ocr", 0, "LANGS",
        "read the text of every page in the languages LANGS (such as eng or deu+eng); a PDF gets it as an "
        "invisible text layer",
        nullptr },
    { "--rotate", 0, "auto", "turn every page whose text lies at 90, 180 or 270 degrees upright", nullptr },
    { "--text", 0, "FILE",
        "with --ocr: also write the text to FILE, one page after another, separated by form feeds", nullptr },
    { "--list-languages", 0, nullptr, "print the installed text recognition languages, one a line", nullptr },
    { "--refresh", 0, nullptr, "enumerate the devices again instead of using the list found at start-up",
        nullptr },
    { "--favorite", 0, "NAME", "mark a device as a favourite; may be repeated", nullptr },
    { "--unfavorite", 0, "NAME", "remove a device from the favourites; may be repeated", nullptr },
    { "--cached", 0, nullptr,
        "print the list kept from the last enumeration, however old, without asking SANE", nullptr },
    { "--ping", 0, nullptr, "check whether each network scanner answers", nullptr },
    { "--detect-document", 0, nullptr, "find the sheet on the glass and whiten everything around it",
        nullptr },
    { "--deskew", 0, nullptr, "also turn the sheet upright and cut it out; implies --detect-document",
        nullptr },
    { "--max-angle", 0, "DEG", "the largest skew looked for, 0 to 45 degrees", "10" },
    { "--edge-threshold", 0, "N", "the gradient a sheet's edge needs, 1 to 1000", "50" },
    { "--max-pixels", 0, "N", "refuse inputs of more pixels than this, before decoding them", "400000000" },
    { "--json", 0, nullptr, "print the list as JSON", "a table" },
    { "--quiet", 'q', nullptr, "print nothing but errors", nullptr },
    { "--verbose", 'v', nullptr, "add the library's debug output for the device and the settings", nullptr },
    { "--help", 'h', nullptr, "print this help and exit", nullptr },
};

/// Where a command's option means something else than the table above says.
struct CommandOptionHelp
{
    // A row applies when both the command and the option name match.
    const char* command;
    const char* name;
    const char* description;
    // Replaces the general default even when it is nullptr: "process --json" thus loses the
    // "(default: a table)" that "devices --json" may show.
    const char* defaultText;
};

const CommandOptionHelp commandOptionHelp[] = {
    { "process", "--json",
        "print one JSON object per input on a line: {\"input\", \"found\", \"corners\", \"angle\"}, with "
        "--split-on also \"document\" (the number of the document the page went into) or \"separator\": "
        "true, "
        "with --ocr or --rotate also \"rotation\" (degrees turned clockwise) and \"words\" (the number read)",
        nullptr },
    { "scan", "--json",
        "print one JSON object per page on a line instead of the names of the files: {\"page\"}, with "
        "--skip-blank, --keep-blank or --split-on blank also \"blank\" and \"blackRatio\", with --split-on "
        "\"document\" (the number of the document the page went into) or \"separator\": true, with --ocr or "
        "--rotate \"rotation\" and \"words\"",
        nullptr },
    { "process", "--output",
        "where to save: a file for one input, else the base name of numbered files; required", nullptr },
    { "process", "--multipage", "save all pages in one document (pdf, tiff, djvu)",
        "one document for pdf, tiff and djvu, else one file per input" },
    { "process", "--per-page", "save each input in a file of its own, also for pdf, tiff and djvu", nullptr },
};

// Accepted by every command without being in its allowed list. They are flags: optionTakesValue
// says so even if the table should lack one of them.
const QStringList globalOptions
    = { QStringLiteral("--quiet"), QStringLiteral("--verbose"), QStringLiteral("--help") };

/// One command of the tool as its usage describes it.
struct CommandHelp
{
    // Compared with the command as typed, in exact case.
    const char* name;
    const char* synopsis;
    const char* description;
};

const CommandHelp commandHelp[] = {
    { "devices", "[OPTIONS]",
        "Lists the devices SANE finds and the favourites, with their vendor, model and type." },
    { "options", "[OPTIONS]",
        "Opens a device, applies the --set assignments and settings in order and prints every "
        "option and the high-level settings." },
    { "scan", "[OPTIONS] -o FILE", "Scans pages and saves them as files or one document." },
    { "process", "[OPTIONS] -o FILE INPUT...",
        "Post-processes image files already on disk as scanned pages are (finding the sheet on the "
        "glass, deskewing it) and saves them as files or one document." },
    { "ocr", "--list-languages", "Lists the languages text recognition (--ocr) can read." },
};

// Compares whole names exactly, so neither a short form nor a prefix is found; returns nullptr for
// an unknown name.
const OptionHelp* findOption(const QString& name)
{
    for (const OptionHelp& option : optionHelp) {
        if (name == QLatin1String(option.name))
            return &option;
    }
    return nullptr;
}

/// The long form of a short option ("-d" gives "--device"), or the argument itself.
QString longForm(const QString& argument)
{
    // Exactly two characters, the second no dash, so "--" and combined letters come back
    // unchanged. takeShortOptions splits combined letters before it calls this, and takes an
    // unchanged result to mean that no option has that letter.
    if (argument.size() == 2 && argument.at(0) == QLatin1Char('-') && argument.at(1) != QLatin1Char('-')) {
        for (const OptionHelp& option : optionHelp) {
            if (option.shortName && argument.at(1) == QLatin1Char(option.shortName))
                return QLatin1String(option.name);
        }
    }
    return argument;
}

// Accepts a whole decimal number that fits an int and is not below minimum. On failure *value
// keeps what it had, so a default survives. There is no upper bound here: callers with one test
// the stored value afterwards.
bool parseInt(const QString& text, int minimum, int* value)
{
    bool ok = false;
    const int parsed = text.toInt(&ok);
    if (!ok || parsed < minimum)
        return false;
    *value = parsed;
    return true;
}

// A fraction strictly between 0 and 1, as the blank-page test takes it.
bool parseFraction(const QString& text, double* value)
{
    bool ok = false;
    const double parsed = text.toDouble(&ok);
    // Written as a negated range rather than as two rejections so that NaN, for which every
    // comparison is false, is refused as well.
    if (!ok || !(parsed > 0.0 && parsed < 1.0))
        return false;
    *value = parsed;
    return true;
}

/// text in lines of at most 100 columns, the first after a prefix of indent columns and the
/// others indented by as much.
QString wrapped(const QString& text, int indent)
{
    constexpr int width = 100;
    QString result;
    // column counts from the left edge of the screen, prefix included, so column > indent means
    // that the current line already holds a word. An indent of 27 leaves 73 columns for text.
    int column = indent;
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& word : words) {
        // The 1 is the space that would go before the word. The first word of a line is never
        // moved down, so a word too long for any line stands whole on one of its own instead of
        // leaving an empty line.
        if (column > indent && column + 1 + word.size() > width) {
            result += QLatin1Char('\n') + QString(indent, QLatin1Char(' '));
            column = indent;
        } else if (column > indent) {
            result += QLatin1Char(' ');
            ++column;
        }
        result += word;
        column += word.size();
    }
    return result;
}

/// The edit distance of two words, a swap of neighbours counting as one edit.
int editDistance(const QString& a, const QString& b)
{
    // d[i][j] is the distance between the first i letters of a and the first j of b. Row 0 and
    // column 0 stand for an empty word, where each letter costs one edit, so both sizes need one
    // extra place.
    QVector<QVector<int>> d(a.size() + 1, QVector<int>(b.size() + 1));
    for (int i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (int j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (int i = 1; i <= a.size(); ++i) {
        for (int j = 1; j <= b.size(); ++j) {
            const int cost = a.at(i - 1) == b.at(j - 1) ? 0 : 1;
            // The cheapest of dropping a letter of a, adding one of b, or replacing one, which is
            // free where the letters agree.
            d[i][j] = std::min({ d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost });
            // Two neighbours in swapped order cost one edit instead of two replacements, so
            // "--jsno" is at distance 1 from "--json". The test on i and j keeps the look two rows
            // and columns back inside the table.
            if (i > 1 && j > 1 && a.at(i - 1) == b.at(j - 2) && a.at(i - 2) == b.at(j - 1))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

} // namespace

// Finds the name the user probably meant, first by prefix and then by edit distance, and returns
// an empty string when no candidate is clearly the one. An ambiguous word thus gets no suggestion
// rather than a misleading one.
QString nearestName(const QString& given, const QStringList& candidates)
{
    // Only the given word is put in lower case, so the candidates have to be in lower case
    // already; "--JSON" then finds "--json".
    const QString word = given.toLower();
    // The start of exactly one name is taken as meant for it ("--res" for "--resolution").
    QStringList starting;
    for (const QString& candidate : candidates) {
        // With three characters at least one letter follows the two dashes; "--" alone would be
        // the start of every long option.
        if (word.size() >= 3 && candidate.startsWith(word))
            starting.append(candidate);
    }
    // A start shared by several names, as "--re" is by "--resolution" and "--refresh", decides
    // nothing and goes on to the distance search.
    if (starting.size() == 1)
        return starting.first();
    // Otherwise the one nearest name within two edits, and fewer than half the word's letters.
    QString nearest;
    int best = std::numeric_limits<int>::max();
    bool tie = false;
    for (const QString& candidate : candidates) {
        const int distance = editDistance(word, candidate);
        // A strictly better name also clears the tie, since a tie between worse names no longer
        // matters. Only a tie at the final best distance prevents a suggestion.
        if (distance < best) {
            best = distance;
            nearest = candidate;
            tie = false;
        } else if (distance == best) {
            tie = true;
        }
    }
    // Dashes are not counted, as nearly every candidate shares them and they would make short
    // words look longer. One edit needs at least 3 letters and two edits at least 5: "--jsno" has
    // 4 letters and 1 edit, and 2 < 4 lets "--json" through.
    const int letters = QString(word).remove(QLatin1Char('-')).size();
    if (nearest.isEmpty() || tie || best > 2 || 2 * best >= letters)
        return {};
    return nearest;
}

// Normal until parseCommand has accepted a command line, then what that line asked for.
Verbosity verbosity() { return currentVerbosity; }

namespace {

bool isAllowedOption(const QStringList& allowed, const QString& name)
{
    return allowed.contains(name) || globalOptions.contains(name);
}

// Whether an allowed option takes a value: the table says, and an option it lacks does.
bool optionTakesValue(const QString& name)
{
    const OptionHelp* option = findOption(name);
    // The placeholder in the table is the switch: giving an entry a value text makes the parser
    // consume an argument for it, and nullptr makes it a flag that refuses one.
    return option ? option->value != nullptr : !globalOptions.contains(name);
}

QString unknownOptionText(const QString& name, const QStringList& allowed, const QString& helpPointer)
{
    QStringList candidates = allowed + globalOptions;
    // "INPUT" in an allowed list is a marker that plain arguments are accepted, not an option to
    // suggest.
    candidates.removeAll(QStringLiteral("INPUT"));
    // A short option arrives here as a dash and one letter, too little to guess from, so it gets
    // no suggestion.
    const QString nearest = name.startsWith(QLatin1String("--")) ? nearestName(name, candidates) : QString();
    return nearest.isEmpty()
        ? QStringLiteral("unknown option '%1'; %2").arg(name, helpPointer)
        : QStringLiteral("unknown option '%1' (did you mean '%2'?); %3").arg(name, nearest, helpPointer);
}

} // namespace

// Walks the arguments once and returns false with *error set at the first one it cannot accept. It
// also returns true when it meets --help, leaving the rest unread and the contradictions below
// untested, so a caller has to look at help before using the other fields. error must not be null.
bool CommandLine::parse(
    const QStringList& arguments, const QStringList& allowed, QString* error, const QString& command)
{
    const QString helpPointer = command.isEmpty()
        ? QStringLiteral("--help lists the options")
        : QStringLiteral("'velor-scan %1 --help' lists the options").arg(command);
    bool optionsEnded = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& given = arguments.at(i);
        // A lone "-" counts as a plain argument, not as an option without a letter. After "--"
        // everything does, which is how a file whose name starts with a dash can be given.
        if (optionsEnded || given == QLatin1String("-") || !given.startsWith(QLatin1Char('-'))) {
            if (!allowed.contains(QStringLiteral("INPUT"))) {
                *error = QStringLiteral("unexpected argument '%1'; %2").arg(given, helpPointer);
                return false;
            }
            inputs.append(given);
            continue;
        }
        // Tested after optionsEnded, so that a second "--" is an input, and before the long
        // options, which would report it as unknown.
        if (given == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // Both functions get the address of i because an option may use up the following argument
        // as its value; the loop then goes on behind it.
        const Step step = given.startsWith(QLatin1String("--"))
            ? takeLongOption(arguments, &i, allowed, helpPointer, error)
            : takeShortOptions(arguments, &i, allowed, helpPointer, error);
        // Stop means that --help was met, which counts as success; what remains is Failed, with
        // the error already set.
        if (step != Step::Next)
            return step == Step::Stop;
    }
    // The two marks are needed because verbosity holds only the last of the two options and could
    // not show that both were given. Testing after the loop makes the order of the options
    // irrelevant.
    if (quietGiven && verboseGiven) {
        *error = QStringLiteral("-q and -v contradict each other; %1").arg(helpPointer);
        return false;
    }
    if (perPage && multiPage) {
        *error = QStringLiteral("--per-page and --multipage contradict each other; %1").arg(helpPointer);
        return false;
    }
    return true;
}

// --name, --name VALUE or --name=VALUE
CommandLine::Step CommandLine::takeLongOption(const QStringList& arguments, int* i,
    const QStringList& allowed, const QString& helpPointer, QString* error)
{
    const QString& given = arguments.at(*i);
    const int eq = given.indexOf(QLatin1Char('='));
    // Splits at the first '=', so "--set=mode=Gray" is --set with the value "mode=Gray". There
    // must be something between the dashes and the '=': "--=x" stays whole and is reported as
    // unknown in full.
    const QString name = eq > 2 ? given.left(eq) : given;
    if (!isAllowedOption(allowed, name)) {
        *error = unknownOptionText(name, allowed, helpPointer);
        return Step::Failed;
    }
    if (!optionTakesValue(name)) {
        // Refuses a value even if it is empty, so "--json=" is an error too.
        if (eq > 2) {
            *error = QStringLiteral("%1 takes no value; %2").arg(name, helpPointer);
            return Step::Failed;
        }
        return takeFlag(name) ? Step::Next : Step::Stop; // --help
    }
    QString value;
    // The next argument is taken as it is, even with a leading dash, which lets "--first-number
    // -5" and "--output -" work. A value started with '=' never falls back to the next argument,
    // so "--output= x" fails instead of using x.
    if (eq > 2) {
        value = given.mid(eq + 1);
    } else if (*i + 1 < arguments.size()) {
        value = arguments.at(++*i);
    }
    // Covers both an empty value and the end of the arguments, so takeValue is not called with an
    // empty string.
    if (value.isEmpty()) {
        *error = QStringLiteral("%1 needs a value; %2").arg(name, helpPointer);
        return Step::Failed;
    }
    return takeValue(name, value, error) ? Step::Next : Step::Failed;
}

// Short options, alone or combined as the C library's getopt takes them: -qL is -q -L, and an
// option with a value takes the rest of the argument (-dtest:0) or the next one.
CommandLine::Step CommandLine::takeShortOptions(const QStringList& arguments, int* i,
    const QStringList& allowed, const QString& helpPointer, QString* error)
{
    const QString& given = arguments.at(*i);
    // Goes through the letters until one takes a value. For "-qdtest:0", k = 1 sets quiet and k =
    // 2 finds -d, which takes "test:0" and ends the argument.
    for (int k = 1; k < given.size(); ++k) {
        const QString shortName = QStringLiteral("-") + given.at(k);
        const QString name = longForm(shortName);
        // An unchanged name means that the table has no such letter. A letter that belongs to an
        // option of another command is refused in the same words.
        if (name == shortName || !isAllowedOption(allowed, name)) {
            *error = unknownOptionText(shortName, allowed, helpPointer);
            return Step::Failed;
        }
        if (!optionTakesValue(name)) {
            // -h ends the run at once, so letters after it are not looked at.
            if (!takeFlag(name))
                return Step::Stop; // -h
            continue;
        }
        QString value = given.mid(k + 1);
        // -d=test:0 would open a device named "=test:0": '=' belongs to the long form only.
        if (value.startsWith(QLatin1Char('='))) {
            *error = QStringLiteral("%1 takes its value attached (%1%2) or as the next argument, not after "
                                    "'='; %3")
                         .arg(shortName, value.mid(1), helpPointer);
            return Step::Failed;
        }
        // Only the last letter of the argument may turn to the next argument for its value;
        // otherwise the value is attached. Moving *i on keeps parse from reading that value again
        // as an option or input.
        if (value.isEmpty() && k + 1 == given.size() && *i + 1 < arguments.size())
            value = arguments.at(++*i);
        if (value.isEmpty()) {
            *error = QStringLiteral("%1 needs a value; %2").arg(name, helpPointer);
            return Step::Failed;
        }
        // The value has used up the rest of this argument, so the loop must not go on to read its
        // letters as options.
        return takeValue(name, value, error) ? Step::Next : Step::Failed;
    }
    return Step::Next;
}

// Sets the field of a flag and returns false for --help alone, which tells the callers to stop. A
// flag named in no branch is accepted without effect, so a new entry in the option table needs a
// branch here as well.
bool CommandLine::takeFlag(const QString& argument)
{
    if (argument == QLatin1String("--help")) {
        help = true;
        return false;
    }
    if (argument == QLatin1String("--quiet")) {
        // The field keeps the last of -q and -v; parse refuses the pair once all arguments are
        // read.
        verbosity = Verbosity::Quiet;
        quietGiven = true;
    } else if (argument == QLatin1String("--verbose")) {
        verbosity = Verbosity::Verbose;
        verboseGiven = true;
    } else if (argument == QLatin1String("--multipage")) {
        multiPage = true;
    } else if (argument == QLatin1String("--per-page")) {
        perPage = true;
    } else if (argument == QLatin1String("--lossless")) {
        lossless = true;
    } else if (argument == QLatin1String("--refresh")) {
        refresh = true;
    } else if (argument == QLatin1String("--ping")) {
        ping = true;
    } else if (argument == QLatin1String("--json")) {
        json = true;
    } else if (argument == QLatin1String("--detect-document")) {
        detectDocument = true;
    } else if (argument == QLatin1String("--deskew")) {
        // Deskewing needs the sheet found first, so this switches on the detection too.
        deskew = detectDocument = true;
    } else if (argument == QLatin1String("--skip-blank")) {
        skipBlank = true;
    } else if (argument == QLatin1String("--invert")) {
        invert = true;
    } else if (argument == QLatin1String("--confirm")) {
        confirm = true;
    } else if (argument == QLatin1String("--cached")) {
        cached = true;
    } else if (argument == QLatin1String("--keep-blank")) {
        keepBlank = true;
    } else if (argument == QLatin1String("--list-languages")) {
        listLanguages = true;
    }
    return true;
}

// Stores the value of an option, or returns false with *error set. Texts such as the device or the
// format are stored unchecked, as what they may be depends on more than the command line. Lists
// grow with each repetition, while for single values the last one given wins.
bool CommandLine::takeValue(const QString& argument, const QString& value, QString* error)
{
    // These five go into one list instead of fields of their own, which keeps the order in which
    // they were typed. The list holds the name without its dashes, "resolution" for --resolution.
    static const QStringList settingNames = { QStringLiteral("--source"), QStringLiteral("--resolution"),
        QStringLiteral("--mode"), QStringLiteral("--depth"), QStringLiteral("--area") };
    if (argument == QLatin1String("--device")) {
        device = value;
    } else if (argument == QLatin1String("--set")) {
        // The third member records whether there was an '=', since the empty value alone cannot
        // tell "NAME=", which sets an empty text, from "NAME", which presses a button or selects
        // the automatic value. Further '=' signs belong to the value.
        const int eq = value.indexOf(QLatin1Char('='));
        assignments.append(
            { eq < 0 ? value : value.left(eq), eq < 0 ? QString() : value.mid(eq + 1), eq >= 0 });
    } else if (settingNames.contains(argument)) {
        settings.append({ argument.mid(2), value });
    } else if (argument == QLatin1String("--favorite")) {
        favorite.append(value);
    } else if (argument == QLatin1String("--unfavorite")) {
        unfavorite.append(value);
    } else if (argument == QLatin1String("--output")) {
        output = value;
    } else if (argument == QLatin1String("--format")) {
        format = value;
    } else if (argument == QLatin1String("--ocr")) {
        if (value.isEmpty()) {
            *error = QStringLiteral("--ocr needs languages, such as eng or deu+eng");
            return false;
        }
        ocrLanguages = value;
    } else if (argument == QLatin1String("--rotate")) {
        // A value with a single legal word, stored as a plain flag once it has been checked.
        if (value != QLatin1String("auto")) {
            *error = QStringLiteral("--rotate needs auto, not '%1'").arg(value);
            return false;
        }
        rotateAuto = true;
    } else if (argument == QLatin1String("--text")) {
        textFile = value;
    } else {
        return parseNumberOption(argument, value, error);
    }
    return true;
}

// Handles the options whose value is a number and passes the others on. A number out of range may
// already be in its field when this returns false, so the fields are of use only after parse has
// succeeded.
bool CommandLine::parseNumberOption(const QString& argument, const QString& value, QString* error)
{
    if (argument == QLatin1String("--pages")) {
        if (!parseInt(value, 0, &pages)) {
            *error = QStringLiteral("--pages needs a number of 0 or more, not '%1'").arg(value);
            return false;
        }
    } else if (argument == QLatin1String("--first-number")) {
        // The smallest int as minimum lets negative numbers and zero through; only text that is no
        // int is refused.
        if (!parseInt(value, std::numeric_limits<int>::min(), &firstNumber)) {
            *error = QStringLiteral("--first-number needs a number, not '%1'").arg(value);
            return false;
        }
    } else if (argument == QLatin1String("--timeout")) {
        if (!parseInt(value, 0, &timeout)) {
            *error = QStringLiteral("--timeout needs a number of seconds, 0 or more, not '%1'").arg(value);
            return false;
        }
    } else if (argument == QLatin1String("--jpeg-quality")) {
        // The upper bound is read from the field, which works because || tests it only after
        // parseInt has stored the number.
        if (!parseInt(value, 1, &jpegQuality) || jpegQuality > 100) {
            *error = QStringLiteral("--jpeg-quality needs a number from 1 to 100, not '%1'").arg(value);
            return false;
        }
    } else if (argument == QLatin1String("--max-angle")) {
        // Any int is accepted at this point: the range of 0 to 45 in the usage is not tested here.
        if (!parseInt(value, std::numeric_limits<int>::min(), &maxAngle)) {
            *error = QStringLiteral("--max-angle needs a whole number of degrees, not '%1'").arg(value);
            return false;
        }
    } else if (argument == QLatin1String("--edge-threshold")) {
        if (!parseInt(value, std::numeric_limits<int>::min(), &edgeThreshold)) {
            *error = QStringLiteral("--edge-threshold needs a number, not '%1'").arg(value);
            return false;
        }
    } else if (argument == QLatin1String("--max-pixels")) {
        bool ok = false;
        // Read as a 64-bit number, since a pixel limit may well exceed what an int holds.
        maxPixels = value.toLongLong(&ok);
        if (!ok || maxPixels < 1) {
            *error = QStringLiteral("--max-pixels needs a number of 1 or more, not '%1'").arg(value);
            return false;
        }
    } else if (argument == QLatin1String("--number-step")) {
        if (!parseInt(value, std::numeric_limits<int>::min(), &numberStep)) {
            *error = QStringLiteral("--number-step needs a number, not '%1'").arg(value);
            return false;
        }
        // Lets a step of 1 that was typed be told from the default of 1, for which the usage
        // promises no number on a single page.
        numberStepGiven = true;
    } else if (argument == QLatin1String("--blank-level") || argument == QLatin1String("--max-black-ratio")) {
        // The two options differ only in the fields they fill, so one test serves both; level
        // picks the value here and the matching mark below.
        const bool level = argument == QLatin1String("--blank-level");
        if (!parseFraction(value, level ? &blankLevel : &maxBlackRatio)) {
            *error = QStringLiteral("%1 needs a number between 0 and 1 (both excluded), not '%2'")
                         .arg(argument, value);
            return false;
        }
        (level ? blankLevelGiven : maxBlackRatioGiven) = true;
    } else {
        return parseStackOption(argument, value, error);
    }
    return true;
}

// The last link of the chain that starts in takeValue. An option none of these functions names
// ends here with true and its value dropped, so a new option with a value needs a branch in one of
// them.
bool CommandLine::parseStackOption(const QString& argument, const QString& value, QString* error)
{
    if (argument == QLatin1String("--duplex")) {
        if (value != QLatin1String("manual") && value != QLatin1String("device")) {
            *error = QStringLiteral("--duplex needs manual or device, not '%1'").arg(value);
            return false;
        }
        // Any other word has been refused above, so what is not manual is device here.
        duplex = value == QLatin1String("manual") ? Duplex::Manual : Duplex::Device;
    } else if (argument == QLatin1String("--rotate-backs")) {
        // The three tests depend on each other: the minimum of 0 keeps out -90 and the limit of
        // 360 keeps out 450, both of which are multiples of 90.
        if (!parseInt(value, 0, &rotateBacks) || rotateBacks % 90 != 0 || rotateBacks >= 360) {
            *error = QStringLiteral("--rotate-backs needs 0, 90, 180 or 270, not '%1'").arg(value);
            return false;
        }
        rotateBacksGiven = true;
    } else if (argument == QLatin1String("--split-on")) {
        const int eq = value.indexOf(QLatin1Char('='));
        const QString kind = eq < 0 ? value : value.left(eq);
        // A blank sheet has no pattern to match, so "blank=x" is not accepted and falls through to
        // the error.
        if (kind == QLatin1String("blank") && eq < 0) {
            splitOn = SplitOn::Blank;
        } else if (kind == QLatin1String("barcode")) {
            splitOn = SplitOn::Barcode;
            // Plain "barcode" leaves the default pattern in place, while "barcode=" replaces it
            // with an empty one. A pattern may contain '=' itself, as the split is at the first.
            if (eq >= 0)
                splitPattern = value.mid(eq + 1);
        } else {
            *error
                = QStringLiteral("--split-on needs blank, barcode or barcode=PATTERN, not '%1'").arg(value);
            return false;
        }
    } else if (argument == QLatin1String("--interleave")) {
        if (value != QLatin1String("reversed") && value != QLatin1String("normal")) {
            *error = QStringLiteral("--interleave needs reversed or normal, not '%1'").arg(value);
            return false;
        }
        interleave = value == QLatin1String("reversed") ? Interleave::Reversed : Interleave::Normal;
    }
    return true;
}

// Returns an exit code when the command has to end now, after an error or --help, and nullopt when
// it should go on with the parsed fields. Errors go to standard error and the requested help to
// standard output, so the help can be piped.
std::optional<int> CommandLine::parseCommand(
    const QString& command, const QStringList& arguments, const QStringList& allowed)
{
    QString error;
    const bool ok = parse(arguments, allowed, &error, command);
    if (!ok) {
        QTextStream(stderr) << "velor-scan " << command << ": " << error << '\n';
        return ExitUsage;
    }
    // Comes after the error test: a mistake before --help is still reported, whereas arguments
    // behind it were never read.
    if (help) {
        QTextStream(stdout) << commandUsage(command, allowed);
        return ExitSuccess;
    }
    // Published for verbosity() only now, so a refused command line or a call for help leaves the
    // previous level in place.
    currentVerbosity = verbosity;
    if (verbosity == Verbosity::Verbose) {
        // Switches on the debug output of two logging categories by name; without -v the logging
        // rules are left untouched.
        QLoggingCategory::setFilterRules(QStringLiteral("velor-scan.core.device.debug=true\n"
                                                        "velor-scan.core.settings.debug=true"));
    }
    return std::nullopt;
}

QString exitCodesText()
{
    // The indent of 5 is the width of "  0  ", so lines that wrap start under the text and not
    // under the number.
    return QStringLiteral("Exit codes:\n  0  ") + wrapped(QStringLiteral("success"), 5)
        + QStringLiteral("\n  1  ")
        + wrapped(
            QStringLiteral("a device could not be opened, a scan failed or was cancelled, or a file could "
                           "not be saved"),
            5)
        + QStringLiteral("\n  2  ")
        + wrapped(
            QStringLiteral("usage error: an unknown or incomplete argument, or a value the format or the "
                           "device does not accept; nothing was scanned or written"),
            5)
        + QLatin1Char('\n');
}

// Builds the help of one command from the tables. A command without an entry in commandHelp still
// gets its option list, only without synopsis and description.
QString commandUsage(const QString& command, const QStringList& allowed)
{
    QString text;
    QTextStream out(&text);
    const CommandHelp* found = nullptr;
    for (const CommandHelp& entry : commandHelp) {
        if (command == QLatin1String(entry.name))
            found = &entry;
    }
    out << "usage: velor-scan " << command;
    if (found)
        out << ' ' << found->synopsis << "\n\n" << wrapped(QString::fromUtf8(found->description), 0);
    out << "\n\nOptions:\n";
    QStringList shown;
    // Writes the entry of one option; it captures command because the wording may depend on it.
    const auto line = [&out, &command](const OptionHelp& option) {
        QString names
            = option.shortName ? QStringLiteral("-%1, ").arg(QLatin1Char(option.shortName)) : QString();
        names += QLatin1String(option.name);
        if (option.value)
            names += QLatin1Char(' ') + QLatin1String(option.value);
        // This text hides the outer one, which out is writing to.
        const char* text = option.description;
        const char* defaultText = option.defaultText;
        // Replaces description and default together, so a row without a default removes the
        // general one.
        for (const CommandOptionHelp& special : commandOptionHelp) {
            if (command == QLatin1String(special.command) && qstrcmp(option.name, special.name) == 0) {
                text = special.description;
                defaultText = special.defaultText;
            }
        }
        QString description = QString::fromUtf8(text);
        if (defaultText)
            description += QStringLiteral(" (default: %1)").arg(QString::fromUtf8(defaultText));
        // Two spaces, 24 columns for the names and one more space make up the 27 given to wrapped.
        // A name longer than 24 is not cut but pushes its first line to the right, so the two
        // numbers have to change together.
        out << "  " << names.leftJustified(24) << ' ' << wrapped(description, 27) << '\n';
    };
    // Goes through the table and not through allowed, so options appear in the same order for
    // every command.
    for (const OptionHelp& option : optionHelp) {
        const QString name = QLatin1String(option.name);
        if (allowed.contains(name) || globalOptions.contains(name)) {
            line(option);
            shown.append(name);
        }
    }
    // An option the command allows but the table does not describe still gets its line.
    for (const QString& name : allowed) {
        // "INPUT" is left out as it marks plain arguments, which the synopsis already shows.
        if (!shown.contains(name) && name != QLatin1String("INPUT"))
            out << "  " << name.leftJustified(24) << " (undocumented)\n";
    }
    out << '\n'
        << wrapped(QStringLiteral("Every option with a value also takes it as --name=VALUE; -d and -o also "
                                  "take it attached (-dDEVICE). Short options combine (-qdDEVICE), and -- "
                                  "ends the options."),
               0)
        << "\n\n"
        << exitCodesText();
    return text;
}

// Lists the commands in table order; their options are left to commandUsage.
QString toolUsage()
{
    QString text;
    QTextStream out(&text);
    out << "usage: velor-scan COMMAND [OPTIONS]\n"
           "       velor-scan -L [OPTIONS]      (velor-scan devices)\n"
           "       velor-scan --version | -V\n"
           "       velor-scan --help | -h\n\nCommands:\n";
    for (const CommandHelp& entry : commandHelp) {
        // The indent of 13 is two spaces, ten columns for the name and one space; a command name
        // of more than ten letters would need both numbers raised.
        out << "  " << QString::fromLatin1(entry.name).leftJustified(10) << ' '
            << wrapped(QString::fromUtf8(entry.description), 13) << '\n';
    }
    out << "\n'velor-scan COMMAND --help' lists the options of a command.\n\n" << exitCodesText();
    return text;
}
