// SPDX-License-Identifier: LGPL-2.1-or-later
#include "faultdevice.h"
#include <VelorScan/device.h>
#include <VelorScan/scansettings.h>

#include <QPageSize>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace VelorScan;

// Checks how ScanSettings turns the options of an open Device into source, mode, depth, resolution
// and area settings, and how its setters turn back into option writes. A test opens a device,
// hands it to setDevice() and then compares the published setting with the device's own options,
// often with the change signals and error text as well. The first group runs on SANE's test:0
// device. The second describes its device as text through FaultDevice, whose call log can also
// show that a refused setting wrote nothing. Tests with several cases take their rows from the
// slot of the same name ending in _data.
Q_DECLARE_METATYPE(QRectF)

namespace {

// Returns the first option of that name, or null. Most callers use the result without a check, so
// the name has to exist on the device.
DeviceOption* optionNamed(Device* device, const QString& name)
{
    for (int i = 0; i < device->optionCount(); ++i) {
        if (device->optionAt(i)->name() == name)
            return device->optionAt(i);
    }
    return nullptr;
}

// The corners as the device holds them, as (tl-x, tl-y, br-x, br-y).
QList<double> corners(Device* device)
{
    QList<double> values;
    // The order is part of the result: the tests compare it with literal lists such as { 10, 20,
    // 110, 70 }, which are two corners and not an offset and a size.
    for (const char* name : { "tl-x", "tl-y", "br-x", "br-y" })
        values.append(optionNamed(device, QLatin1String(name))->value().toDouble());
    return values;
}

// Uses a fixed tolerance of 1e-6 mm instead of a relative one, because many expected coordinates
// are 0, where a relative comparison leaves no room for rounding in the conversion from pixels.
bool fuzzyEqual(const QRectF& a, const QRectF& b)
{
    const double e = 1e-6;
    return qAbs(a.x() - b.x()) < e && qAbs(a.y() - b.y()) < e && qAbs(a.width() - b.width()) < e
        && qAbs(a.height() - b.height()) < e;
}

QString rectText(const QRectF& r)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// A macro and not a function, because QVERIFY2 returns from the function it stands in; inside a
// helper, a failure would not end the test. Both arguments appear twice in the expansion, so they
// must be free of side effects.
#define COMPARE_RECT(actual, expected)                                                                       \
    QVERIFY2(fuzzyEqual((actual), (expected)),                                                               \
        qPrintable(rectText(actual) + QStringLiteral(" != ") + rectText(expected)))

// Pixel corners on a 300 dpi device: 2550 x 3507 pixels is 215.9 x 296.926 mm.
const QByteArray pixelCorners
    = "option resolution type INT ; unit DPI ; constraint words 75,150,300,600 ; value 300\n"
      "option tl-x type INT ; unit PIXEL ; constraint range 0 2550 1 ; value 0\n"
      "option tl-y type INT ; unit PIXEL ; constraint range 0 3507 1 ; value 0\n"
      "option br-x type INT ; unit PIXEL ; constraint range 0 2550 1 ; value 300\n"
      "option br-y type INT ; unit PIXEL ; constraint range 0 3507 1 ; value 600\n";

// The corners start at the limits of their ranges, so the area begins as the entire glass. The
// limits are FIXED values without a step, which means 215.9 is held only to the nearest
// fixed-point word.
const QByteArray millimetreGeometry
    = "option resolution type INT ; unit DPI ; constraint words 75,150,300 ; value 300\n"
      "option tl-x type FIXED ; unit MM ; constraint range 0 215.9 0 ; value 0\n"
      "option tl-y type FIXED ; unit MM ; constraint range 0 297 0 ; value 0\n"
      "option br-x type FIXED ; unit MM ; constraint range 0 215.9 0 ; value 215.9\n"
      "option br-y type FIXED ; unit MM ; constraint range 0 297 0 ; value 297\n";

} // namespace

// Qt Test runs the private slots in the order they are declared here. Each test builds its own
// device and settings, so none depends on what an earlier one left behind. Because the class is
// defined in a .cpp file, its moc output has to be included at the end of that file.
class TestDefaultScanSettingsDriver : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The SANE test backend.
    void settingsRoundTrip_data();
    void settingsRoundTrip();
    void resolutionOffersTheConstraint();
    void areaFollowsTheCorners();
    void presetSelectsItsSize();
    void areaOutsideTheGlassIsRefused_data();
    void areaOutsideTheGlassIsRefused();
    void areaMovesAcrossItsOldCorners();
    void booleanSettingsAreNeverAvailable();

    // The fault backend.
    void pixelGeometry();
    void millimetreGeometryIgnoresTheResolution();
    void letterGlassTakesLetter();
    void missingOptions();
    void geometryNotUnderstood_data();
    void geometryNotUnderstood();
    void areaComesBackAfterAnInactiveCorner();
    void optionTakenAway();
    void wordListResolution();
    void offeredValuesOfWideRanges_data();
    void offeredValuesOfWideRanges();
    void refusedValues();
    void settingErrors_data();
    void settingErrors();
    void adjustedValueIsReadable();
};

// A row names an option and a value to set. The value must be offered by the device and differ
// from the one it starts with; the test checks both before it writes.
void TestDefaultScanSettingsDriver::settingsRoundTrip_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("value");
    QTest::newRow("source") << QStringLiteral("source") << QStringLiteral("Automatic Document Feeder");
    QTest::newRow("mode") << QStringLiteral("mode") << QStringLiteral("Color");
    QTest::newRow("depth") << QStringLiteral("depth") << QStringLiteral("16");
    QTest::newRow("resolution") << QStringLiteral("resolution") << QStringLiteral("150");
}

