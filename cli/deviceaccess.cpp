// SPDX-License-Identifier: LGPL-2.1-or-later
#include "deviceaccess.h"

#include <VelorScan/device.h>

#include <sane/sane.h>

#include <QVariant>

using namespace VelorScan;

QString chooseDeviceName(const QString& given, QString* error)
{
    if (!given.isEmpty())
        return given;
    const QString fromEnvironment = QString::fromLocal8Bit(qgetenv("VELOR_SCAN_DEVICE"));
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const SANE_Device** devices = nullptr;
    const SANE_Status status = sane_get_devices(&devices, SANE_FALSE);
    if (status != SANE_STATUS_GOOD) {
        *error = QStringLiteral("cannot list scanners: %1").arg(QString::fromUtf8(sane_strstatus(status)));
        return {};
    }
    if (!devices || !devices[0]) {
        *error = QStringLiteral("no scanner found (give one with -d DEVICE or VELOR_SCAN_DEVICE)");
        return {};
    }
    return QString::fromLocal8Bit(devices[0]->name);
}

bool openDevice(Device* device, const QString& name, QString* error)
{
    const OpenStatus status = device->open(name);
    if (status == OpenStatus::Ok)
        return true;
    *error = QStringLiteral("cannot open device '%1': %2").arg(name, device->errorString());
    return false;
}

DeviceOption* findOption(Device* device, const QString& name)
{
    for (int i = 1; i < device->optionCount(); ++i) {
        DeviceOption* option = device->optionAt(i);
        if (option && option->name() == name)
            return option;
    }
    return nullptr;
}

namespace {

// Booleans accept the words people type; every other type takes the text as it is and
// lets the option convert it (lists as "1; 2; 3").
bool toOptionValue(const DeviceOption* option, const QString& text, QVariant* value)
{
    if (option->type() != DeviceOption::Bool) {
        *value = text;
        return true;
    }
    const QString word = text.trimmed().toLower();
    static const QStringList yes
        = { QStringLiteral("1"), QStringLiteral("true"), QStringLiteral("yes"), QStringLiteral("on") };
    static const QStringList no
        = { QStringLiteral("0"), QStringLiteral("false"), QStringLiteral("no"), QStringLiteral("off") };
    if (yes.contains(word))
        *value = true;
    else if (no.contains(word))
        *value = false;
    else
        return false;
    return true;
}

} // namespace

bool applyAssignments(Device* device, const CommandLine& commandLine, QString* error)
{
    for (const Assignment& assignment : commandLine.assignments) {
        const QString& name = assignment.name;
        const QString& text = assignment.value;
        DeviceOption* option = findOption(device, name);
        if (!option) {
            *error = QStringLiteral("unknown option '%1'").arg(name);
            return false;
        }
        bool ok = false;
        if (!assignment.hasValue) {
            ok = option->type() == DeviceOption::Button ? option->pressButton() : option->setAutoValue();
        } else {
            QVariant value;
            if (!toOptionValue(option, text, &value)) {
                *error = QStringLiteral("option '%1' refused value '%2': not a boolean").arg(name, text);
                return false;
            }
            ok = option->setValue(value);
        }
        if (!ok) {
            *error
                = QStringLiteral("option '%1' refused value '%2': %3").arg(name, text, option->errorString());
            return false;
        }
    }
    return true;
}
