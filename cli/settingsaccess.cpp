// SPDX-License-Identifier: LGPL-2.1-or-later
#include "settingsaccess.h"

#include "deviceaccess.h"

#include <VelorScan/device.h>
#include <VelorScan/deviceoption.h>
#include <VelorScan/scansettings.h>

#include <QRegularExpression>
#include <QTextStream>

#include <limits>

using namespace VelorScan;

namespace {

QString offeredText(const QStringList& values, int shown = std::numeric_limits<int>::max())
{
    if (values.isEmpty())
        return QStringLiteral("(none)");
    QString text = QStringList(values.mid(0, shown)).join(QStringLiteral(", "));
    if (values.size() > shown)
        text += QStringLiteral(", ... (%1 values)").arg(values.size());
    return text;
}

// An area that matches no preset is shown as its rectangle, in the form --area takes.
QString valueText(const ScanSettings::ScanAreaSetting& area)
{
    const QString name = area.value();
    if (!name.isEmpty() || !area.available)
        return name;
    const QRectF r = area.scanArea();
    return QStringLiteral("%1x%2+%3+%4 mm").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

template <typename Setting>
QString valueText(const Setting& setting)
{
    return setting.value();
}

QString unitText(const QString& name)
{
    if (name == QLatin1String("resolution"))
        return QStringLiteral(" dpi");
    if (name == QLatin1String("depth"))
        return QStringLiteral(" bits");
    return {};
}

// What a setting offers: a range of its device option as "1 to 1200 dpi", never as the list of
// every value in it; otherwise the list, of at most shown values.
template <typename Setting>
QString offeredText(const QString& name, const Setting& setting, int shown)
{
    if (!unitText(name).isEmpty() && !setting.options.isEmpty()) {
        const DeviceOption::Constraint constraint = setting.options.first()->constraint();
        if (constraint.isRange()) {
            return QStringLiteral("%1 to %2%3")
                .arg(QString::number(constraint.min().toDouble()),
                    QString::number(constraint.max().toDouble()), unitText(name));
        }
    }
    return offeredText(setting.availableValues(), shown);
}

template <typename Setting>
void printSetting(QTextStream& out, const char* name, const Setting& setting)
{
    constexpr int shown = 12;
    out << "  " << name << ": " << (setting.available ? valueText(setting) : QStringLiteral("-"))
        << "  offered: " << offeredText(QString::fromLatin1(name), setting, shown)
        << "  available=" << (setting.available ? "yes" : "no")
        << "  editable=" << (setting.editable ? "yes" : "no") << "\n";
}

// Preset names such as "Letter / ANSI A Landscape" also answer to their first name
// ("Letter Landscape"), and any preset name to its spelling in another case.
QString presetFor(const QString& text, const QStringList& presets)
{
    for (const QString& name : presets) {
        if (name.compare(text, Qt::CaseInsensitive) == 0)
            return name;
        const int slash = name.indexOf(QStringLiteral(" / "));
        if (slash < 0)
            continue;
        QString shortName = name.left(slash);
        if (name.endsWith(QStringLiteral(" Landscape")))
            shortName += QStringLiteral(" Landscape");
        if (shortName.compare(text, Qt::CaseInsensitive) == 0)
            return name;
    }
    return {};
}

// A number for a numeric setting is checked against what the device allows before it is set:
// the device would otherwise move it into its range without a word.
bool checkAllowed(
    const QString& name, const QString& text, const QList<const DeviceOption*>& options, QString* error)
{
    bool isNumber = false;
    const double value = text.toDouble(&isNumber);
    if (!isNumber || options.isEmpty())
        return true; // the setter says what is wrong with it
    const DeviceOption::Constraint constraint = options.first()->constraint();
    if (constraint.isRange()) {
        const double min = constraint.min().toDouble();
        const double max = constraint.max().toDouble();
        if (value >= min && value <= max)
            return true;
        *error = QStringLiteral("--%1 %2 is outside the range the device allows: %3 to %4%5")
                     .arg(name, text, QString::number(min), QString::number(max), unitText(name));
        return false;
    }
    QStringList allowed;
    for (int i = 0; i < constraint.count(); ++i) {
        bool numeric = false;
        const double candidate = constraint.at(i).toDouble(&numeric);
        if (!numeric)
            return true;
        if (qFuzzyCompare(candidate + 1.0, value + 1.0))
            return true;
        allowed.append(QString::number(candidate));
    }
    if (allowed.isEmpty())
        return true;
    *error = QStringLiteral("--%1 %2 is not a value the device allows: %3%4")
                 .arg(name, text, allowed.join(QStringLiteral(", ")), unitText(name));
    return false;
}

// A value the device rounds within its range (to its step) is reported as the value used.
void reportValueUsed(const QString& name, const QString& text, const QString& used)
{
    bool askedNumber = false;
    bool usedNumber = false;
    const double asked = text.toDouble(&askedNumber);
    const double value = used.toDouble(&usedNumber);
    if (!askedNumber || !usedNumber || qFuzzyCompare(asked + 1.0, value + 1.0)
        || verbosity() == Verbosity::Quiet)
        return;
    QTextStream(stderr) << "velor-scan: --" << name << ' ' << text << ": the device uses " << used
                        << unitText(name) << '\n';
}

// The millimetres of a length in mm, cm or in.
double millimetres(double value, const QString& unit)
{
    if (unit.compare(QLatin1String("cm"), Qt::CaseInsensitive) == 0)
        return value * 10.0;
    if (unit.compare(QLatin1String("in"), Qt::CaseInsensitive) == 0)
        return value * 25.4;
    return value;
}

// A rectangle whose numbers name a unit ("210x297mm", "8.5x11in", "100mmx50mm+10mm+5mm") in
// the millimetres --area takes; a number without a unit has the first one named. Any other
// text is returned as it is.
QString areaInMillimetres(const QString& text)
{
    static const QString number = QStringLiteral(R"(\s*(\d+(?:\.\d+)?)\s*(mm|cm|in)?\s*)");
    static const QRegularExpression rectangle(QStringLiteral("^%1x%1(?:([+-])%1([+-])%1)?$").arg(number),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = rectangle.match(text);
    if (!match.hasMatch())
        return text;
    QString unit;
    for (const int group : { 2, 4, 7, 10 }) {
        if (unit.isEmpty())
            unit = match.captured(group);
    }
    if (unit.isEmpty())
        return text;
    const auto length = [&match, &unit](int group) {
        const QString own = match.captured(group + 1);
        return QString::number(millimetres(match.captured(group).toDouble(), own.isEmpty() ? unit : own));
    };
    QString result = length(1) + QLatin1Char('x') + length(3);
    if (match.capturedLength(5) > 0)
        result += match.captured(5) + length(6) + match.captured(8) + length(9);
    return result;
}

// The sources that a common word means ("adf" or "feeder" a feeder that is not duplex,
// "duplex", "flatbed"), found by their names; empty for any other word.
QStringList sourcesForWord(const QString& word, const QStringList& sources)
{
    const QString lower = word.trimmed().toLower();
    QStringList found;
    for (const QString& source : sources) {
        const QString name = source.toLower();
        const bool feeder = name.contains(QLatin1String("adf")) || name.contains(QLatin1String("feeder"));
        const bool duplex = name.contains(QLatin1String("duplex"));
        if (((lower == QLatin1String("adf") || lower == QLatin1String("feeder")) && feeder && !duplex)
            || (lower == QLatin1String("duplex") && duplex)
            || (lower == QLatin1String("flatbed") && name.contains(QLatin1String("flatbed"))))
            found.append(source);
    }
    return found;
}

// --source: a source's name in any case, or a common word that matches exactly one source.
bool applySource(ScanSettings& settings, const QString& text, QString* error)
{
    const QStringList offered = settings.scanSource().availableValues();
    QString source = text;
    for (const QString& name : offered) {
        if (name.compare(text, Qt::CaseInsensitive) == 0)
            source = name;
    }
    const QStringList matching = source == text ? sourcesForWord(text, offered) : QStringList();
    if (matching.size() == 1)
        source = matching.first();
    if (matching.size() > 1) {
        *error = QStringLiteral("--source '%1' matches several sources: %2; give one of them")
                     .arg(text, matching.join(QStringLiteral(", ")));
        return false;
    }
    return settings.setScanSource(source);
}

// --area: a preset, also by a short name or in another case, or a rectangle.
bool applyArea(ScanSettings& settings, const QString& text)
{
    if (settings.setScanArea(areaInMillimetres(text)))
        return true;
    const QString preset = presetFor(text, settings.scanArea().availableValues());
    return !preset.isEmpty() && settings.setScanArea(preset);
}

// The numeric settings: a number, optionally with its unit, in what the device allows.
bool applyNumber(ScanSettings& settings, const QString& name, const QString& text, QString* error)
{
    const bool resolution = name == QLatin1String("resolution");
    const QString number = withoutUnit(text, resolution ? DeviceOption::Dpi : DeviceOption::Bit);
    const auto& options = resolution ? settings.scanResolution().options : settings.scanDepth().options;
    if (!checkAllowed(name, number, options, error))
        return false;
    if (!(resolution ? settings.setScanResolution(number) : settings.setScanDepth(number)))
        return false;
    reportValueUsed(
        name, number, resolution ? settings.scanResolution().value() : settings.scanDepth().value());
    return true;
}

// What the refusal of a setting names as offered.
QString offeredFor(const ScanSettings& settings, const QString& name)
{
    constexpr int shown = 40;
    if (name == QLatin1String("source"))
        return offeredText(name, settings.scanSource(), shown);
    if (name == QLatin1String("resolution"))
        return offeredText(name, settings.scanResolution(), shown);
    if (name == QLatin1String("mode"))
        return offeredText(name, settings.scanMode(), shown);
    if (name == QLatin1String("depth"))
        return offeredText(name, settings.scanDepth(), shown);
    return offeredText(name, settings.scanArea(), shown) + QStringLiteral(", WxH+X+Y in mm");
}

} // namespace

QStringList settingArguments()
{
    return { QStringLiteral("--source"), QStringLiteral("--resolution"), QStringLiteral("--mode"),
        QStringLiteral("--depth"), QStringLiteral("--area") };
}

bool applySettings(Device* device, const CommandLine& commandLine, QString* error)
{
    if (commandLine.settings.isEmpty())
        return true;
    ScanSettings settings;
    settings.setDevice(device);
    for (const auto& [name, text] : commandLine.settings) {
        bool ok = false;
        error->clear();
        if (name == QLatin1String("source"))
            ok = applySource(settings, text, error);
        else if (name == QLatin1String("resolution") || name == QLatin1String("depth"))
            ok = applyNumber(settings, name, text, error);
        else if (name == QLatin1String("mode"))
            ok = settings.setScanMode(text);
        else if (name == QLatin1String("area"))
            ok = applyArea(settings, text);
        if (ok)
            continue;
        if (!error->isEmpty())
            return false;
        // The library's reason names the setting and the value; the offered values follow it
        // once, a range as its bounds.
        *error = QStringLiteral("--%1 '%2' is not accepted").arg(name, text);
        const QString reason = settings.errorString();
        if (!reason.isEmpty())
            *error += QStringLiteral(": %1").arg(reason);
        const QString offered = offeredFor(settings, name);
        if (!reason.contains(QLatin1Char('(') + offered + QLatin1Char(')')))
            *error += QStringLiteral("; offered values: %1").arg(offered);
        return false;
    }
    return true;
}

void printSettings(QTextStream& out, Device* device)
{
    ScanSettings settings;
    settings.setDevice(device);
    out << "settings (driver " << settings.scanSettingsDriverName() << "):\n";
    printSetting(out, "source", settings.scanSource());
    printSetting(out, "area", settings.scanArea());
    printSetting(out, "resolution", settings.scanResolution());
    printSetting(out, "mode", settings.scanMode());
    printSetting(out, "depth", settings.scanDepth());
    printSetting(out, "color inversion", settings.colorInversion());
    printSetting(out, "preview mode", settings.previewMode());
}
