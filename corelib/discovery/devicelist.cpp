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

// Keeps the known scanners in one record that is merged with a stored copy and rebuilt by an
// enumeration. DeviceListPrivate::reload() either accepts the record while it is fresh or starts
// the enumeration process, whose finished() signal leads to enumerationFinished(); both paths set
// readyFlag before they emit ready(). DeviceList is the public face: its getters read the private
// object's state, and its reload() does nothing until readyFlag is set. Entries are found by
// deviceKey() of the name, and hidden ones stay in the record without being listed.
const QString logPrefix = QStringLiteral("DeviceList");

} // namespace

DeviceListPrivate::DeviceListPrivate(QObject* parent)
    : QObject(parent)
    , enumerationProcess(enumerationProcessFactory(this))
    , storage(deviceListStorageFactory())
{
    // Must come before reload(), which may already start the enumeration.
    connect(enumerationProcess.get(), &AbstractDeviceListHelperProcess::finished, this,
        &DeviceListPrivate::enumerationFinished);
    reload(false);
}

DeviceListPrivate::~DeviceListPrivate()
{
    // A finished() that comes during destruction must not change the record while it is being
    // saved.
    disconnect(enumerationProcess.get(), nullptr, this, nullptr);
    // A list unchanged since it was read or written has nothing to give the file.
    if (!(record == synchronizedRecord))
        synchronizeWithStorage();
    storage.reset();
    enumerationProcess.reset();
}

bool DeviceListPrivate::isInTheFuture(const QDateTime& timestamp)
{
    // secsTo() is positive for a later time: a stamp 200 seconds ahead is within the tolerance of
    // 300, one 400 seconds ahead is not.
    return timestamp.isValid() && QDateTime::currentDateTimeUtc().secsTo(timestamp) > futureTolerance;
}

bool DeviceListPrivate::synchronizeWithStorage()
{
    const DeviceListRecord stored = storage->load();
    // The list of the later enumeration wins, even over favourites changed here since. A list
    // dated in the future (a clock that was ahead once, a restored snapshot) would win over
    // every later one: it is taken only when there is nothing else, for its favourites.
    const bool storedIsNewer = stored.timestamp.isValid()
        && (!record.timestamp.isValid()
            || (!isInTheFuture(stored.timestamp) && record.timestamp < stored.timestamp));
    // With equal time stamps the record here stays, so favourites changed since the last load are
    // the ones saved.
    if (storedIsNewer)
        record = stored;
    // The file already holds this list: writing it again would only make every application
    // start wait for the disk and for the other applications' locks.
    if (record == stored) {
        synchronizedRecord = record;
        return true;
    }
    if (storage->save(record)) {
        // Moves on only after a successful save, so a list that could not be written still differs
        // from it and the destructor tries again.
        synchronizedRecord = record;
        return true;
    }
    errorString = storage->errorString();
    return false;
}

