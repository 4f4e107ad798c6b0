// SPDX-License-Identifier: LGPL-2.1-or-later
#include "faultdevice.h"
#include <VelorScan/abstractscansettingsdriverfactory.h>
#include <VelorScan/defaultscansettingsdriverfactory.h>
#include <VelorScan/device.h>
#include <VelorScan/scansettings.h>

#include <QPageSize>
#include <QSignalSpy>
#include <QTest>

using namespace VelorScan;

// Drives the ScanSettings facade against a test device and watches both directions of its traffic.
// Setter calls go through the facade to a driver that logs them as short texts, and records the
// driver publishes come back as facade signals, which a second logger collects. The driver is made
// by a factory when a device is attached, so a test has to install its factory before calling
// setDevice(). That factory is shared by all facades, which is why the fixture installs a fresh
// one before a test and puts the default back afterwards.
Q_DECLARE_METATYPE(QRectF)

namespace {

// Records every request; publishes on demand. Lives as long as its attachment.
class RecordingDriver : public AbstractScanSettingsDriver
{
public:
    // Counts living drivers together with the destructor, which lets the tests see when a facade
    // lets go of its driver.
    explicit RecordingDriver(AbstractScanSettingsDriverPrivate* d)
        : AbstractScanSettingsDriver(d)
    {
        ++alive;
    }
    ~RecordingDriver() override { --alive; }

    QString name() const override { return QStringLiteral("recording"); }
    bool setScanSource(const QString& value) override { return record(QStringLiteral("source ") + value); }
    // Logs and stores the rectangle before judging it, so a refused area can still be inspected.
    // record() has to stay on the left of the &&, or an empty area would go unlogged.
    bool setScanArea(const QRectF& area) override
    {
        lastArea = area;
        return record(QStringLiteral("area")) && area.width() > 0 && area.height() > 0;
    }
    bool setScanResolution(const QString& value) override
    {
        return record(QStringLiteral("resolution ") + value);
    }
    bool setScanMode(const QString& value) override { return record(QStringLiteral("mode ") + value); }
    bool setScanDepth(const QString& value) override { return record(QStringLiteral("depth ") + value); }
    // Spells the flag as a word, so setColorInversion(true) is logged as "inversion on".
    bool setColorInversion(bool enabled) override
    {
        return record(
            QStringLiteral("inversion %1").arg(enabled ? QStringLiteral("on") : QStringLiteral("off")));
    }
    bool setPreviewMode(bool enabled) override
    {
        return record(
            QStringLiteral("preview %1").arg(enabled ? QStringLiteral("on") : QStringLiteral("off")));
    }
    // The flag is formatted as a number: an option taken from the driver is logged as "depth 0".
    void onOptionOwnerChanged(const DeviceOption* option, bool ownedByDriver) override
    {
        ownerChanges.append(QStringLiteral("%1 %2").arg(option->name()).arg(ownedByDriver));
    }

    // Drivers reach these through their protected base.
    using AbstractScanSettingsDriver::isOptionOwnedByDriver;
    using AbstractScanSettingsDriver::optionByName;
    using AbstractScanSettingsDriver::scanAreaSettingDataChanged;
    using AbstractScanSettingsDriver::scanResolutionSettingDataChanged;
    using AbstractScanSettingsDriver::setErrorString;
    using AbstractScanSettingsDriver::setOptionValue;

