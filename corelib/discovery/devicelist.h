// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DEVICELIST_H
#define VELORSCAN_DEVICELIST_H

#include <VelorScan/deviceinfo.h>
#include <VelorScan/velorscancore_export.h>

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

namespace VelorScan {

class DeviceListPrivate;

/**
 * The scanners a user can reach: those found by the last SANE enumeration and those marked
 * as favourites, even while a favourite is switched off. The list is kept in a per-user cache
 * file shared by every application; a successful enumeration younger than one hour is used
 * without enumerating again. Enumeration runs in a separate program, so a hanging backend
 * cannot take the application down.
 *
 * When the cached list is fresh, the list is ready when the constructor returns and no ready()
 * follows; otherwise wait for ready(). A DeviceList belongs to the thread that created it,
 * whose event loop must run for an enumeration to finish. Enumeration failures are not
 * errors: they show in status() and statusString() and still end in ready(). Changes of
 * favourites reach the cache file at the next non-forced reload or when the list is destroyed.
 */
class VELORSCANCORE_EXPORT DeviceList : public QObject
{
    Q_OBJECT

public:
    /// Loads the cached list, or starts enumerating the devices when there is none; ready() says when it is
    /// usable.
    explicit DeviceList(QObject* parent = nullptr);
    ~DeviceList() override;

    /// The list is usable and no reload is running.
    bool isReady() const;
    /// Ignored while a reload runs. Without force a fresh cached list is taken at once (ready()
    /// is emitted before the call returns); with force the devices are enumerated again.
    void reload(bool force);

    /// SANE status of the enumeration the list comes from: 0 for success, -1 when the
    /// enumeration program failed or never ran.
    int status() const;
    /// SANE's text for status(), or why the enumeration program failed.
    QString statusString() const;
    /// When that enumeration ended (UTC); invalid if none did.
    QDateTime timestamp() const;
    /// How many devices the enumeration found (favourites not found are listed but not counted).
    int numberOfDetectedDevices() const;

    /// Every listed device, sorted by name (case-sensitive, upper case first).
    QVector<DeviceInfo> devices() const;
    /// Whether a device of that name is listed.
    bool contains(const QString& name) const;
    /// The listed device of that name, or a default DeviceInfo.
    DeviceInfo deviceInfo(const QString& name) const;
    /// Found by the enumeration the list comes from.
    bool isDetected(const QString& name) const;
    /// Whether the listed device of that name is marked as a favourite.
    bool isFavorites(const QString& name) const;
    /// Marks or unmarks a listed device; names not listed are ignored.
    void setFavorites(const QString& name, bool favorite);
    /**
     * Favourites that the last enumeration of this list did not find by name but found under a
     * new one, old name to new name: a USB scanner plugged in again gets a new SANE name. The
     * favourite mark moves to the one newly detected device (a name the list did not hold) of
     * the same vendor, model and type, only when exactly one fits; the old name is no longer
     * listed.
     */
    QHash<QString, QString> replacedFavorites() const;

    /**
     * Writes the list to the cache file now, as destruction does (a list of a later
     * enumeration stored meanwhile is taken first, and wins over favourites changed here).
     * false when the file could not be written, with the reason in errorString().
     */
    bool synchronize();
    /// Why the last synchronize() failed, for users; empty after a successful one.
    QString errorString() const;

Q_SIGNALS:
    /// The list has been (re)built.
    void ready();

private:
    Q_DISABLE_COPY(DeviceList)
    const std::unique_ptr<DeviceListPrivate> d;
};

} // namespace VelorScan

#endif