void DeviceListPrivate::reload(bool force)
{
    readyFlag = false;
    if (!force) {
        synchronizeWithStorage();
        // An age of 3599 seconds is still fresh, 3600 is not. The test for the future is needed
        // because a later stamp gives a negative age, which would pass the limit.
        if (record.status == 0 && record.timestamp.isValid() && !isInTheFuture(record.timestamp)
            && record.timestamp.secsTo(QDateTime::currentDateTimeUtc()) < freshnessLimit) {
            // Set before the signal, so that a slot sees a ready list and may itself call
            // reload().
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
    // A failed enumeration is stamped too, so its record counts as later than older stored ones;
    // its status keeps reload(false) from taking it as fresh.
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

    // Collected before the erasing below, because moveFavoritesToNewNames() needs each name held
    // before this enumeration, including hidden and undetected ones.
    QSet<QByteArray> known;
    for (auto it = record.entries.cbegin(); it != record.entries.cend(); ++it)
        known.insert(it.key());
    // Favourites stay even if they were not found; other entries return below only when the
    // enumeration reports them. erase() gives the next iterator, so the loop header does not
    // advance.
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
        // What is still here is a favourite or a key that this loop has just inserted; updating in
        // place keeps the favourite mark.
        if (it != record.entries.end()) {
            it->info = info;
            it->hidden = false;
            it->detected = true;
        } else {
            record.entries.insert(key, DeviceListEntry { false, true, false, info });
        }
    }
    // A favourite carried over still has the flag of an earlier enumeration, and the next call
    // picks the missing favourites by it.
    for (auto it = record.entries.begin(); it != record.entries.end(); ++it) {
        if (!foundKeys.contains(it.key()))
            it->detected = false;
    }
    moveFavoritesToNewNames(found, known);
    record.numberOfDetectedDevices = found.size();
    readyFlag = true;
    Q_EMIT ready();
}

namespace {

// Testing a.model is enough for both sides: b.model must equal it, so an empty model never
// matches.
bool isSameKind(const DeviceInfo& a, const DeviceInfo& b)
{
    // Without a model there is nothing to tell two scanners apart by.
    return !a.model.isEmpty() && a.vendor == b.vendor && a.model == b.model && a.type == b.type;
}

} // namespace

// Needs the detected flags of this enumeration. The match must be unique both ways: if favourites
// A and B of one model are both missing and only C of that model is new, C is the single fit for
// each, but two missing favourites fit C, so neither mark moves.
void DeviceListPrivate::moveFavoritesToNewNames(
    const QVector<DeviceInfo>& found, const QSet<QByteArray>& known)
{
    replacedFavorites.clear();
    QVector<QByteArray> missing;
    for (auto it = record.entries.cbegin(); it != record.entries.cend(); ++it) {
        if (it->favorite && !it->detected)
            missing.append(it.key());
    }
    // Only a name the list has not seen before: a second scanner of the same model that was
    // listed all along is another scanner, not the favourite under a new name.
    QVector<QByteArray> candidates;
    for (const DeviceInfo& info : found) {
        if (!known.contains(deviceKey(info.name)))
            candidates.append(deviceKey(info.name));
    }
    for (const QByteArray& oldKey : qAsConst(missing)) {
        // A copy, since the entry is removed below while its name is still needed.
        const DeviceInfo old = record.entries.value(oldKey).info;
        QVector<QByteArray> fits;
        for (const QByteArray& key : qAsConst(candidates)) {
            if (isSameKind(record.entries.value(key).info, old))
                fits.append(key);
        }
        if (fits.size() != 1)
            continue;
        // The one fitting device must not fit another missing favourite either.
        const DeviceInfo& replacement = record.entries.value(fits.first()).info;
        const auto fitsReplacement
            = [&](const QByteArray& key) { return isSameKind(record.entries.value(key).info, replacement); };
        if (std::count_if(missing.cbegin(), missing.cend(), fitsReplacement) != 1)
            continue;
        // The key exists, as candidates come from the devices just entered, so [] changes that
        // entry and adds none.
        record.entries[fits.first()].favorite = true;
        record.entries.remove(oldKey);
        candidates.removeOne(fits.first());
        replacedFavorites.insert(old.name, replacement.name);
        VELOR_DEBUG(VelorScan::discoveryLog, logPrefix)
            << "The favourite " << old.name << " was not found; " << replacement.name
            << " has its vendor, model and type and is the favourite now";
    }
}

const DeviceListEntry* DeviceListPrivate::entry(const QString& name) const
{
    // The pointer leads into the record and holds only until the entries change.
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
    // Without this check a second call could start the enumeration process again before it has
    // finished.
    if (d->readyFlag)
        d->reload(force);
}

int DeviceList::status() const { return d->record.status; }

QString DeviceList::statusString() const
{
    const int status = d->record.status;
    // These two values are reported as a failure of the helper process; any other status is turned
    // into text by SANE.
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
    // Sorted here so that the result does not depend on the order in which the record holds its
    // entries.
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
    // No test for hidden is needed after a failed enumeration, which clears detected in each
    // entry.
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
    // Changes the record in memory only; it then differs from synchronizedRecord, which makes the
    // destructor write it.
    if (it != d->record.entries.end() && !it->hidden)
        it->favorite = favorite;
}

QHash<QString, QString> DeviceList::replacedFavorites() const { return d->replacedFavorites; }

bool DeviceList::synchronize()
{
    // synchronizeWithStorage() sets the text only on failure, so the reason of an earlier one has
    // to be cleared first.
    d->errorString.clear();
    return d->synchronizeWithStorage();
}

QString DeviceList::errorString() const { return d->errorString; }

} // namespace VelorScan