    // Shared by all instances, since the tests ask for the count after the drivers themselves are
    // gone.
    static int alive;
    QStringList requests;
    QStringList ownerChanges;
    // Starts at -1 throughout, so that a request for the rectangle (0, 0, 0, 0) can be told from
    // no request at all.
    QRectF lastArea { -1, -1, -1, -1 };

private:
    // Accepts whatever it is given, so a setter that returns false through the facade was refused
    // before the driver or, for an area, by the size check.
    bool record(const QString& request)
    {
        requests.append(request);
        return true;
    }
};

int RecordingDriver::alive = 0;

class RecordingFactory : public AbstractScanSettingsDriverFactory
{
public:
    // The two lists are borrowed, not owned, and must outlive the factory; the fixture keeps them
    // as members and replaces the factory in cleanup().
    explicit RecordingFactory(bool makeDriver, QList<RecordingDriver*>* made, QStringList* deviceNames)
        : m_makeDriver(makeDriver)
        , m_made(made)
        , m_deviceNames(deviceNames)
    { }
    std::unique_ptr<AbstractScanSettingsDriver> create(
        const QString& deviceName, AbstractScanSettingsDriverPrivate* d) override
    {
        // Logged before the decision about a driver, so a test can see that the factory was asked
        // even when it returns none.
        m_deviceNames->append(deviceName);
        if (!m_makeDriver)
            return nullptr;
        auto driver = std::make_unique<RecordingDriver>(d);
        // Keeps a plain pointer for the test while ownership moves to the caller. It dangles once
        // the facade drops the driver, so it may be used only while that attachment lasts.
        m_made->append(driver.get());
        return driver;
    }

private:
    bool m_makeDriver;
    QList<RecordingDriver*>* m_made;
    QStringList* m_deviceNames;
};

// The seven setting signals (and owner changes) of one facade, in the order they came.
class SettingSignals : public QObject
{
public:
    explicit SettingSignals(ScanSettings* settings)
    {
        // Builds one slot per label. The inner lambda copies the pointer to a string literal,
        // which stays valid after the constructor returns. Passing this as context to connect()
        // ends the connections when the logger goes away.
        auto log = [this](const char* name) { return [this, name] { seen.append(QLatin1String(name)); }; };
        connect(settings, &ScanSettings::scanSourceSettingChanged, this, log("source"));
        connect(settings, &ScanSettings::scanAreaSettingChanged, this, log("area"));
        connect(settings, &ScanSettings::scanResolutionSettingChanged, this, log("resolution"));
        connect(settings, &ScanSettings::scanModeSettingChanged, this, log("mode"));
        connect(settings, &ScanSettings::scanDepthSettingChanged, this, log("depth"));
        connect(settings, &ScanSettings::colorInversionSettingChanged, this, log("inversion"));
        connect(settings, &ScanSettings::previewModeSettingChanged, this, log("preview"));
        // Owner changes go into the same list as the setting signals, so their relative order can
        // be checked too.
        connect(settings, &ScanSettings::optionOwnerChanged, this,
            [this](const DeviceOption* option) { seen.append(QStringLiteral("owner ") + option->name()); });
    }
    // Empties the log as it returns it, so the next check covers just what happened since this
    // call.
    QStringList take()
    {
        const QStringList result = seen;
        seen.clear();
        return result;
    }
    QStringList seen;
};

// The order counts: the log is compared as a list, so a facade announcing the same seven signals
// in another order fails.
const QStringList allSeven { QStringLiteral("source"), QStringLiteral("area"), QStringLiteral("resolution"),
    QStringLiteral("mode"), QStringLiteral("depth"), QStringLiteral("inversion"), QStringLiteral("preview") };

} // namespace

class TestScanSettingsFacade : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init() before and cleanup() after a test function, and does so again for every
    // data row, so no row sees the drivers of the one before.
    void init();
    void cleanup();

    void detachedFacadeIsInert();
    void attachingAnnouncesAllSettings();
    void attachingAgainStartsAfresh();
    void closingTheDeviceDetaches();
    void destroyingTheFacadeAnnouncesNothing();
    void areaText_data();
    void areaText();
    void booleanText_data();
    void booleanText();
    void numbersTravelAsDecimalText();
    void eachPublicationIsAnnounced();
    void ownership();
    void ownershipOfForeignOptions();
    void twoFacadesOnOneDevice();
    void factoryWithoutDriver();
    void noFactory();
    void optionsByName_data();
    void optionsByName();

private:
    // Not owned, and entries may already be destroyed; last() is the driver of the latest
    // attachment.
    QList<RecordingDriver*> m_drivers;
    QStringList m_deviceNames;
    std::unique_ptr<Device> m_device;
};

