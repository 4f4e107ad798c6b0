// SPDX-License-Identifier: LGPL-2.1-or-later
#include "settingsaccess.h"

#include "device.h"
#include "scansettings.h"

using namespace VelorScan;

namespace {

QString offeredText(const QStringList& values)
{
    return values.isEmpty() ? QStringLiteral("(none)") : values.join(QStringLiteral(", "));
}

template<typename Setting>
void printSetting(QTextStream& out, const char* name, const Setting& setting)
{
    out << "  " << name << ": " << (setting.available ? setting.value() : QStringLiteral("-"))
        << "  offered: " << offeredText(setting.availableValues())
        << "  available=" << (setting.available ? "yes" : "no") << "  editable=" << (setting.editable ? "yes" : "no")
        << "\n";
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
            ok = settings.setScanArea(text);
            offered = settings.scanArea().availableValues();
            offered << QStringLiteral("WxH+X+Y in mm");
        }
        if (!ok) {
            *error = QStringLiteral("--%1 '%2' is not accepted").arg(name, text);
            const QString reason = settings.errorString();
            if (!reason.isEmpty())
                *error += QStringLiteral(": %1").arg(reason);
            *error += QStringLiteral("; offered values: %1").arg(offeredText(offered));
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