// Runs the same steps for four settings: compare with the option, set an offered value, try a bad
// one, then set a good one again. The row's option name picks the accessors from a table.
void TestDefaultScanSettingsDriver::settingsRoundTrip()
{
    QFETCH(QString, option);
    QFETCH(QString, value);

    Device device(QStringLiteral("test:0"));
    QCOMPARE(device.open(), OpenStatus::Ok);
    ScanSettings settings;
    settings.setDevice(&device);
    QCOMPARE(settings.scanSettingsDriverName(), QStringLiteral("default"));

    // Wraps one setting behind a uniform set of calls. The getters ask ScanSettings afresh each
    // time, so a check after a write sees the present state and not a copy taken earlier. The
    // signal is kept in its SIGNAL() text form, which lets QSignalSpy take it from a table at run
    // time.
    struct Access
    {
        std::function<bool(const QString&)> set;
        std::function<QString()> value;
        std::function<QStringList()> offered;
        std::function<bool()> editable;
        std::function<QList<const DeviceOption*>()> options;
        const char* signal;
    };
    // The lambdas capture settings by reference, so the table must not outlive this function.
    QHash<QString, Access> access;
    access.insert(QStringLiteral("source"),
        { [&](const QString& v) { return settings.setScanSource(v); },
            [&] { return settings.scanSource().value(); },
            [&] { return settings.scanSource().availableValues(); },
            [&] { return settings.scanSource().editable; }, [&] { return settings.scanSource().options; },
            SIGNAL(scanSourceSettingChanged()) });
    access.insert(QStringLiteral("mode"),
        { [&](const QString& v) { return settings.setScanMode(v); },
            [&] { return settings.scanMode().value(); },
            [&] { return settings.scanMode().availableValues(); },
            [&] { return settings.scanMode().editable; }, [&] { return settings.scanMode().options; },
            SIGNAL(scanModeSettingChanged()) });
    access.insert(QStringLiteral("depth"),
        { [&](const QString& v) { return settings.setScanDepth(v); },
            [&] { return settings.scanDepth().value(); },
            [&] { return settings.scanDepth().availableValues(); },
            [&] { return settings.scanDepth().editable; }, [&] { return settings.scanDepth().options; },
            SIGNAL(scanDepthSettingChanged()) });
    access.insert(QStringLiteral("resolution"),
        { [&](const QString& v) { return settings.setScanResolution(v); },
            [&] { return settings.scanResolution().value(); },
            [&] { return settings.scanResolution().availableValues(); },
            [&] { return settings.scanResolution().editable; },
            [&] { return settings.scanResolution().options; }, SIGNAL(scanResolutionSettingChanged()) });
    // value() returns a temporary; binding it to a const reference keeps it alive to the end of
    // the function.
    const Access& a = access.value(option);

    const DeviceOption* deviceOption = optionNamed(&device, option);
    QVERIFY(deviceOption);
    // The setting must list exactly the one device option it rests on, as the same pointer and not
    // a copy.
    QCOMPARE(a.options(), QList<const DeviceOption*> { deviceOption });
    QVERIFY(a.editable());
    QCOMPARE(a.value(), deviceOption->value().toString());
    // If the device already held the value, the checks after the write would pass even if nothing
    // had been written.
    QVERIFY(a.value() != value);
    QVERIFY2(a.offered().contains(value), qPrintable(a.offered().join(QLatin1Char('|'))));

    QSignalSpy changed(&settings, a.signal);
    QVERIFY(a.set(value));
    QCOMPARE(deviceOption->value().toString(), value);
    QCOMPARE(a.value(), value);
    // Requires a signal but leaves the number open; wordListResolution() is the test that expects
    // exactly one.
    QVERIFY(changed.count() >= 1);

    // A value the option does not offer is refused by the device and changes nothing; the
    // error names the setting and the value.
    changed.clear();
    QVERIFY(!a.set(QStringLiteral("no such value")));
    QCOMPARE(a.value(), value);
    // Maps the option name to the wording used in error messages, which can differ from it:
    // "depth" is reported as "bit depth".
    const QHash<QString, QString> names { { QStringLiteral("source"), QStringLiteral("scan source") },
        { QStringLiteral("mode"), QStringLiteral("scan mode") },
        { QStringLiteral("depth"), QStringLiteral("bit depth") },
        { QStringLiteral("resolution"), QStringLiteral("scan resolution") } };
    const QString prefix = QStringLiteral("Cannot set the %1 to 'no such value': ").arg(names.value(option));
    QVERIFY2(settings.errorString().startsWith(prefix), qPrintable(settings.errorString()));
    // Some reason has to follow the prefix. Its text is not compared here because it depends on
    // the kind of option; settingErrors() checks the full sentences.
    QVERIFY(settings.errorString().size() > prefix.size());
    // A value that is taken clears the error.
    QVERIFY(a.set(value));
    // The device already held this value, so this also shows that setting an unchanged value
    // counts as success.
    QVERIFY(settings.errorString().isEmpty());
}

// Checks that a range with a usable step is offered value by value, in the order and text form the
// constraint itself gives.
void TestDefaultScanSettingsDriver::resolutionOffersTheConstraint()
{
    Device device(QStringLiteral("test:0"));
    QCOMPARE(device.open(), OpenStatus::Ok);
    ScanSettings settings;
    settings.setDevice(&device);
    const DeviceOption::Constraint& constraint
        = optionNamed(&device, QStringLiteral("resolution"))->constraint();
    // The rest of the test relies on a range; word lists are covered by wordListResolution().
    QVERIFY(constraint.isRange());
    QStringList expected;
    for (int i = 0; i < constraint.count(); ++i)
        expected.append(constraint.at(i).toString());
    // Pins the length as well, so that an empty constraint and an empty list cannot agree by
    // accident. With the first value "1", this is the range 1 to 1200 in steps of 1.
    QCOMPARE(expected.size(), 1200);
    QCOMPARE(settings.scanResolution().availableValues(), expected);
    QCOMPARE(settings.scanResolution().availableValues().first(), QStringLiteral("1"));
    QCOMPARE(settings.scanResolution().value(),
        optionNamed(&device, QStringLiteral("resolution"))->value().toString());
}

