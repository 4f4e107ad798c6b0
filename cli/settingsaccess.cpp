// SPDX-License-Identifier: LGPL-2.1-or-later
#include "settingsaccess.h"

#include <VelorScan/device.h>
#include <VelorScan/deviceoption.h>
#include <VelorScan/scansettings.h>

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

template <typename Setting>
void printSetting(QTextStream& out, const char* name, const Setting& setting)
{
    constexpr int shown = 12;
    out << "  " << name << ": " << (setting.available ? valueText(setting) : QStringLiteral("-"))
        << "  offered: " << offeredText(setting.availableValues(), shown)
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

QString unitText(const QString& name)
{
    if (name == QLatin1String("resolution"))
        return QStringLiteral(" dpi");
    if (name == QLatin1String("depth"))
        return QStringLiteral(" bits");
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
        QStringList offered;
        if (name == QLatin1String("source")) {
            ok = settings.setScanSource(text);
            offered = settings.scanSource().availableValues();
        } else if (name == QLatin1String("resolution")) {
            if (!checkAllowed(name, text, settings.scanResolution().options, error))
                return false;
            ok = settings.setScanResolution(text);
            offered = settings.scanResolution().availableValues();
            if (ok)
                reportValueUsed(name, text, settings.scanResolution().value());
        } else if (name == QLatin1String("mode")) {
            ok = settings.setScanMode(text);
            offered = settings.scanMode().availableValues();
        } else if (name == QLatin1String("depth")) {
            if (!checkAllowed(name, text, settings.scanDepth().options, error))
                return false;
            ok = settings.setScanDepth(text);
            offered = settings.scanDepth().availableValues();
            if (ok)
                reportValueUsed(name, text, settings.scanDepth().value());
        } else if (name == QLatin1String("area")) {
            offered = settings.scanArea().availableValues();
            ok = settings.setScanArea(text);
            const QString preset = ok ? QString() : presetFor(text, offered);
            if (!preset.isEmpty())
                ok = settings.setScanArea(preset);
            offered << QStringLiteral("WxH+X+Y in mm");
        }
        if (!ok) {
            *error = QStringLiteral("--%1 '%2' is not accepted").arg(name, text);
            const QString reason = settings.errorString();
            if (!reason.isEmpty())
                *error += QStringLiteral(": %1").arg(reason);
            *error += QStringLiteral("; offered values: %1").arg(offeredText(offered, 40));
            return false;
        }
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
