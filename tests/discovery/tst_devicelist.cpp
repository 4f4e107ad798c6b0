// SPDX-License-Identifier: LGPL-2.1-or-later
// DeviceList over a storage and an enumeration the test controls.
#include <VelorScan/devicelist.h>

#include "discovery/abstractdevicelisthelperprocess_p.h"
#include "discovery/abstractdeviceliststorage_p.h"

#include <sane/sane.h>

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace VelorScan;

// Checks how DeviceList loads, enumerates, merges and saves, with the list file and the helper
// process replaced by objects in memory. initTestCase() puts its own functions into the two global
// factories, so a new DeviceList works on a TestStorage over m_storage and on a TestEnumeration
// that m_enumeration points to. A test fills m_storage.stored before it creates the list, then
// plays the end of an enumeration with finishEnumeration(). It reads the outcome from the list or,
// after a synchronisation or the list's destruction, from m_storage. The metatypes let data rows
// carry whole records and device vectors.
Q_DECLARE_METATYPE(VelorScan::DeviceListRecord)
Q_DECLARE_METATYPE(QVector<VelorScan::DeviceInfo>)

namespace {

// The file's content, shared by every list of a test as the cache file is by processes.
struct SharedStorage
{
    // A default record has no valid timestamp and counts as no stored list at all.
    DeviceListRecord stored;
    // The two counters let a test show that the list left the storage alone.
    int loads = 0;
    int saves = 0;
    /// Saves fail with this reason when it is not empty.
    QString refusal;
};

// Holds only a pointer to the shared content, so that content outlives the list and the next list
// of the test finds it.
class TestStorage : public AbstractDeviceListStorage
{
public:
    explicit TestStorage(SharedStorage* shared)
        : m_shared(shared)
    { }
    DeviceListRecord load() override
    {
        ++m_shared->loads;
        return m_shared->stored;
    }
    bool save(const DeviceListRecord& record) override
    {
        // Counted before the refusal is looked at, so refused attempts count too.
        ++m_shared->saves;
        // A refused save leaves the stored record as it was.
        if (!m_shared->refusal.isEmpty())
            return false;
        m_shared->stored = record;
        return true;
    }
    // The reason and the refusal are the same string, so clearing it ends both.
    QString errorString() const override { return m_shared->refusal; }

private:
    SharedStorage* m_shared;
};

// Stands in for the helper process. start() only records the call; the enumeration stays pending
// until the test calls finish() with the result it wants.
class TestEnumeration : public AbstractDeviceListHelperProcess
{
public:
    using AbstractDeviceListHelperProcess::AbstractDeviceListHelperProcess;
    void start() override
    {
        ++starts;
        running = true;
        // No result is known while it runs, so the status of the previous run must not show
        // through.
        m_status = -1;
    }
    int status() const override { return m_status; }
    QVector<DeviceInfo> devices() const override { return running ? QVector<DeviceInfo>() : m_devices; }

    void finish(int status, const QVector<DeviceInfo>& devices = {})
    {
        // All state is set before the signal goes out, because a directly connected slot asks for
        // status() and devices() while finished() is still being emitted.
        running = false;
        m_status = status;
        // A failed enumeration delivers no devices, whatever the test passed.
        m_devices = status == 0 ? devices : QVector<DeviceInfo>();
        Q_EMIT finished();
    }

    int starts = 0;
    bool running = false;

private:
    int m_status = -1;
    QVector<DeviceInfo> m_devices;
};

// Devices made without model and vendor are alike in everything but their name. This matters
// wherever a favourite may follow a device to a new name.
DeviceInfo device(const char* name, const char* model = "model", const char* vendor = "vendor")
{
    return DeviceInfo { QString::fromUtf8(name), QString::fromUtf8(vendor), QString::fromUtf8(model),
        QStringLiteral("flatbed scanner") };
}

// Keeps the order of the list, so comparisons with the result also check the sorting.
QStringList names(const QVector<DeviceInfo>& devices)
{
    QStringList result;
    for (const DeviceInfo& info : devices)
        result << info.name;
    return result;
}

// A negative age dates the list in the future: -7200 gives a timestamp two hours ahead.
DeviceListRecord storedList(qint64 ageSeconds, int status, const QVector<DeviceInfo>& devices)
{
    DeviceListRecord record;
    record.timestamp = QDateTime::currentDateTimeUtc().addSecs(-ageSeconds);
    record.status = status;
    record.numberOfDetectedDevices = devices.size();
    for (const DeviceInfo& info : devices)
        record.entries.insert(deviceKey(info.name), DeviceListEntry { false, true, false, info });
    return record;
}

} // namespace