// Checks both directions: corner options changed directly must show up in the area, and an area
// set by name must arrive in the corners.
void TestDefaultScanSettingsDriver::areaFollowsTheCorners()
{
    Device device(QStringLiteral("test:0"));
    QCOMPARE(device.open(), OpenStatus::Ok);
    ScanSettings settings;
    settings.setDevice(&device);

    const ScanSettings::ScanAreaSetting area = settings.scanArea();
    QVERIFY(area.available);
    QVERIFY(area.editable);
    // Four corners and the resolution. The checks below fix the order at both ends: tl-x first,
    // br-y fourth and the resolution last.
    QCOMPARE(area.options.size(), 5);
    QCOMPARE(area.options.at(0), optionNamed(&device, QStringLiteral("tl-x")));
    QCOMPARE(area.options.at(3), optionNamed(&device, QStringLiteral("br-y")));
    QCOMPARE(area.options.at(4), optionNamed(&device, QStringLiteral("resolution")));
    // The device starts with its corners at (0, 0) and (80, 100) on a glass of 300 x 300 mm.
    COMPARE_RECT(area.scanArea(), QRectF(0, 0, 80, 100));
    COMPARE_RECT(area.entireScanArea(), QRectF(0, 0, 300, 300));
    QCOMPARE(area.availableValues().first(), QStringLiteral("Entire area"));

    // A corner changed behind the driver's back is followed.
    QSignalSpy changed(&settings, &ScanSettings::scanAreaSettingChanged);
    // Writes through the device option and bypasses ScanSettings, so the new area can only come
    // from the driver listening to the device.
    QVERIFY(optionNamed(&device, QStringLiteral("br-x"))->setValue(120.0));
    QCOMPARE(changed.count(), 1);
    COMPARE_RECT(settings.scanArea().scanArea(), QRectF(0, 0, 120, 100));

    QVERIFY(settings.setScanArea(QStringLiteral("Entire area")));
    QCOMPARE(corners(&device), (QList<double> { 0, 0, 300, 300 }));
    QCOMPARE(settings.scanArea().value(), QStringLiteral("Entire area"));
}

// Checks which page sizes are offered for a glass of 300 x 300 mm and how a chosen name or size
// text becomes corners.
void TestDefaultScanSettingsDriver::presetSelectsItsSize()
{
    Device device(QStringLiteral("test:0"));
    QCOMPARE(device.open(), OpenStatus::Ok);
    ScanSettings settings;
    settings.setDevice(&device);
    // Taken from QPageSize instead of being spelled out, so the test follows the names Qt uses.
    const QString a4 = QPageSize(QPageSize::A4).name();
    QVERIFY(settings.scanArea().availableValues().contains(a4));
    QVERIFY(settings.scanArea().availableValues().contains(a4 + QStringLiteral(" Landscape")));
    // A4 is 210 x 297 mm and fits either way round. A3 is 297 x 420 mm, so its height exceeds the
    // 300 mm of the glass.
    QVERIFY(!settings.scanArea().availableValues().contains(QPageSize(QPageSize::A3).name()));

    QVERIFY(settings.setScanArea(a4));
    QCOMPARE(corners(&device), (QList<double> { 0, 0, 210, 297 }));
    COMPARE_RECT(settings.scanArea().scanArea(), QRectF(0, 0, 210, 297));
    QCOMPARE(settings.scanArea().value(), a4);

    QVERIFY(settings.setScanArea(QStringLiteral("100x50+10+20")));
    // The text is width x height + left + top, while the device wants two corners: 10 + 100 = 110
    // and 20 + 50 = 70.
    QCOMPARE(corners(&device), (QList<double> { 10, 20, 110, 70 }));
    // The area is valid but matches no preset, so there is no name to report and the value is
    // empty.
    QVERIFY(settings.scanArea().value().isEmpty());
}

// The glass of the test device is 300 x 300 mm, and each row breaks a single rule.
void TestDefaultScanSettingsDriver::areaOutsideTheGlassIsRefused_data()
{
    QTest::addColumn<QRectF>("area");
    QTest::newRow("wider than the glass") << QRectF(0, 0, 301, 100);
    // A4 would fit at the origin; here its right edge lands at 100 + 210 = 310 mm.
    QTest::newRow("moved past the edge") << QRectF(100, 0, 210, 297);
    QTest::newRow("negative offset") << QRectF(-1, 0, 10, 10);
    QTest::newRow("zero width") << QRectF(0, 0, 0, 100);
    // The edges would be at 50 and 40 mm, both on the glass, so the negative size alone must be
    // enough for a refusal.
    QTest::newRow("negative height") << QRectF(0, 50, 10, -10);
    QTest::newRow("A3") << QRectF(0, 0, 297, 420);
}

// Checks that a bad area is refused as a whole and before the first write.
void TestDefaultScanSettingsDriver::areaOutsideTheGlassIsRefused()
{
    QFETCH(QRectF, area);
    Device device(QStringLiteral("test:0"));
    QCOMPARE(device.open(), OpenStatus::Ok);
    ScanSettings settings;
    settings.setDevice(&device);
    QSignalSpy valueChanges(&device, &Device::optionValueChanged);
    const QList<double> before = corners(&device);
    QVERIFY(!settings.setScanArea(area));
    QCOMPARE(corners(&device), before);
    // Stricter than comparing the corners: writing some of them and then restoring them would
    // leave the same values but would be counted here.
    QCOMPARE(valueChanges.count(), 0);
}

