// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DEVICELIST_P_H
#define VELORSCAN_DEVICELIST_P_H

#include "discovery/abstractdevicelisthelperprocess_p.h"
#include "discovery/abstractdeviceliststorage_p.h"
#include "discovery/devicelistrecord_p.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <memory>

namespace VelorScan {

class DeviceListPrivate : public QObject
{
    Q_OBJECT

public:
    /// A cached list younger than this (in seconds) is used without enumerating.
    static constexpr qint64 freshnessLimit = 3600;
    /// A time stamp later than now by more than this (in seconds) comes from a clock that was
    /// wrong: such a list is neither fresh nor newer than another.
    static constexpr qint64 futureTolerance = 300;

    /// Whether a time stamp lies beyond the tolerance in the future.
    static bool isInTheFuture(const QDateTime& timestamp);

    explicit DeviceListPrivate(QObject* parent);
    ~DeviceListPrivate() override;

    void reload(bool force);
    /// false when the list could not be written; errorString then says why.
    bool synchronizeWithStorage();
    void enumerationFinished();
    /// Gives a favourite that the enumeration did not find to the one found device of the same
    /// vendor, model and type among those the list did not know before, the keys in known (a USB
    /// scanner plugged in again gets a new name).
    void moveFavoritesToNewNames(const QVector<DeviceInfo>& found, const QSet<QByteArray>& known);
    /// The entry of a name, or null.
    const DeviceListEntry* entry(const QString& name) const;

    // Destroyed in this order by the destructor: the storage, then the enumeration.
    std::unique_ptr<AbstractDeviceListHelperProcess> enumerationProcess;
    std::unique_ptr<AbstractDeviceListStorage> storage;
    bool readyFlag = false;
    DeviceListRecord record;
    // The list as the file held it at the last synchronisation.
    DeviceListRecord synchronizedRecord;
    QString errorString;
    /// Favourites the last enumeration found under a new name: old name to new name.
    QHash<QString, QString> replacedFavorites;

Q_SIGNALS:
    void ready();
};

} // namespace VelorScan

#endif