class TestDeviceList : public QObject
{
    Q_OBJECT

private:
    SharedStorage m_storage;
    // The enumeration of the list created last. It goes away with that list, so it must not be
    // used after the list's scope ends.
    TestEnumeration* m_enumeration = nullptr;
    // The factories found at the start, put back by cleanupTestCase().
    std::function<AbstractDeviceListStorage*()> m_savedStorageFactory;
    std::function<AbstractDeviceListHelperProcess*(QObject*)> m_savedEnumerationFactory;

    // Runs the list's pending enumeration to its end.
    bool finishEnumeration(DeviceList* list, int status, const QVector<DeviceInfo>& devices = {})
    {
        // Fails unless an enumeration is really pending, so a test whose reload did not start one
        // stops here.
        if (!m_enumeration || !m_enumeration->running || list->isReady())
            return false;
        // finish() emits its signal directly, so the spy has to exist before the call, and ready()
        // must have arrived exactly once when it returns.
        QSignalSpy ready(list, &DeviceList::ready);
        m_enumeration->finish(status, devices);
        return ready.count() == 1 && list->isReady();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_savedStorageFactory = deviceListStorageFactory;
        m_savedEnumerationFactory = enumerationProcessFactory;
        deviceListStorageFactory = [this] { return new TestStorage(&m_storage); };
        // The factory keeps the pointer as well as returning it; this is how a test gets hold of
        // the enumeration inside the list.
        enumerationProcessFactory = [this](QObject* parent) {
            m_enumeration = new TestEnumeration(parent);
            return m_enumeration;
        };
    }

    void cleanupTestCase()
    {
        deviceListStorageFactory = m_savedStorageFactory;
        enumerationProcessFactory = m_savedEnumerationFactory;
    }

    void init()
    {
        // Drops the stored list, the counters and any refusal left by the previous test or row.
        m_storage = SharedStorage();
        m_enumeration = nullptr;
    }

    void freshStoredList()
    {
        // Ten minutes old with status 0: young enough to be used as it is.
        m_storage.stored = storedList(600, 0, { device("test:0") });
        DeviceList list;
        QVERIFY(list.isReady());
        // The enumeration object exists for a fresh list too, only it was not started.
        QCOMPARE(m_enumeration->starts, 0);
        QCOMPARE(names(list.devices()), QStringList { QStringLiteral("test:0") });
        QCOMPARE(list.status(), 0);
        QCOMPARE(list.timestamp(), m_storage.stored.timestamp);
        QCOMPARE(list.numberOfDetectedDevices(), 1);

        QSignalSpy ready(&list, &DeviceList::ready);
        list.reload(false);
        // No event loop runs between the two lines, so ready() is emitted before reload() returns.
        QCOMPARE(ready.count(), 1);
        QVERIFY(list.isReady());
        QCOMPARE(m_enumeration->starts, 0);

        const int loads = m_storage.loads;
        list.reload(true);
        QCOMPARE(m_enumeration->starts, 1);
        QVERIFY(!list.isReady());
        // A forced reload starts the enumeration without reading the storage first.
        QCOMPARE(m_storage.loads, loads);
        // While it runs, reloads are ignored and the list answers as it was.
        list.reload(true);
        list.reload(false);
        QCOMPARE(m_enumeration->starts, 1);
        QCOMPARE(m_storage.loads, loads);
        QCOMPARE(names(list.devices()), QStringList { QStringLiteral("test:0") });
        QVERIFY(finishEnumeration(&list, 0, { device("test:1") }));
        QCOMPARE(names(list.devices()), QStringList { QStringLiteral("test:1") });
    }