// Moves a 50 mm square to the right, past its old right edge, and back. On the way out the new
// tl-x of 60 lies beyond the old br-x of 50; on the way back the new br-x of 50 lies before the
// old tl-x of 60. So whichever corner is written first, one of the two moves passes through a
// crossed state.
void TestDefaultScanSettingsDriver::areaMovesAcrossItsOldCorners()
{
    Device device(QStringLiteral("test:0"));
    QCOMPARE(device.open(), OpenStatus::Ok);
    ScanSettings settings;
    settings.setDevice(&device);
    QVERIFY(settings.setScanArea(QRectF(0, 0, 50, 50)));

    // Writing tl-x = 60 first leaves the corners crossed for a moment; that state must not
    // be evaluated (it would be published as unavailable).
    QSignalSpy changed(&settings, &ScanSettings::scanAreaSettingChanged);
    QVERIFY(settings.setScanArea(QRectF(60, 0, 40, 50)));
    // Four corners are set but one change is announced, for the finished area.
    QCOMPARE(changed.count(), 1);
    QVERIFY(settings.scanArea().available);
    COMPARE_RECT(settings.scanArea().scanArea(), QRectF(60, 0, 40, 50));
    QCOMPARE(corners(&device), (QList<double> { 60, 0, 100, 50 }));

    // And back again.
    QVERIFY(settings.setScanArea(QRectF(0, 0, 50, 50)));
    COMPARE_RECT(settings.scanArea().scanArea(), QRectF(0, 0, 50, 50));
}

// Colour inversion and preview mode are not backed by this driver. Their setters must fail and
// their settings read as unavailable and empty, even on an open device that has its other
// settings.
void TestDefaultScanSettingsDriver::booleanSettingsAreNeverAvailable()
{
    Device device(QStringLiteral("test:0"));
    QCOMPARE(device.open(), OpenStatus::Ok);
    ScanSettings settings;
    settings.setDevice(&device);
    QVERIFY(!settings.setColorInversion(true));
    QVERIFY(!settings.setPreviewMode(QStringLiteral("on")));
    QVERIFY(!settings.colorInversion().available);
    QVERIFY(settings.colorInversion().value().isEmpty());
    QVERIFY(settings.previewMode().availableValues().isEmpty());
}

// Corners in pixels need the resolution to become millimetres: mm = pixels / dpi * 25.4. The test
// checks this conversion when reading, after a change of resolution and when writing.
void TestDefaultScanSettingsDriver::pixelGeometry()
{
    FaultDevice fault(pixelCorners);
    QVERIFY(fault.isOpen());
    ScanSettings settings;
    settings.setDevice(fault.device());

    // 300 px at 300 dpi is one inch.
    QVERIFY(settings.scanArea().available);
    COMPARE_RECT(settings.scanArea().scanArea(), QRectF(0, 0, 25.4, 50.8));
    // 2550 / 300 * 25.4 = 215.9. The height is left as a formula because 3507 pixels give 296.926
    // mm, which is not quite the 297 mm of A4.
    COMPARE_RECT(settings.scanArea().entireScanArea(), QRectF(0, 0, 215.9, 3507 / 300.0 * 25.4));

    // In pixel geometry the same corners mean another area at another resolution.
    QSignalSpy changed(&settings, &ScanSettings::scanAreaSettingChanged);
    QVERIFY(settings.setScanResolution(150));
    QVERIFY(changed.count() >= 1);
    // The corners still hold 300 and 600 pixels; at 150 dpi these are 2 and 4 inches.
    COMPARE_RECT(settings.scanArea().scanArea(), QRectF(0, 0, 50.8, 101.6));
    QVERIFY(settings.setScanResolution(300));

    // Empties the log, which by now holds the calls from opening the device and from the two
    // resolution changes, so that the count below covers the area alone.
    fault.takeCalls();
    QVERIFY(settings.setScanArea(QRectF(25.4, 0, 25.4, 50.8)));
    // Four writes are expected although tl-y stays 0 and br-y stays 600: corners that do not
    // change are written as well.
    QCOMPARE(fault.takeWrites().size(), 4);
    QCOMPARE(fault.option(QStringLiteral("tl-x"))->value().toInt(), 300);
    QCOMPARE(fault.option(QStringLiteral("tl-y"))->value().toInt(), 0);
    // The right edge is 25.4 + 25.4 = 50.8 mm, which is 2 inches or 600 pixels at 300 dpi.
    QCOMPARE(fault.option(QStringLiteral("br-x"))->value().toInt(), 600);
    QCOMPARE(fault.option(QStringLiteral("br-y"))->value().toInt(), 600);
    COMPARE_RECT(settings.scanArea().scanArea(), QRectF(25.4, 0, 25.4, 50.8));
}

// The counterpart of pixelGeometry(): corners in millimetres mean the same area at any resolution.
void TestDefaultScanSettingsDriver::millimetreGeometryIgnoresTheResolution()
{
    FaultDevice fault(millimetreGeometry);
    QVERIFY(fault.isOpen());
    ScanSettings settings;
    settings.setDevice(fault.device());
    QVERIFY(settings.scanArea().available);
    QCOMPARE(settings.scanArea().value(), QStringLiteral("Entire area"));
    COMPARE_RECT(settings.scanArea().scanArea(), settings.scanArea().entireScanArea());

    QSignalSpy area(&settings, &ScanSettings::scanAreaSettingChanged);
    QSignalSpy resolution(&settings, &ScanSettings::scanResolutionSettingChanged);
    QVERIFY(settings.setScanResolution(150));
    QCOMPARE(settings.scanResolution().value(), QStringLiteral("150"));
    QVERIFY(resolution.count() >= 1);
    // The resolution signal came, but the area did not change and must not be announced.
    QCOMPARE(area.count(), 0);
}

