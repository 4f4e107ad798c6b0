// SPDX-License-Identifier: LGPL-2.1-or-later
#include "discovery/deviceliststorage_p.h"

#include "discovery/discoverylog_p.h"
#include "runtime/debug_p.h"

#include <KLocalizedString>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace VelorScan {

std::function<AbstractDeviceListStorage*()> deviceListStorageFactory = [] { return new DeviceListStorage; };

namespace {

const QString logPrefix = QStringLiteral("DeviceListStorage");

// A symbolic link could make a save replace another file of the user, a FIFO would block a
// load forever and a directory cannot hold a list; all of them are left alone.
bool isForeignFile(const QString& fileName)
{
    const QFileInfo info(fileName);
    return info.isSymLink() || (info.exists() && !info.isFile());
}

} // namespace

QString defaultDeviceListStorageFileName()
{
    return QStringLiteral("%1/velor-scan/devicelist")
        .arg(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
}

DeviceListStorage::DeviceListStorage()
    : DeviceListStorage(defaultDeviceListStorageFileName())
{ }

DeviceListStorage::DeviceListStorage(const QString& fileName)
    : storageFileName(fileName)
    , lockFileName(fileName + QStringLiteral(".lock"))
{
    if (!QFileInfo(storageFileName).absoluteDir().mkpath(QStringLiteral(".")))
        VELOR_WARNING(VelorScan::discoveryLog) << "Failed to create directory for device list storage file";
}

DeviceListStorage::~DeviceListStorage() = default;

DeviceListRecord DeviceListStorage::load()
{
    // A save replaces the file whole by a rename, so a reader sees the old list or the new one
    // and needs no lock: every program start reads the list, and a lock would make it write
    // (and sync) a lock file and wait for whoever is saving.
    if (isForeignFile(storageFileName)) {
        VELOR_WARNING(VelorScan::discoveryLog)
            << "The device list storage file " << storageFileName << " is not a regular file; ignoring it";
        return {};
    }
    QFile file(storageFileName);
    if (!file.exists()) {
        VELOR_DEBUG(VelorScan::discoveryLog, logPrefix) << "The device list storage file does not exist yet";
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        VELOR_WARNING(VelorScan::discoveryLog) << "Error opening device list storage file for reading";
        return {};
    }
    QDataStream stream(&file);
    DeviceListRecord record;
    if (!readDeviceListRecord(stream, &record))
        VELOR_WARNING(VelorScan::discoveryLog) << "Error reading device list storage file";
    return record;
}

bool DeviceListStorage::save(const DeviceListRecord& record)
{
    QLockFile lock(lockFileName);
    if (!lock.lock())
        VELOR_WARNING(VelorScan::discoveryLog) << "Error when trying to lock a file";

    m_errorString.clear();
    if (isForeignFile(storageFileName)) {
        VELOR_WARNING(VelorScan::discoveryLog) << "The device list storage file " << storageFileName
                                               << " is not a regular file; not replacing it";
        m_errorString = ki18n("'%1' is not a regular file").subs(storageFileName).toString();
        return false;
    }
    // The new list goes to a file beside the old one and is renamed over it only once it is
    // complete, so readers see the old list or the new one, never a part.
    QSaveFile file(storageFileName);
    if (!file.open(QIODevice::WriteOnly)) {
        VELOR_WARNING(VelorScan::discoveryLog) << "Error opening device list storage file for writing";
        m_errorString
            = ki18n("cannot write '%1': %2").subs(storageFileName).subs(file.errorString()).toString();
        return false;
    }
    QDataStream stream(&file);
    stream << record;
    if (stream.status() != QDataStream::Ok || !file.commit()) {
        VELOR_WARNING(VelorScan::discoveryLog) << "Error writing device list storage file";
        m_errorString
            = ki18n("cannot write '%1': %2").subs(storageFileName).subs(file.errorString()).toString();
        return false;
    }
    return true;
}

} // namespace VelorScan