    void storedListNeedsEnumeration_data()
    {
        QTest::addColumn<DeviceListRecord>("stored");
        QTest::newRow("none") << DeviceListRecord();
        QTest::newRow("two hours old") << storedList(7200, 0, { device("test:0") });
        // Only a minute old, but the nonzero status makes the list unusable.
        QTest::newRow("failed enumeration") << storedList(60, 4, { device("test:0") });
        // The age can only grow between building this row and reading it, so the list is at least
        // 3600 seconds old, and that is already too old.
        QTest::newRow("one hour old") << storedList(3600, 0, { device("test:0") });
    }

    void storedListNeedsEnumeration()
    {
        QFETCH(DeviceListRecord, stored);
        m_storage.stored = stored;
        DeviceList list;
        QVERIFY(!list.isReady());
        QCOMPARE(m_enumeration->starts, 1);
        QVERIFY(finishEnumeration(&list, 0, { device("test:0"), device("test:1") }));
        QCOMPARE(list.numberOfDetectedDevices(), 2);
        // The list carries the time of this enumeration and not that of the stored record.
        QVERIFY(list.timestamp().secsTo(QDateTime::currentDateTimeUtc()) < 60);
    }

    // A clock that was ahead once left a list dated in the future: within a small tolerance it
    // is fresh, beyond it the list is enumerated again, its favourites kept.
    void futureTimestamp_data()
    {
        QTest::addColumn<qint64>("secondsAhead");
        QTest::addColumn<bool>("fresh");
        QTest::newRow("a minute ahead") << qint64(60) << true;
        QTest::newRow("two hours ahead") << qint64(7200) << false;
        QTest::newRow("a year ahead") << qint64(365) * 86400 << false;
    }

    void futureTimestamp()
    {
        QFETCH(qint64, secondsAhead);
        QFETCH(bool, fresh);
        // Two entries, of which only the second becomes a favourite, to see which one outlives the
        // new enumeration.
        m_storage.stored = storedList(-secondsAhead, 0, { device("old:1"), device("favourite") });
        m_storage.stored.entries[deviceKey(QStringLiteral("favourite"))].favorite = true;
        {
            DeviceList list;
            QCOMPARE(list.isReady(), fresh);
            QCOMPARE(m_enumeration->starts, fresh ? 0 : 1);
            if (fresh)
                return;
            // The new device has another model; with the same one it could be taken for the
            // favourite under a new name.
            QVERIFY(finishEnumeration(&list, 0, { device("new:1", "other model") }));
            // "old:1" was neither found nor marked and is gone.
            QCOMPARE(names(list.devices()), (QStringList { QStringLiteral("favourite"), QStringLiteral("new:1") }));
            QVERIFY(list.isFavorites(QStringLiteral("favourite")));
        }
        // The enumeration of now replaced the list from the future in the file.
        QVERIFY(qAbs(m_storage.stored.timestamp.secsTo(QDateTime::currentDateTimeUtc())) < 60);
        QVERIFY(m_storage.stored.entries.contains(deviceKey(QStringLiteral("new:1"))));
    }

    // A list in memory is not replaced by one another process left dated in the future.
    void futureListIsNotNewer()
    {
        DeviceList list;
        QVERIFY(finishEnumeration(&list, 0, { device("here") }));
        m_storage.stored = storedList(-7200, 0, { device("from the future") });
        // A reload without force compares with the stored record. Its timestamp is the later one,
        // but two hours ahead is beyond the tolerance, so the list in memory stays.
        list.reload(false);
        QVERIFY(list.isReady());
        QCOMPARE(names(list.devices()), QStringList { QStringLiteral("here") });
        // The same reload also wrote the list back over the record from the future.
        QCOMPARE(m_storage.stored.entries.size(), 1);
        QVERIFY(m_storage.stored.entries.contains(deviceKey(QStringLiteral("here"))));
    }