// Checks that the small rounding of a fixed-point limit does not cost the user a preset that
// exactly fills the glass.
void TestDefaultScanSettingsDriver::letterGlassTakesLetter()
{
    // The glass limit 215.9 mm arrives as a fixed-point word a little below 215.9; the Letter
    // preset must still be offered and written, and never beyond the device's limit.
    FaultDevice fault(millimetreGeometry);
    QVERIFY(fault.isOpen());
    ScanSettings settings;
    settings.setDevice(fault.device());
    const QString letter = QPageSize(QPageSize::Letter).name();
    // Makes sure the rounding really is there, or the test would prove nothing. 215.9 * 65536 is
    // 14149222.4; the stored word 14149222 stands for a width about 0.000006 mm short of 215.9.
    QVERIFY(settings.scanArea().entireScanArea().width() < 215.9);
    QVERIFY(settings.scanArea().availableValues().contains(letter));
    QVERIFY(settings.setScanArea(letter));
    const DeviceOption* brX = fault.option(QStringLiteral("br-x"));
    // The preset asks for 215.9 mm, so the value written has to be held to the device's own limit.
    QVERIFY(brX->value().toDouble() <= brX->constraint().max().toDouble());
    // The height of 279.4 mm is rounded to a fixed-point word too, in steps of 1/65536 mm, so it
    // is compared with a wider tolerance than COMPARE_RECT allows.
    QVERIFY(qAbs(settings.scanArea().scanArea().height() - 279.4) < 1e-3);
    // Read back as the preset that was chosen, not as no value.
    QCOMPARE(settings.scanArea().value(), letter);
}

// The device has a resolution and only the two x corners. Settings without an option must read as
// unavailable and refuse writes, and must not disturb the one that works.
void TestDefaultScanSettingsDriver::missingOptions()
{
    FaultDevice fault("option resolution type INT ; unit DPI ; constraint range 50 600 50 ; value 100\n"
                      "option tl-x type INT ; unit MM ; constraint range 0 200 1 ; value 0\n"
                      "option br-x type INT ; unit MM ; constraint range 0 200 1 ; value 100\n");
    QVERIFY(fault.isOpen());
    ScanSettings settings;
    settings.setDevice(fault.device());

    QVERIFY(!settings.scanSource().available);
    QVERIFY(settings.scanSource().value().isEmpty());
    QVERIFY(!settings.setScanSource(QStringLiteral("Flatbed")));
    QVERIFY(!settings.scanMode().available);
    QVERIFY(!settings.setScanMode(QStringLiteral("Color")));
    QVERIFY(!settings.scanDepth().available);
    QVERIFY(!settings.setScanDepth(8));
    QVERIFY(!settings.scanArea().available);
    // The two corners that do exist are not listed: an area needs all four, and a partial set
    // counts as none.
    QVERIFY(settings.scanArea().options.isEmpty());
    QVERIFY(!settings.setScanArea(QRectF(0, 0, 10, 10)));

    QVERIFY(settings.scanResolution().available);
    // 50 to 600 in steps of 50 gives 12 values.
    QCOMPARE(settings.scanResolution().availableValues().size(), 12);
    QVERIFY(settings.setScanResolution(300));
    QCOMPARE(settings.scanResolution().value(), QStringLiteral("300"));
}

// Rows of corner options that exist but do not add up to a usable area.
void TestDefaultScanSettingsDriver::geometryNotUnderstood_data()
{
    QTest::addColumn<QByteArray>("options");
    const QByteArray resolution = "option resolution type INT ; unit DPI ; value 300\n";
    // Builds the four corner options. tl-x and br-x get a type of their own, while tl-y and br-y
    // share one, so a row can spoil a single corner. Inside this function the name hides the
    // corners() helper above.
    auto corners = [](const char* tlx, const char* rest, const char* brx) {
        return QByteArray("option tl-x ") + tlx + " ; value 0\n" + "option tl-y " + rest + " ; value 0\n"
            + "option br-x " + brx + " ; value 100\n" + "option br-y " + rest + " ; value 100\n";
    };
    const char* mm = "type INT ; unit MM ; constraint range 0 200 1";
    const char* px = "type INT ; unit PIXEL ; constraint range 0 2000 1";
    // Both mixed rows matter: in the first tl-x alone differs from the rest, in the second br-x
    // does, so comparing just the first two corners would not be enough.
    QTest::newRow("mixed units") << resolution + corners(mm, px, px);
    QTest::newRow("mixed units on br-x") << resolution + corners(mm, mm, px);
    QTest::newRow("percent") << resolution
            + corners("type INT ; unit PERCENT", "type INT ; unit PERCENT", "type INT ; unit PERCENT");
    QTest::newRow("text corner") << resolution + corners(mm, mm, "type STRING ; unit MM");
    QTest::newRow("array corner") << resolution + corners("type INT ; unit MM ; size 8", mm, mm);
    // Without a resolution, pixels cannot be converted to millimetres.
    QTest::newRow("pixels without resolution") << corners(px, px, px);
    // A resolution of 0 exists but would be the divisor in the conversion.
    QTest::newRow("pixels at zero dpi")
        << QByteArray("option resolution type INT ; unit DPI ; value 0\n") + corners(px, px, px);
    // Unit and type are fine, but both x corners are at 50, which leaves a width of 0.
    QTest::newRow("zero width") << resolution
            + "option tl-x type INT ; unit MM ; value 50\noption tl-y type INT ; unit MM ; value 0\n"
              "option br-x type INT ; unit MM ; value 50\noption br-y type INT ; unit MM ; value 100\n";
}

