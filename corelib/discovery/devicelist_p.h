// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DEVICELIST_P_H
#define VELORSCAN_DEVICELIST_P_H

#include "discovery/abstractdevicelisthelperprocess_p.h"
#include "discovery/abstractdeviceliststorage_p.h"
#include "discovery/devicelistrecord_p.h"

#include <QObject>

#include <memory>

namespace VelorScan {

class DeviceListPrivate : public QObject
{
    Q_OBJECT

public:
    /// A cached list younger than this (in seconds) is used without enumerating.
    static constexpr qint64 freshnessLimit = 3600;

    explicit DeviceListPrivate(QObject* parent);
    ~DeviceListPrivate() override;

    void reload(bool force);
    void synchronizeWithStorage();
    void enumerationFinished();
    /// The entry of a name, or null.
    const DeviceListEntry* entry(const QString& name) const;

    // Destroyed in this order by the destructor: the storage, then the enumeration.
    std::unique_ptr<AbstractDeviceListHelperProcess> enumerationProcess;
    std::unique_ptr<AbstractDeviceListStorage> storage;
    bool readyFlag = false;
    DeviceListRecord record;

Q_SIGNALS:
    void ready();
};

} // namespace VelorScan

#endif