    // The sequence of enumerations a favourite lives through.
    void favouritesAcrossEnumerations()
    {
        DeviceList list;
        QVERIFY(finishEnumeration(&list, 0, { device("A"), device("B") }));
        QCOMPARE(names(list.devices()), (QStringList { QStringLiteral("A"), QStringLiteral("B") }));
        list.setFavorites(QStringLiteral("B"), true);
        QVERIFY(list.isFavorites(QStringLiteral("B")));

        list.reload(true);
        // B is not found this time. It stays listed because it is a favourite, while A takes over
        // the new details.
        QVERIFY(finishEnumeration(&list, 0, { device("A", "new model") }));
        QCOMPARE(names(list.devices()), (QStringList { QStringLiteral("A"), QStringLiteral("B") }));
        QVERIFY(list.isDetected(QStringLiteral("A")));
        QCOMPARE(list.deviceInfo(QStringLiteral("A")).model, QStringLiteral("new model"));
        QVERIFY(!list.isDetected(QStringLiteral("B")));
        QVERIFY(list.isFavorites(QStringLiteral("B")));
        QCOMPARE(list.numberOfDetectedDevices(), 1);

        list.reload(true);
        // Has to be announced before the warning is printed; QTest also fails the test if the
        // announced message does not come.
        QTest::ignoreMessage(QtWarningMsg, "Failed to detect SANE devices, last operation status 4");
        // After a failure nothing counts as detected: A is hidden, and B remains visible only as a
        // favourite.
        QVERIFY(finishEnumeration(&list, 4));
        QVERIFY(!list.contains(QStringLiteral("A")));
        QVERIFY(!list.isDetected(QStringLiteral("A")));
        QCOMPARE(list.deviceInfo(QStringLiteral("A")), DeviceInfo());
        QVERIFY(list.contains(QStringLiteral("B")));
        QCOMPARE(names(list.devices()), QStringList { QStringLiteral("B") });
        QCOMPARE(list.numberOfDetectedDevices(), 0);
        QCOMPARE(list.status(), 4);
        // Status 4 is SANE_STATUS_INVAL, so the text is the one SANE gives for it.
        QCOMPARE(list.statusString(), QString::fromUtf8(sane_strstatus(SANE_STATUS_INVAL)));

        // A hidden entry keeps its place but cannot be marked.
        list.setFavorites(QStringLiteral("A"), true);
        QVERIFY(!list.isFavorites(QStringLiteral("A")));

        list.reload(true);
        // A successful enumeration that finds A brings it back into view.
        QVERIFY(finishEnumeration(&list, 0, { device("A") }));
        QVERIFY(list.contains(QStringLiteral("A")));
        QVERIFY(list.isDetected(QStringLiteral("A")));
        QCOMPARE(list.status(), 0);

        list.reload(true);
        QTest::ignoreMessage(QtWarningMsg, "Failed to detect SANE devices, last operation status -1");
        // Hides A once more, this time with the status of a helper that delivered no result.
        QVERIFY(finishEnumeration(&list, -1));
        list.reload(true);
        QVERIFY(finishEnumeration(&list, 0, { device("C", "model C") }));
        // A hidden device that is not found again is gone; the favourite stays.
        QCOMPARE(names(list.devices()), (QStringList { QStringLiteral("B"), QStringLiteral("C") }));
        QVERIFY(!list.isDetected(QStringLiteral("A")));

        list.setFavorites(QStringLiteral("B"), false);
        list.reload(true);
        // Without its mark B is an ordinary device, and not being found removes it.
        QVERIFY(finishEnumeration(&list, 0, { device("C", "model C") }));
        QCOMPARE(names(list.devices()), QStringList { QStringLiteral("C") });
    }