// For each row the area must be unavailable, list no options and refuse to be set without touching
// the device.
void TestDefaultScanSettingsDriver::geometryNotUnderstood()
{
    QFETCH(QByteArray, options);
    FaultDevice fault(options);
    QVERIFY(fault.isOpen());
    ScanSettings settings;
    settings.setDevice(fault.device());
    QVERIFY(!settings.scanArea().available);
    QVERIFY(settings.scanArea().options.isEmpty());

    fault.takeCalls();
    QVERIFY(!settings.setScanArea(QRectF(0, 0, 10, 10)));
    QVERIFY(fault.takeWrites().isEmpty());

    // Further notifications do not announce the same unavailable area again.
    QSignalSpy changed(&settings, &ScanSettings::scanAreaSettingChanged);
    // tl-y is a plain INT in every row, so adding 1 works for all of them. It is a corner, so the
    // change reaches the area, yet it repairs none of the rows.
    DeviceOption* tlY = fault.option(QStringLiteral("tl-y"));
    QVERIFY(tlY->setValue(tlY->value().toInt() + 1));
    QCOMPARE(changed.count(), 0);
    QVERIFY(!settings.scanArea().available);
}

// Checks that the area goes away when one corner becomes inactive and returns with its old value.
// The buttons change the device from within, as a real backend does when one option switches
// another on or off.
void TestDefaultScanSettingsDriver::areaComesBackAfterAnInactiveCorner()
{
    // Options 1..5 as in pixelCorners; two buttons make br-x (option 4) inactive and active.
    FaultDevice fault(pixelCorners
        + "option hide type BUTTON ; set_info reload_options ; on_set 4 inactive\n"
          "option show type BUTTON ; set_info reload_options ; on_set 4 active\n");
    QVERIFY(fault.isOpen());
    ScanSettings settings;
    settings.setDevice(fault.device());
    QVERIFY(settings.scanArea().available);

    QVERIFY(fault.option(QStringLiteral("hide"))->pressButton());
    // Confirms that the button did its work, so that the next check is about the settings and not
    // about the description.
    QVERIFY(!fault.option(QStringLiteral("br-x"))->isActive());
    QVERIFY(!settings.scanArea().available);
    QVERIFY(!settings.setScanArea(QRectF(0, 0, 10, 10)));

    QVERIFY(fault.option(QStringLiteral("show"))->pressButton());
    QVERIFY(settings.scanArea().available);
    // br-x kept its 300 pixels while it was inactive, so the area is the one from before.
    COMPARE_RECT(settings.scanArea().scanArea(), QRectF(0, 0, 25.4, 50.8));
    QVERIFY(settings.setScanArea(QRectF(0, 0, 10, 10)));
}

// Checks what happens when the application takes options over from the driver with
// setOptionOwner() and later hands them back.
void TestDefaultScanSettingsDriver::optionTakenAway()
{
    FaultDevice fault(pixelCorners);
    QVERIFY(fault.isOpen());
    ScanSettings settings;
    settings.setDevice(fault.device());
    const DeviceOption* resolution = settings.optionByName(Resolution);
    const DeviceOption* brY = settings.optionByName(BrY);
    QVERIFY(settings.scanResolution().editable);

    // Taken away: shown as not editable at once, and nothing is written.
    settings.setOptionOwner(resolution, false);
    // Taking one corner of the four is enough to make the whole area read-only.
    settings.setOptionOwner(brY, false);
    QVERIFY(!settings.scanResolution().editable);
    // Available and editable are separate: the value can still be read and shown although the
    // driver may not write it.
    QVERIFY(settings.scanResolution().available);
    QVERIFY(!settings.scanArea().editable);
    QVERIFY(settings.scanArea().available);
    fault.takeCalls();
    QVERIFY(!settings.setScanResolution(150));
    QVERIFY(!settings.setScanArea(QRectF(0, 0, 10, 10)));
    QVERIFY(fault.takeWrites().isEmpty());
    QCOMPARE(settings.scanResolution().value(), QStringLiteral("300"));

    // The application may still change it itself; the driver follows.
    QVERIFY(settings.optionByName(Resolution)->setValue(150));
    QCOMPARE(settings.scanResolution().value(), QStringLiteral("150"));

    settings.setOptionOwner(resolution, true);
    settings.setOptionOwner(brY, true);
    // Drops the application's own write of 150 from the log, which would otherwise appear in the
    // final comparison.
    fault.takeCalls();
    QVERIFY(settings.scanResolution().editable);
    QVERIFY(settings.scanArea().editable);
    QVERIFY(settings.setScanResolution(600));
    // Exactly one write, to the resolution. In pixel geometry the area now means another size, but
    // its corners must not be rewritten because of that.
    QCOMPARE(fault.takeWrites(), QStringList { QStringLiteral("set %1").arg(resolution->index()) });
}

// A word list is offered as it stands, in the device's order, and setting one of its values
// announces one change.
void TestDefaultScanSettingsDriver::wordListResolution()
{
    FaultDevice fault("option resolution type INT ; unit DPI ; constraint words 75,150,300 ; value 75\n");
    QVERIFY(fault.isOpen());
    ScanSettings settings;
    settings.setDevice(fault.device());
    QCOMPARE(settings.scanResolution().availableValues(),
        (QStringList { QStringLiteral("75"), QStringLiteral("150"), QStringLiteral("300") }));
    QSignalSpy changed(&settings, &ScanSettings::scanResolutionSettingChanged);
    QVERIFY(settings.setScanResolution(150));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(settings.scanResolution().value(), QStringLiteral("150"));
}

