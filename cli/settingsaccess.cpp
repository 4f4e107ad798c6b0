// SPDX-License-Identifier: LGPL-2.1-or-later
#include "settingsaccess.h"

#include <VelorScan/device.h>
#include <VelorScan/scansettings.h>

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
            ok = settings.setScanResolution(text);
            offered = settings.scanResolution().availableValues();
        } else if (name == QLatin1String("mode")) {
            ok = settings.setScanMode(text);
            offered = settings.scanMode().availableValues();
        } else if (name == QLatin1String("depth")) {
            ok = settings.setScanDepth(text);
            offered = settings.scanDepth().availableValues();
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