    void statusString_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        // -1 and 255 are not SANE status values, so they get a text about the helper; the other
        // rows expect SANE's own text.
        const QString helperFailed = QStringLiteral("The SANE device list lookup helper process failed");
        QTest::newRow("crashed or not started") << -1 << helperFailed;
        QTest::newRow("program failure") << 255 << helperFailed;
        QTest::newRow("device busy") << int(SANE_STATUS_DEVICE_BUSY)
                                     << QString::fromUtf8(sane_strstatus(SANE_STATUS_DEVICE_BUSY));
        QTest::newRow("out of memory")
            << int(SANE_STATUS_NO_MEM) << QString::fromUtf8(sane_strstatus(SANE_STATUS_NO_MEM));
    }

    void statusString()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        DeviceList list;
        // The warning contains the status, so the expected message is built for each row.
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(
                QStringLiteral("Failed to detect SANE devices, last operation status %1").arg(status)));
        QVERIFY(finishEnumeration(&list, status));
        QCOMPARE(list.status(), status);
        QCOMPARE(list.statusString(), text);
        QVERIFY(list.devices().isEmpty());
    }

    void setFavoritesOnUnknownName()
    {
        DeviceList list;
        QVERIFY(finishEnumeration(&list, 0, { device("A") }));
        // Marking a name that is not in the list must not create an entry for it.
        list.setFavorites(QStringLiteral("Z"), true);
        QVERIFY(!list.isFavorites(QStringLiteral("Z")));
        QVERIFY(!list.contains(QStringLiteral("Z")));
        QCOMPARE(names(list.devices()), QStringList { QStringLiteral("A") });
    }

    // A USB scanner plugged in again gets a new name: the favourite follows it when exactly one
    // detected device has its vendor, model and type.
    void favouriteUnderNewName_data()
    {
        QTest::addColumn<QVector<DeviceInfo>>("found");
        QTest::addColumn<QString>("newName");
        QTest::newRow("one fits") << QVector<DeviceInfo> { device("usb:001:006", "Perfection"),
            device("other", "Other") } << "usb:001:006";
        // With two candidates the choice would be a guess, so the favourite stays with its old
        // name.
        QTest::newRow("two fit") << QVector<DeviceInfo> { device("usb:001:006", "Perfection"),
            device("usb:001:007", "Perfection") } << QString();
        QTest::newRow("another vendor") << QVector<DeviceInfo> { device("usb:001:006", "Perfection", "Canon") }
                                        << QString();
        QTest::newRow("other model") << QVector<DeviceInfo> { device("usb:001:006", "Perfection 2") }
                                     << QString();
        // A second scanner of the model, listed before, is another scanner.
        QTest::newRow("known before") << QVector<DeviceInfo> { device("usb:002:001", "Perfection") } << QString();
    }

    void favouriteUnderNewName()
    {
        QFETCH(QVector<DeviceInfo>, found);
        QFETCH(QString, newName);
        const QString oldName = QStringLiteral("usb:001:005");
        DeviceList list;
        // Both scanners have the same vendor, model and type, and only the first becomes a
        // favourite. The second is the known scanner that the last row finds again.
        QVERIFY(finishEnumeration(
            &list, 0, { device("usb:001:005", "Perfection"), device("usb:002:001", "Perfection") }));
        list.setFavorites(oldName, true);
        list.reload(true);
        QVERIFY(finishEnumeration(&list, 0, found));
        if (newName.isEmpty()) {
            QVERIFY(list.replacedFavorites().isEmpty());
            QVERIFY(list.isFavorites(oldName));
            QVERIFY(!list.isDetected(oldName));
            // No device that was found may have received the mark.
            for (const DeviceInfo& info : qAsConst(found))
                QVERIFY(!list.isFavorites(info.name));
            return;
        }
        QCOMPARE(list.replacedFavorites(), (QHash<QString, QString> { { oldName, newName } }));
        QVERIFY(list.isFavorites(newName));
        QVERIFY(list.isDetected(newName));
        QVERIFY(!list.contains(oldName));
        // The old name is replaced and not kept beside the new one, so the list is exactly as long
        // as what was found.
        QCOMPARE(list.devices().size(), found.size());
        // The next enumeration finds it by name.
        list.reload(true);
        QVERIFY(finishEnumeration(&list, 0, found));
        // replacedFavorites() tells of the latest enumeration only; this one found the favourite
        // under its current name.
        QVERIFY(list.replacedFavorites().isEmpty());
        QVERIFY(list.isFavorites(newName));
    }

    // Two favourites of the same kind and one device of it: which one came back is unknown.
    void twoFavouritesOneDevice()
    {
        DeviceList list;
        QVERIFY(finishEnumeration(&list, 0, { device("usb:1"), device("usb:2") }));
        list.setFavorites(QStringLiteral("usb:1"), true);
        list.setFavorites(QStringLiteral("usb:2"), true);
        list.reload(true);
        // All three devices have the default vendor, model and type, so usb:3 fits both favourites
        // equally well.
        QVERIFY(finishEnumeration(&list, 0, { device("usb:3") }));
        QVERIFY(list.replacedFavorites().isEmpty());
        QVERIFY(!list.isFavorites(QStringLiteral("usb:3")));
    }

    // A save the storage refuses is reported with its reason.
    void refusedSave()
    {
        DeviceList list;
        QVERIFY(finishEnumeration(&list, 0, { device("A") }));
        list.setFavorites(QStringLiteral("A"), true);
        m_storage.refusal = QStringLiteral("the disk is full");
        QVERIFY(!list.synchronize());
        QCOMPARE(list.errorString(), QStringLiteral("the disk is full"));
        m_storage.refusal.clear();
        // The change was not lost with the refused save: the next attempt writes it and clears the
        // error.
        QVERIFY(list.synchronize());
        QVERIFY(list.errorString().isEmpty());
        QVERIFY(m_storage.stored.entries.value(deviceKey(QStringLiteral("A"))).favorite);
    }

    void sortedByCodeUnits()
    {
        DeviceList list;
        QVERIFY(finishEnumeration(
            &list, 0, { device("epson2:libusb:001:004"), device("HP"), device("Epson"), device("abc") }));
        // Capital letters come before small ones: E is 69, H 72, a 97 and e 101. An order that
        // ignores case would put "abc" first.
        QCOMPARE(names(list.devices()),
            (QStringList { QStringLiteral("Epson"), QStringLiteral("HP"), QStringLiteral("abc"),
                QStringLiteral("epson2:libusb:001:004") }));
    }

    // Destruction writes the list back, unless another process stored a later enumeration.
    void synchronisationOnDestruction()
    {
        {
            DeviceList list;
            QVERIFY(finishEnumeration(&list, 0, { device("A"), device("B") }));
            list.setFavorites(QStringLiteral("A"), true);
            // The enumeration result reaches the file only at the next synchronisation.
            QCOMPARE(m_storage.stored.entries.size(), 0);
        }
        // The list has been destroyed, and both devices are now in the storage.
        QCOMPARE(m_storage.stored.entries.size(), 2);
        QVERIFY(m_storage.stored.entries.value(deviceKey(QStringLiteral("A"))).favorite);
        QCOMPARE(m_storage.stored.status, 0);

        {
            DeviceList list;
            QVERIFY(list.isReady());
            QVERIFY(list.isFavorites(QStringLiteral("A")));
            list.setFavorites(QStringLiteral("B"), true);
            // Another application enumerates meanwhile and stores its later list.
            m_storage.stored = storedList(0, 0, { device("C") });
            // Ten seconds make the record clearly later than the list in memory, yet keep it
            // within the tolerance for clocks that are ahead.
            m_storage.stored.timestamp = m_storage.stored.timestamp.addSecs(10);
        }
        // The later record wins as a whole; the mark on B is given up with the older list.
        QCOMPARE(m_storage.stored.entries.size(), 1);
        QVERIFY(m_storage.stored.entries.contains(deviceKey(QStringLiteral("C"))));

        // A list as old as the stored one keeps its own changes.
        {
            DeviceList list;
            QVERIFY(list.isReady());
            list.setFavorites(QStringLiteral("C"), true);
        }
        QVERIFY(m_storage.stored.entries.value(deviceKey(QStringLiteral("C"))).favorite);
    }

    void destructionWhileEnumerating()
    {
        // Becomes null when the object is deleted, so it can be looked at after the list is gone.
        QPointer<TestEnumeration> enumeration;
        {
            DeviceList list;
            enumeration = m_enumeration;
            QVERIFY(m_enumeration->running);
        }
        // The running enumeration has to go with its list, or its end would reach a destroyed
        // object.
        QVERIFY(enumeration.isNull());
        // Nothing was enumerated, so nothing may be written over the stored list.
        QCOMPARE(m_storage.stored, DeviceListRecord());
    }

    // The file is written only when the list differs from what it holds.
    void unchangedListIsNotWritten()
    {
        m_storage.stored = storedList(60, 0, { device("A") });
        {
            DeviceList list;
            QVERIFY(list.isReady());
            // Even an explicit synchronisation must not write when nothing has changed.
            list.reload(false);
        }
        QCOMPARE(m_storage.saves, 0);
        {
            DeviceList list;
            list.setFavorites(QStringLiteral("A"), true);
        }
        // The single change is written once, on destruction.
        QCOMPARE(m_storage.saves, 1);
        QVERIFY(m_storage.stored.entries.value(deviceKey(QStringLiteral("A"))).favorite);
    }
};

QTEST_GUILESS_MAIN(TestDeviceList)
#include "tst_devicelist.moc"