// Leaves a recording factory installed and an open device ready, but attaches nothing. The device
// has to be open, since a facade treats a closed one as no device.
void TestScanSettingsFacade::init()
{
    m_drivers.clear();
    m_deviceNames.clear();
    ScanSettings::setScanSettingsDriverFactory(
        std::make_unique<RecordingFactory>(true, &m_drivers, &m_deviceNames));
    m_device = std::make_unique<Device>(QStringLiteral("test:0"));
    QCOMPARE(m_device->open(), OpenStatus::Ok);
}

// The facades are locals of the tests and already gone by now. A count other than 0 at the end
// therefore means that a driver outlived its facade.
void TestScanSettingsFacade::cleanup()
{
    m_device.reset();
    ScanSettings::setScanSettingsDriverFactory(std::make_unique<DefaultScanSettingsDriverFactory>());
    QCOMPARE(RecordingDriver::alive, 0);
}

// A device that was not opened is refused silently: no signal is sent, the factory is not asked,
// and device() stays null.
void TestScanSettingsFacade::detachedFacadeIsInert()
{
    ScanSettings settings;
    SettingSignals seen(&settings);
    Device closed(QStringLiteral("test:1"));
    settings.setDevice(&closed);
    settings.setDevice(nullptr);
    QVERIFY(seen.take().isEmpty());
    QVERIFY(m_deviceNames.isEmpty());
    QVERIFY(!settings.device());
    QCOMPARE(settings.optionCount(), 0);
    QVERIFY(!settings.optionAt(0));
    QVERIFY(!settings.optionByName(QStringLiteral("mode")));
    QVERIFY(!settings.optionByName(Resolution));
    QVERIFY(!settings.setScanResolution(300));
    // This is the last refused setter before the error text is read, so the message is about the
    // area and not the resolution. It quotes 'A4' as it was passed in, not as a rectangle.
    QVERIFY(!settings.setScanArea(QStringLiteral("A4")));
    QVERIFY(settings.scanResolution().value().isEmpty());
    QVERIFY(!settings.scanMode().available);
    // A refused setter says which setting, which value and why.
    QCOMPARE(settings.errorString(),
        QStringLiteral("Cannot set the scan area to 'A4': no open device is attached"));
    QVERIFY(settings.scanSettingsDriverName().isEmpty());
}

void TestScanSettingsFacade::attachingAnnouncesAllSettings()
{
    ScanSettings settings;
    SettingSignals seen(&settings);
    settings.setDevice(m_device.get());
    QCOMPARE(seen.take(), allSeven);
    // One entry means the factory was asked once, with the name of the attached device.
    QCOMPARE(m_deviceNames, QStringList { QStringLiteral("test:0") });
    QCOMPARE(settings.device(), m_device.get());
    QCOMPARE(settings.optionCount(), m_device->optionCount());
    // Options are passed on as the device's own pointers and not as copies, which is what lets
    // ownership checks compare them.
    QCOMPARE(settings.optionAt(1), m_device->optionAt(1));
    QCOMPARE(settings.scanSettingsDriverName(), QStringLiteral("recording"));

    // Detaching with a null device is silent and drops the driver.
    settings.setDevice(nullptr);
    QVERIFY(seen.take().isEmpty());
    QVERIFY(!settings.device());
    QCOMPARE(RecordingDriver::alive, 0);
}

// Setting the same device again is a full new attachment, not a no-op: the first driver is
// destroyed, a second is made, and ownership returns to its starting state.
void TestScanSettingsFacade::attachingAgainStartsAfresh()
{
    ScanSettings settings;
    settings.setDevice(m_device.get());
    const DeviceOption* mode = settings.optionByName(Mode);
    QVERIFY(mode);
    // Moves one option away from the default ownership, so that the final check can show it being
    // reset.
    settings.setOptionOwner(mode, false);
    QVERIFY(!settings.isOptionOwnedByDriver(mode));

    SettingSignals seen(&settings);
    settings.setDevice(m_device.get());
    QCOMPARE(seen.take(), allSeven);
    QCOMPARE(m_drivers.size(), 2);
    QCOMPARE(RecordingDriver::alive, 1);
    QVERIFY(settings.isOptionOwnedByDriver(mode));
}

