// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/devicelist.h>

#include "discovery/devicelist_p.h"
#include "discovery/discoverylog_p.h"
#include "runtime/debug_p.h"

#include <KLocalizedString>

#include <sane/sane.h>

#include <QSet>

#include <algorithm>

namespace VelorScan {

namespace {

const QString logPrefix = QStringLiteral("DeviceList");

} // namespace

DeviceListPrivate::DeviceListPrivate(QObject* parent)
    : QObject(parent)
    , enumerationProcess(enumerationProcessFactory(this))
    , storage(deviceListStorageFactory())
{
    connect(enumerationProcess.get(), &AbstractDeviceListHelperProcess::finished, this,
        &DeviceListPrivate::enumerationFinished);
    reload(false);
}

DeviceListPrivate::~DeviceListPrivate()
{
    disconnect(enumerationProcess.get(), nullptr, this, nullptr);
    synchronizeWithStorage();
    storage.reset();
    enumerationProcess.reset();
}

void DeviceListPrivate::synchronizeWithStorage()
{
    const DeviceListRecord stored = storage->load();
    // The list of the later enumeration wins, even over favourites changed here since.
    if (stored.timestamp.isValid() && (!record.timestamp.isValid() || record.timestamp < stored.timestamp))
        record = stored;
    // The file already holds this list: writing it again would only make every application
    // start wait for the disk and for the other applications' locks.
    if (record == stored)
        return;
    storage->save(record);
}

void DeviceListPrivate::reload(bool force)
{
    readyFlag = false;
    if (!force) {
        synchronizeWithStorage();
        if (record.status == 0 && record.timestamp.isValid()
            && record.timestamp.secsTo(QDateTime::currentDateTimeUtc()) < freshnessLimit) {
            readyFlag = true;
            Q_EMIT ready();
            return;
        }
    }
    enumerationProcess->start();
}

void DeviceListPrivate::enumerationFinished()
{
    record.status = enumerationProcess->status();
    record.timestamp = QDateTime::currentDateTimeUtc();

    if (record.status != 0) {
        VELOR_WARNING(VelorScan::discoveryLog)
            << QString::asprintf("Failed to detect SANE devices, last operation status %d", record.status);
        // Favourites stay listed; other devices are kept but hidden.
        for (DeviceListEntry& entry : record.entries) {
            entry.detected = false;
            entry.hidden = !entry.favorite;
        }
        record.numberOfDetectedDevices = 0;
        readyFlag = true;
        Q_EMIT ready();
        return;
    }

    const QVector<DeviceInfo> found = enumerationProcess->devices();
    VELOR_DEBUG(VelorScan::discoveryLog, logPrefix)
        << QString::asprintf("Found %d SANE devices:", int(found.size()));
    for (const DeviceInfo& info : found) {
        VELOR_DEBUG(VelorScan::discoveryLog, logPrefix) << QString::asprintf(" '%s' '%s' '%s' '%s'",
            info.name.toLocal8Bit().constData(), info.vendor.toLocal8Bit().constData(),
            info.model.toLocal8Bit().constData(), info.type.toLocal8Bit().constData());
    }

    for (auto it = record.entries.begin(); it != record.entries.end();) {
        if (it->favorite)
            ++it;
        else
            it = record.entries.erase(it);
    }
    QSet<QByteArray> foundKeys;
    for (const DeviceInfo& info : found) {
        const QByteArray key = deviceKey(info.name);
        foundKeys.insert(key);
        auto it = record.entries.find(key);
        if (it != record.entries.end()) {
            it->info = info;
            it->hidden = false;
            it->detected = true;
        } else {
            record.entries.insert(key, DeviceListEntry { false, true, false, info });
        }
    }
    for (auto it = record.entries.begin(); it != record.entries.end(); ++it) {
        if (!foundKeys.contains(it.key()))
            it->detected = false;
    }
    record.numberOfDetectedDevices = found.size();
    readyFlag = true;
    Q_EMIT ready();
}

const DeviceListEntry* DeviceListPrivate::entry(const QString& name) const
{
    const auto it = record.entries.constFind(deviceKey(name));
    return it == record.entries.constEnd() ? nullptr : &*it;
}

DeviceList::DeviceList(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<DeviceListPrivate>(this))
{
    // Connected only now: a list that was ready at once announced it to no one.
    connect(d.get(), &DeviceListPrivate::ready, this, &DeviceList::ready);
}

DeviceList::~DeviceList() = default;

bool DeviceList::isReady() const { return d->readyFlag; }

void DeviceList::reload(bool force)
{
    if (d->readyFlag)
        d->reload(force);
}

int DeviceList::status() const { return d->record.status; }

QString DeviceList::statusString() const
{
    const int status = d->record.status;
    if (status == -1 || status == 255)
        return ki18n("The SANE device list lookup helper process failed").toString();
    return QString::fromUtf8(sane_strstatus(SANE_Status(status)));
}

QDateTime DeviceList::timestamp() const { return d->record.timestamp; }

int DeviceList::numberOfDetectedDevices() const { return d->record.numberOfDetectedDevices; }

QVector<DeviceInfo> DeviceList::devices() const
{
    QVector<DeviceInfo> result;
    result.reserve(d->record.entries.size());
    for (const DeviceListEntry& entry : d->record.entries) {
        if (!entry.hidden)
            result.append(entry.info);
    }
    std::sort(result.begin(), result.end(),
        [](const DeviceInfo& a, const DeviceInfo& b) { return a.name < b.name; });
    return result;
}

bool DeviceList::contains(const QString& name) const
{
    const DeviceListEntry* entry = d->entry(name);
    return entry && !entry->hidden;
}

DeviceInfo DeviceList::deviceInfo(const QString& name) const
{
    const DeviceListEntry* entry = d->entry(name);
    return entry && !entry->hidden ? entry->info : DeviceInfo();
}

bool DeviceList::isDetected(const QString& name) const
{
    const DeviceListEntry* entry = d->entry(name);
    return entry && entry->detected;
}

bool DeviceList::isFavorites(const QString& name) const
{
    const DeviceListEntry* entry = d->entry(name);
    return entry && entry->favorite;
}

void DeviceList::setFavorites(const QString& name, bool favorite)
{
    const auto it = d->record.entries.find(deviceKey(name));
    if (it != d->record.entries.end() && !it->hidden)
        it->favorite = favorite;
}

} // namespace VelorScan
