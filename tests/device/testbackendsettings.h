// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_TESTS_TESTBACKENDSETTINGS_H
#define VELORSCAN_TESTS_TESTBACKENDSETTINGS_H

#include <VelorScan/device.h>

#include <QStringList>
#include <QVariant>

// Options of SANE's test backend given as "name=value" texts, as scanimage takes them.

/// The test backend keeps option values from one open to the next within a process, while a
/// scanimage run starts from the defaults of test.conf; these settings bring a device back there.
inline QStringList testBackendDefaults()
{
    return QStringLiteral(
        "mode=Color|three-pass=yes|three-pass-order=RGB|three-pass=no|depth=16|"
        "invert-endianess=no|depth=8|mode=Gray|hand-scanner=no|resolution=50|"
        "tl-x=0|tl-y=0|br-x=80|br-y=100|test-picture=Solid black|read-limit=no|"
        "read-delay=no|read-return-value=Default|ppl-loss=0|fuzzy-parameters=no|source=Flatbed")
        .split(QLatin1Char('|'));
}

/// Splits "a=1|b=2" into its settings.
inline QStringList settingList(const char* text)
{
    return QString::fromLatin1(text).split(QLatin1Char('|'), Qt::SkipEmptyParts);
}

/// Sets each "name=value" in order, converting the text as scanimage does ("yes" for true);
/// false with the failing setting in *error.
inline bool applySettings(VelorScan::Device& device, const QStringList& settings, QString* error)
{
    using VelorScan::DeviceOption;
    for (const QString& setting : settings) {
        const QString name = setting.section(QLatin1Char('='), 0, 0);
        const QString text = setting.section(QLatin1Char('='), 1);
        DeviceOption* option = nullptr;
        for (int i = 0; i < device.optionCount() && !option; ++i) {
            if (device.optionAt(i)->name() == name)
                option = device.optionAt(i);
        }
        if (!option) {
            *error = name + QStringLiteral(": no such option");
            return false;
        }
        QVariant value;
        switch (option->type()) {
        case DeviceOption::Bool:
            value = text == QLatin1String("yes");
            break;
        case DeviceOption::Int:
            value = text.toInt();
            break;
        case DeviceOption::Fixed:
            value = text.toDouble();
            break;
        default:
            value = text;
            break;
        }
        if (!option->setValue(value)) {
            *error = setting + QStringLiteral(": ") + option->errorString();
            return false;
        }
    }
    return true;
}

#endif