void TestScanSettingsFacade::closingTheDeviceDetaches()
{
    // The driver holds option pointers that die with the device's options: the facade must
    // let go of it while they are valid, and say so.
    ScanSettings settings;
    // The recording driver publishes nothing by itself, so this test needs the default one to get
    // a scan mode that is really available. It is installed before setDevice(), where the driver
    // is made.
    ScanSettings::setScanSettingsDriverFactory(std::make_unique<DefaultScanSettingsDriverFactory>());
    settings.setDevice(m_device.get());
    QVERIFY(settings.scanMode().available);
    SettingSignals seen(&settings);
    m_device->close();
    // Unlike setDevice(nullptr), which is silent, a detachment caused by the device is announced
    // for all seven settings, because the application did not ask for it.
    QCOMPARE(seen.take(), allSeven);
    QVERIFY(!settings.device());
    QVERIFY(!settings.scanMode().available);
    QVERIFY(!settings.setScanMode(QStringLiteral("Color")));

    // Reopening and attaching again works as the first time.
    QCOMPARE(m_device->open(), OpenStatus::Ok);
    settings.setDevice(m_device.get());
    QVERIFY(settings.setScanMode(QStringLiteral("Color")));
    QCOMPARE(settings.scanMode().value(), QStringLiteral("Color"));

    // Destroying the device detaches the same way.
    seen.take();
    // Leaves m_device null, so the reset in cleanup() has nothing left to do.
    m_device.reset();
    QCOMPARE(seen.take(), allSeven);
    QVERIFY(!settings.device());
}

void TestScanSettingsFacade::destroyingTheFacadeAnnouncesNothing()
{
    // Held by pointer so that the facade can be destroyed while the spy is still there to count.
    auto settings = std::make_unique<ScanSettings>();
    settings->setDevice(m_device.get());
    QSignalSpy area(settings.get(), &ScanSettings::scanAreaSettingChanged);
    settings.reset();
    QCOMPARE(area.count(), 0);
    // The driver goes with its facade, although the device stays open.
    QCOMPARE(RecordingDriver::alive, 0);
}

// The second column is the rectangle that must reach the driver. The text form is width x height,
// optionally followed by two signed offsets, whereas QRectF takes the offsets first: "100x50+10-5"
// becomes (10, -5, 100, 50).
void TestScanSettingsFacade::areaText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRectF>("requested");

    // Text that cannot be read arrives at the driver as this zero rectangle, which the driver
    // refuses.
    const QRectF empty(0, 0, 0, 0);
    QTest::newRow("size") << QStringLiteral("210x297") << QRectF(0, 0, 210, 297);
    QTest::newRow("size and offset") << QStringLiteral("100x50+10-5") << QRectF(10, -5, 100, 50);
    QTest::newRow("negative offsets") << QStringLiteral("100x50-10-5") << QRectF(-10, -5, 100, 50);
    QTest::newRow("decimals") << QStringLiteral("148.5x210.25+0.5+1") << QRectF(0.5, 1, 148.5, 210.25);
    QTest::newRow("zero size") << QStringLiteral("0x0") << empty;
    QTest::newRow("preset") << QPageSize(QPageSize::A5).name() << QRectF(0, 0, 148, 210);
    QTest::newRow("landscape preset")
        << QPageSize(QPageSize::A4).name() + QStringLiteral(" Landscape") << QRectF(0, 0, 297, 210);
    // 7 x 9 is the entire area that areaText() publishes before it passes the text on.
    QTest::newRow("entire area") << QStringLiteral("Entire area") << QRectF(0, 0, 7, 9);
    // Offsets come in pairs; a lone "+10" spoils the whole text and is not read as x with y = 0.
    QTest::newRow("one offset only") << QStringLiteral("100x50+10") << empty;
    QTest::newRow("upper-case X") << QStringLiteral("100X50") << empty;
    QTest::newRow("no width") << QStringLiteral("x50") << empty;
    QTest::newRow("no height") << QStringLiteral("50x") << empty;
    // The bad width discards the text altogether: the driver must see a zero rectangle, not one of
    // width -1.
    QTest::newRow("negative width") << QStringLiteral("-1x5") << empty;
    QTest::newRow("not a number") << QStringLiteral("axb") << empty;
    QTest::newRow("bad offset") << QStringLiteral("10x10+a+1") << empty;
    QTest::newRow("empty offset") << QStringLiteral("10x10++1") << empty;
    // Preset names are matched with their exact case.
    QTest::newRow("preset in lower case") << QStringLiteral("a4") << empty;
    QTest::newRow("empty") << QString() << empty;
    // Non-finite numbers must never reach a device.
    QTest::newRow("infinite width") << QStringLiteral("infx10") << empty;
    QTest::newRow("nan height") << QStringLiteral("10xnan") << empty;
    QTest::newRow("infinite offset") << QStringLiteral("10x10+inf+0") << empty;
    // 1e999 is beyond the largest double, about 1.8e308. Whether the conversion fails or yields
    // infinity, the result must be the zero rectangle.
    QTest::newRow("overflowing width") << QStringLiteral("1e999x10") << empty;
}