// A row holds the option text, the expected number of values and the first, second and last of
// them. A count of -1 stands for a list that is thinned out, so its exact length is not checked;
// an empty second value is not checked either.
void TestDefaultScanSettingsDriver::offeredValuesOfWideRanges_data()
{
    QTest::addColumn<QByteArray>("option");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("last");

    // Without a step a fixed-point range would list every 1/65536 dpi: whole units instead.
    QTest::newRow("fixed range without step")
        << QByteArray("type FIXED ; constraint range 50 1200 0 ; value 300") << 1151 << QStringLiteral("50")
        << QStringLiteral("51") << QStringLiteral("1200");
    // (60 - 50) / 0.5 + 1 = 21 values.
    QTest::newRow("fixed range with a step")
        << QByteArray("type FIXED ; constraint range 50 60 0.5 ; value 50") << 21 << QStringLiteral("50")
        << QStringLiteral("50.5") << QStringLiteral("60");
    // Counts in whole units from the minimum: 0.5, 1.5, 2.5, 3.5. The maximum of 3.75 is added as
    // a fifth value, since without a step it is valid as well.
    QTest::newRow("fixed range off the whole units")
        << QByteArray("type FIXED ; constraint range 0.5 3.75 0 ; value 1") << 5 << QStringLiteral("0.5")
        << QStringLiteral("1.5") << QStringLiteral("3.75");
    QTest::newRow("huge integer range")
        << QByteArray("type INT ; constraint range 0 100000000 0 ; value 300") << -1 << QStringLiteral("0")
        << QString() << QStringLiteral("100000000");
    // 0, 3, 6, 9. Unlike the row above without a step, the maximum of 10 is not added, because the
    // step does not reach it.
    QTest::newRow("step not reaching the maximum")
        << QByteArray("type INT ; constraint range 0 10 3 ; value 3") << 4 << QStringLiteral("0")
        << QStringLiteral("3") << QStringLiteral("9");
    // The minimum lies above the maximum, so there is nothing to offer and the list is empty.
    QTest::newRow("reversed range") << QByteArray("type INT ; constraint range 5 1 0 ; value 3") << 0
                                    << QString() << QString() << QString();
}

// Reads the offered resolutions for one kind of range and compares their number and the values at
// both ends.
void TestDefaultScanSettingsDriver::offeredValuesOfWideRanges()
{
    QFETCH(QByteArray, option);
    QFETCH(int, count);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, last);

    FaultDevice fault("option resolution unit DPI ; " + option + "\n");
    QVERIFY(fault.isOpen());
    ScanSettings settings;
    settings.setDevice(fault.device());
    const QStringList values = settings.scanResolution().availableValues();
    // An exact length where the row gives one, otherwise the bounds of a thinned list.
    if (count >= 0) {
        QCOMPARE(values.size(), count);
    } else {
        // Thinned out: a bounded list that still spans the whole range, in rising order.
        QVERIFY(values.size() > 1000);
        // Listing the range of 0 to 100000000 in full would take more than a hundred million
        // strings.
        QVERIFY(values.size() <= 10001);
        // Compared as numbers, because as text "1000" would sort before "9".
        for (int i = 1; i < values.size(); ++i)
            QVERIFY(values.at(i).toLongLong() > values.at(i - 1).toLongLong());
    }
    // The reversed range gives an empty list, on which at(0) and last() must not be called.
    if (!values.isEmpty()) {
        QCOMPARE(values.at(0), first);
        if (!second.isEmpty())
            QCOMPARE(values.at(1), second);
        QCOMPARE(values.last(), last);
    }
}

// Shows two origins of a refusal: the device rejecting a proper value, and a text that cannot be
// turned into a number.
void TestDefaultScanSettingsDriver::refusedValues()
{
    FaultDevice fault(pixelCorners
        + "option mode type STRING ; constraint strings Gray Color ; value Gray ; set_status INVAL\n");
    QVERIFY(fault.isOpen());
    ScanSettings settings;
    settings.setDevice(fault.device());
    // "Color" is among the offered strings; it fails because set_status makes the device answer
    // INVAL.
    QVERIFY(!settings.setScanMode(QStringLiteral("Color")));
    QCOMPARE(settings.scanMode().value(), QStringLiteral("Gray"));
    QCOMPARE(settings.errorString(),
        QStringLiteral(
            "Cannot set the scan mode to 'Color': the device refused it (Failed to set option value)"));
    // The resolution has no set_status here, so this error comes from the text itself.
    QVERIFY(!settings.setScanResolution(QStringLiteral("high")));
    QCOMPARE(settings.scanResolution().value(), QStringLiteral("300"));
    QCOMPARE(settings.errorString(),
        QStringLiteral("Cannot set the scan resolution to 'high': it is not a number"));
}

