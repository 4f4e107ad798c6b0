// SPDX-License-Identifier: LGPL-2.1-or-later
#include "deviceaccess.h"

#include <VelorScan/device.h>
#include <VelorScan/devicelist.h>

#include <QEventLoop>
#include <QTimer>
#include <QVariant>

using namespace VelorScan;

bool waitForDeviceList(DeviceList* list, QString* error)
{
    if (list->isReady())
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(list, &DeviceList::ready, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(deviceListTimeoutMs);
    loop.exec();
    if (list->isReady())
        return true;
    *error = QStringLiteral("the scanner enumeration did not finish within %1 s")
                 .arg(deviceListTimeoutMs / 1000);
    return false;
}

QString chooseDeviceName(const QString& given, QString* error)
{
    if (!given.isEmpty())
        return given;
    const QString fromEnvironment = QString::fromLocal8Bit(qgetenv("VELOR_SCAN_DEVICE"));
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    DeviceList list;
    if (!waitForDeviceList(&list, error))
        return {};
    const QVector<DeviceInfo> devices = list.devices();
    for (const DeviceInfo& info : devices) {
        if (list.isFavorites(info.name) && list.isDetected(info.name))
            return info.name;
    }
    if (devices.isEmpty()) {
        *error = list.status() == 0
            ? QStringLiteral("no scanner found (give one with -d DEVICE or VELOR_SCAN_DEVICE)")
            : QStringLiteral("cannot list scanners: %1").arg(list.statusString());
        return {};
    }
    return devices.first().name;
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