void TestScanSettingsFacade::areaText()
{
    QFETCH(QString, text);
    QFETCH(QRectF, requested);

    ScanSettings settings;
    settings.setDevice(m_device.get());
    // The driver made by the setDevice() call just above.
    RecordingDriver* driver = m_drivers.last();
    // The entire area comes from the last published record.
    ScanAreaSettingData area;
    area.available = true;
    area.entireScanArea = QRectF(0, 0, 7, 9);
    // Must come before setScanArea(), because "Entire area" is looked up in the record published
    // last.
    driver->scanAreaSettingDataChanged(area);

    // Repeats the recording driver's own size check, so the comparison below shows that the facade
    // hands back the driver's answer.
    const bool expected = requested.width() > 0 && requested.height() > 0;
    QCOMPARE(settings.setScanArea(text), expected);
    // Exactly one request is expected for unreadable text as well: the facade passes it on as an
    // empty area and leaves the refusal to the driver.
    QCOMPARE(driver->requests, QStringList { QStringLiteral("area") });
    QCOMPARE(driver->lastArea, requested);
}

// The words for false are the empty text, "false", "no", "off", "0" and "-", with upper or lower
// case ignored where it was tried. The other rows count as true.
void TestScanSettingsFacade::booleanText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("value");
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("false") << QStringLiteral("false") << false;
    QTest::newRow("No") << QStringLiteral("No") << false;
    QTest::newRow("Off") << QStringLiteral("Off") << false;
    QTest::newRow("0") << QStringLiteral("0") << false;
    QTest::newRow("-") << QStringLiteral("-") << false;
    QTest::newRow("FALSE") << QStringLiteral("FALSE") << false;
    QTest::newRow("on") << QStringLiteral("on") << true;
    QTest::newRow("ON") << QStringLiteral("ON") << true;
    QTest::newRow("yes") << QStringLiteral("yes") << true;
    QTest::newRow("1") << QStringLiteral("1") << true;
    // Compared as text and not as a number, so "00" is not "0".
    QTest::newRow("00") << QStringLiteral("00") << true;
    // A blank is not trimmed away, so it differs from the empty text and means true.
    QTest::newRow("space") << QStringLiteral(" ") << true;
}

// Sends one text through both on/off setters. The log is ordered, so "no" must give "inversion
// off" followed by "preview off".
void TestScanSettingsFacade::booleanText()
{
    QFETCH(QString, text);
    QFETCH(bool, value);
    ScanSettings settings;
    settings.setDevice(m_device.get());
    QVERIFY(settings.setColorInversion(text));
    QVERIFY(settings.setPreviewMode(text));
    const QString state = value ? QStringLiteral("on") : QStringLiteral("off");
    QCOMPARE(m_drivers.last()->requests,
        (QStringList { QStringLiteral("inversion ") + state, QStringLiteral("preview ") + state }));
}