// A row holds a device, the setter to call, the text to pass and the complete error message
// expected.
void TestDefaultScanSettingsDriver::settingErrors_data()
{
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<QString>("setter");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("error");

    // Refuses whatever is written. The two rows that use it differ only in the value, so they show
    // that the reason is worked out from the constraint: 5000 lies outside 75 to 1200, while 600
    // is inside and leaves just the device's status to report.
    const QByteArray refusingRange = "option resolution type INT ; unit DPI ; constraint range 75 1200 1 ; "
                                     "value 300 ; set_status INVAL\n";
    QTest::newRow("outside the range")
        << refusingRange << "resolution"
        << "5000"
        << "Cannot set the scan resolution to '5000': it is outside the range 75 to 1200";
    QTest::newRow("in range, refused")
        << refusingRange << "resolution"
        << "600"
        << "Cannot set the scan resolution to '600': the device refused it (Failed to set option value)";
    QTest::newRow("not offered")
        << QByteArray(
               "option resolution type INT ; constraint words 75,150,300 ; value 300 ; set_status INVAL\n")
        << "resolution"
        << "400"
        << "Cannot set the scan resolution to '400': it is not one of the offered values (75, 150, 300)";
    QTest::newRow("not a number") << QByteArray("option depth type INT ; constraint words 1,8,16 ; value 8\n")
                                  << "depth"
                                  << "deep"
                                  << "Cannot set the bit depth to 'deep': it is not a number";
    // The option exists but is inactive, which must read differently from the next row, where
    // there is no such option.
    QTest::newRow("inactive option")
        << QByteArray(
               "option mode type STRING ; constraint strings Gray Color ; value Gray ; cap soft_select "
               "soft_detect inactive\n")
        << "mode"
        << "Color"
        << "Cannot set the scan mode to 'Color': it cannot be changed now (its option is inactive, not "
           "settable, or taken over by the application)";
    QTest::newRow("no such option") << millimetreGeometry << "source"
                                    << "ADF"
                                    << "Cannot set the scan source to 'ADF': the device has no such setting";
    QTest::newRow("never available")
        << millimetreGeometry << "inversion"
        << "on"
        << "Cannot set the colour inversion to 'on': the device has no such setting";
    // The message gives the area in its full form, so the missing offset appears as +0+0. The
    // glass is shown as 215.9 although the stored limit is slightly less.
    QTest::newRow("area beyond the glass")
        << millimetreGeometry << "area"
        << "300x400"
        << "Cannot set the scan area to '300x400+0+0': it does not lie within the area the device scans, "
           "215.9x297+0+0";
    // The separator is a small x; a capital one is not accepted.
    QTest::newRow("area text not understood")
        << millimetreGeometry << "area"
        << "100X50"
        << "Cannot set the scan area to '100X50': it is neither a preset of the device nor a size such as "
           "210x297 or 100x50+10-5";
    // Calls the setter that takes a rectangle. The text in the value column is not passed on; it
    // shows how the message writes a rectangle at (5, 5) without size.
    QTest::newRow("empty area") << millimetreGeometry << "area rectangle"
                                << "0x0+5+5"
                                << "Cannot set the scan area to '0x0+5+5': the area is empty";
    // Only the tl-x and tl-y lines end in "value 0", so just these two corners fail. The area
    // itself fits the glass, and the error appears when it is written. The replacement works on a
    // copy and leaves the shared constant as it is.
    QTest::newRow("corner refused")
        << QByteArray(millimetreGeometry).replace("value 0\n", "value 0 ; set_status IO_ERROR\n") << "area"
        << "100x100"
        << "Cannot set the scan area to '100x100+0+0': the device refused it (Failed to set option value)";
}

// Picks the setter by name, since the rows call functions with different parameters, and compares
// the whole message.
void TestDefaultScanSettingsDriver::settingErrors()
{
    QFETCH(QByteArray, options);
    QFETCH(QString, setter);
    QFETCH(QString, value);
    QFETCH(QString, error);

    FaultDevice fault(options);
    QVERIFY(fault.isOpen());
    ScanSettings settings;
    settings.setDevice(fault.device());
    // Starts as true, so the check below can pass only if a setter really returned false.
    bool ok = true;
    if (setter == QLatin1String("resolution"))
        ok = settings.setScanResolution(value);
    else if (setter == QLatin1String("depth"))
        ok = settings.setScanDepth(value);
    else if (setter == QLatin1String("mode"))
        ok = settings.setScanMode(value);
    else if (setter == QLatin1String("source"))
        ok = settings.setScanSource(value);
    else if (setter == QLatin1String("inversion"))
        ok = settings.setColorInversion(value);
    else if (setter == QLatin1String("area"))
        ok = settings.setScanArea(value);
    else if (setter == QLatin1String("area rectangle"))
        ok = settings.setScanArea(QRectF(5, 5, 0, 0));
    else
        QFAIL("unknown setter");
    QVERIFY(!ok);
    QCOMPARE(settings.errorString(), error);
}

// The device takes a value but adjusts it (SANE reports it inexact): the record tells the
// value actually set.
void TestDefaultScanSettingsDriver::adjustedValueIsReadable()
{
    // Whatever is written, set_store makes the device keep 1200, and it reports the result as
    // inexact.
    FaultDevice fault("option resolution type INT ; unit DPI ; constraint range 75 1200 1 ; value 300 ; "
                      "set_store 1200 ; set_info inexact\n");
    QVERIFY(fault.isOpen());
    ScanSettings settings;
    settings.setDevice(fault.device());
    // 5000 is beyond the range and still succeeds, so the value is passed to the device and not
    // turned down beforehand. The range message in settingErrors() appears because that device
    // refuses the value.
    QVERIFY(settings.setScanResolution(5000));
    // An adjusted value is a success and not an error; the caller finds out by reading the setting
    // back.
    QVERIFY(settings.errorString().isEmpty());
    QCOMPARE(settings.scanResolution().value(), QStringLiteral("1200"));

    // The same on SANE's test backend, which clamps a resolution to its range.
    Device device(QStringLiteral("test:0"));
    QCOMPARE(device.open(), OpenStatus::Ok);
    // The same ScanSettings object moves to a second device while the first is still open, and
    // from here on it reads and writes the new one.
    settings.setDevice(&device);
    QVERIFY(settings.setScanResolution(5000));
    QCOMPARE(settings.scanResolution().value(), QStringLiteral("1200"));
}

// Runs with a QCoreApplication, so no display is needed. QPageSize is a plain value class and
// works without a GUI application.
QTEST_GUILESS_MAIN(TestDefaultScanSettingsDriver)
#include "tst_defaultscansettingsdriver.moc"