void TestScanSettingsFacade::numbersTravelAsDecimalText()
{
    ScanSettings settings;
    settings.setDevice(m_device.get());
    QVERIFY(settings.setScanResolution(300));
    // The facade checks no range: -1 reaches the driver as "depth -1", and accepting or refusing
    // it is the driver's affair.
    QVERIFY(settings.setScanDepth(-1));
    // The text overload passes "75.5" through unchanged, so fractions survive that the int
    // overload could not carry.
    QVERIFY(settings.setScanResolution(QStringLiteral("75.5")));
    QVERIFY(settings.setScanSource(QStringLiteral("ADF")));
    QVERIFY(settings.setScanMode(QStringLiteral("Lineart")));
    QVERIFY(settings.setScanDepth(QStringLiteral("16")));
    QCOMPARE(m_drivers.last()->requests,
        (QStringList { QStringLiteral("resolution 300"), QStringLiteral("depth -1"),
            QStringLiteral("resolution 75.5"), QStringLiteral("source ADF"), QStringLiteral("mode Lineart"),
            QStringLiteral("depth 16") }));

    // The driver's error text is the facade's.
    m_drivers.last()->setErrorString(QStringLiteral("lamp is warming up"));
    QCOMPARE(settings.errorString(), QStringLiteral("lamp is warming up"));
}

void TestScanSettingsFacade::eachPublicationIsAnnounced()
{
    ScanSettings settings;
    settings.setDevice(m_device.get());
    // Connected after attaching, so the seven signals of the attachment do not show up in the log.
    SettingSignals seen(&settings);
    ScanResolutionSettingData data;
    data.available = true;
    data.value = QStringLiteral("600");
    m_drivers.last()->scanResolutionSettingDataChanged(data);
    // The same record again: the facade does not compare it with the one it holds, so a second
    // signal is expected.
    m_drivers.last()->scanResolutionSettingDataChanged(data);
    QCOMPARE(seen.take(), (QStringList { QStringLiteral("resolution"), QStringLiteral("resolution") }));
    QCOMPARE(settings.scanResolution().value(), QStringLiteral("600"));
    QVERIFY(settings.scanResolution().available);
}

// Options belong to the driver after attaching. A change of owner is signalled and reported to the
// driver once, and decides whether the driver may write the option.
void TestScanSettingsFacade::ownership()
{
    ScanSettings settings;
    settings.setDevice(m_device.get());
    SettingSignals seen(&settings);
    RecordingDriver* driver = m_drivers.last();
    const DeviceOption* depth = settings.optionByName(Depth);
    QVERIFY(depth);
    QVERIFY(settings.isOptionOwnedByDriver(depth));
    QVERIFY(!settings.isOptionOwnedByDriver(nullptr));

    // The driver already owns the option, so nothing changes and nobody is told.
    settings.setOptionOwner(depth, true);
    QVERIFY(seen.take().isEmpty());
    QVERIFY(driver->ownerChanges.isEmpty());

    settings.setOptionOwner(depth, false);
    // Repeats the call on purpose: the single entries expected below show that the second one has
    // no effect.
    settings.setOptionOwner(depth, false);
    QCOMPARE(seen.take(), QStringList { QStringLiteral("owner depth") });
    QCOMPARE(driver->ownerChanges, QStringList { QStringLiteral("depth 0") });
    QVERIFY(!settings.isOptionOwnedByDriver(depth));
    // Facade and driver must answer alike, since they look at the same attachment.
    QVERIFY(!driver->isOptionOwnedByDriver(depth));

    // The driver cannot write an option the application took over, and the value stays.
    const QVariant before = depth->value();
    QVERIFY(!driver->setOptionValue(depth, 16));
    QCOMPARE(depth->value(), before);

    // Giving the option back restores writing, so the same call with 16 that failed above now
    // succeeds.
    settings.setOptionOwner(depth, true);
    QCOMPARE(seen.take(), QStringList { QStringLiteral("owner depth") });
    QVERIFY(driver->setOptionValue(depth, 16));
    QCOMPARE(depth->value().toInt(), 16);
}

void TestScanSettingsFacade::ownershipOfForeignOptions()
{
    // An option of another device with the same index is not this facade's to give away or write.
    Device other(QStringLiteral("test:1"));
    QCOMPARE(other.open(), OpenStatus::Ok);
    ScanSettings settings;
    settings.setDevice(m_device.get());
    SettingSignals seen(&settings);
    const DeviceOption* ownDepth = settings.optionByName(Depth);
    // The other device has no facade to look up the name, so its options are walked by hand.
    const DeviceOption* foreignDepth = nullptr;
    for (int i = 0; i < other.optionCount(); ++i) {
        if (other.optionAt(i)->name() == QLatin1String("depth"))
            foreignDepth = other.optionAt(i);
    }
    QVERIFY(foreignDepth);
    // Without equal indices the test would prove nothing: it is about options that a comparison by
    // index alone would mix up.
    QCOMPARE(foreignDepth->index(), ownDepth->index());

    QVERIFY(!settings.isOptionOwnedByDriver(foreignDepth));
    settings.setOptionOwner(foreignDepth, false);
    QVERIFY(seen.take().isEmpty());
    QVERIFY(settings.isOptionOwnedByDriver(ownDepth));

    const QVariant ownBefore = ownDepth->value();
    // A write that went by index would land in this device's own depth, hence the check that its
    // value is unchanged.
    QVERIFY(!m_drivers.last()->setOptionValue(foreignDepth, 1));
    QCOMPARE(ownDepth->value(), ownBefore);
}

// Ownership is kept per attachment while the option values live in the device. Both facades hand
// out the same option pointers, so one lookup serves for both.
void TestScanSettingsFacade::twoFacadesOnOneDevice()
{
    ScanSettings first;
    ScanSettings second;
    first.setDevice(m_device.get());
    second.setDevice(m_device.get());
    QCOMPARE(m_drivers.size(), 2);
    QVERIFY(m_drivers.at(0) != m_drivers.at(1));
    const DeviceOption* mode = first.optionByName(Mode);
    first.setOptionOwner(mode, false);
    QVERIFY(!first.isOptionOwnedByDriver(mode));
    QVERIFY(second.isOptionOwnedByDriver(mode));
    QVERIFY(!m_drivers.at(0)->setOptionValue(mode, QStringLiteral("Color")));
    // The second driver may still write the mode; taking it from the first facade's driver does
    // not lock the option on the device.
    QVERIFY(m_drivers.at(1)->setOptionValue(mode, QStringLiteral("Color")));
    QCOMPARE(mode->value().toString(), QStringLiteral("Color"));
}

void TestScanSettingsFacade::factoryWithoutDriver()
{
    // Replaces the factory from init() with one that is asked as usual but returns no driver.
    ScanSettings::setScanSettingsDriverFactory(
        std::make_unique<RecordingFactory>(false, &m_drivers, &m_deviceNames));
    ScanSettings settings;
    SettingSignals seen(&settings);
    settings.setDevice(m_device.get());
    // Attaching is announced in full even though there is no driver to publish anything.
    QCOMPARE(seen.take(), allSeven);
    QCOMPARE(m_deviceNames.size(), 1);
    // Attached for lookups and ownership, inert for settings.
    QCOMPARE(settings.device(), m_device.get());
    const DeviceOption* mode = settings.optionByName(QStringLiteral("mode"));
    QVERIFY(mode);
    settings.setOptionOwner(mode, false);
    QCOMPARE(seen.take(), QStringList { QStringLiteral("owner mode") });
    QVERIFY(!settings.setScanMode(QStringLiteral("Color")));
    QVERIFY(!settings.setScanArea(QRectF(0, 0, 10, 10)));
    // The last refused setter, so the error text below is about it. The message spells the flag as
    // 'on', and gives a reason other than the missing device.
    QVERIFY(!settings.setPreviewMode(true));
    QVERIFY(!settings.scanMode().available);
    QVERIFY(settings.scanSettingsDriverName().isEmpty());
    QCOMPARE(settings.errorString(),
        QStringLiteral("Cannot set the preview mode to 'on': no scan settings driver is installed"));
}

void TestScanSettingsFacade::noFactory()
{
    // A null factory is allowed: attaching and option lookup still work, but setters fail and the
    // driver name is empty.
    ScanSettings::setScanSettingsDriverFactory(nullptr);
    ScanSettings settings;
    settings.setDevice(m_device.get());
    QCOMPARE(settings.device(), m_device.get());
    QVERIFY(settings.optionByName(Mode));
    QVERIFY(!settings.setScanResolution(100));
    QVERIFY(settings.scanSettingsDriverName().isEmpty());

    // A facade attached before the replacement keeps its driver.
    ScanSettings::setScanSettingsDriverFactory(std::make_unique<DefaultScanSettingsDriverFactory>());
    ScanSettings withDriver;
    withDriver.setDevice(m_device.get());
    // The factory is needed only while attaching, so removing it now leaves the driver already
    // made in place and working.
    ScanSettings::setScanSettingsDriverFactory(nullptr);
    QCOMPARE(withDriver.scanSettingsDriverName(), QStringLiteral("default"));
    QVERIFY(withDriver.setScanResolution(100));
}

// The rows show how a name shared by several options is resolved. The first one is kept unless it
// lacks a description or a value, in which case a later one takes its place; the title tells which
// was chosen.
void TestScanSettingsFacade::optionsByName_data()
{
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<QString>("found");

    // Two options named "mode"; each carries its place in its title.
    QTest::newRow("first is a real option")
        << QByteArray("option mode type STRING ; title first ; desc \"Scan mode\" ; value Gray\n"
                      "option mode type STRING ; title second ; desc \"Scan mode\" ; value Color\n")
        << QStringLiteral("first");
    QTest::newRow("first has no description")
        << QByteArray("option mode type STRING ; title first ; desc \"\" ; value Gray\n"
                      "option mode type STRING ; title second ; desc \"Scan mode\" ; value Color\n")
        << QStringLiteral("second");
    QTest::newRow("first has no value")
        << QByteArray("option mode type STRING ; title first ; desc \"Scan mode\" ; value Gray ; cap "
                      "soft_select soft_detect inactive\n"
                      "option mode type STRING ; title second ; desc \"Scan mode\" ; value Color\n")
        << QStringLiteral("second");
    // The second option is as bare as the first, so the search must not stop at it: only the third
    // has a description.
    QTest::newRow("later replacements win")
        << QByteArray("option mode type STRING ; title first ; desc \"\" ; value Gray\n"
                      "option mode type STRING ; title second ; desc \"\" ; value Gray\n"
                      "option mode type STRING ; title third ; desc \"Scan mode\" ; value Color\n")
        << QStringLiteral("third");
}

void TestScanSettingsFacade::optionsByName()
{
    QFETCH(QByteArray, options);
    QFETCH(QString, found);

    // The extra nameless option is the trap for the empty lookups at the end: if it were indexed
    // under its empty name, they would find it.
    FaultDevice fault(options + "option \"\" type INT ; title nameless ; desc unnamed ; value 1\n");
    QVERIFY(fault.isOpen());
    // Declared after the fault device and so destroyed before it, which lets the facade detach
    // while the device still exists.
    ScanSettings settings;
    settings.setDevice(fault.device());
    const DeviceOption* mode = settings.optionByName(QStringLiteral("mode"));
    QVERIFY(mode);
    QCOMPARE(mode->title(), found);
    // Looking up by known name and by text must lead to the same option object, not merely to
    // equal ones.
    QCOMPARE(settings.optionByName(Mode), mode);
    // Nameless options are not indexed, so out-of-range names find nothing.
    QVERIFY(!settings.optionByName(QString()));
    QVERIFY(!settings.optionByName(KnownDeviceOptionName(70)));
    QVERIFY(!settings.optionByName(KnownDeviceOptionName(-1)));
    // The driver's own lookup is held to the same rules, since drivers find their options through
    // it.
    QVERIFY(!m_drivers.last()->optionByName(KnownDeviceOptionName(70)));
    QCOMPARE(m_drivers.last()->optionByName(QStringLiteral("mode")), mode);
}

// Needs no display, as the tests run under a QCoreApplication.
QTEST_GUILESS_MAIN(TestScanSettingsFacade)
#include "tst_scansettingsfacade.moc"
