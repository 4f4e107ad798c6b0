// SPDX-License-Identifier: LGPL-2.1-or-later
#include "settings/knowndeviceoptionname_p.h"
#include "settings/scanareapresets_p.h"
#include <VelorScan/scansettings.h>

#include <QPageSize>
#include <QTest>

using namespace VelorScan;

// Checks the small value records behind the scan settings: the text each one derives from its
// fields, the names of known device options, and the table of paper presets. The tests are
// table-driven, with a data function filling named columns and the test of the same name fetching
// one row at a time. Inputs are built with the helpers below, and expected names come from
// QPageSize. The area tests rest on the preset table, whose names are ordered with the portraits
// at 0 to 34 and the matching landscapes at 35 to 69.
Q_DECLARE_METATYPE(QRectF)

namespace {

// Gives the page in millimetres with its corner at the origin, so A4 becomes (0, 0, 210, 297), the
// same shape a preset has.
QRectF pageRect(QPageSize::PageSizeId id) { return QPageSize(id).rect(QPageSize::Millimeter); }

// Taking the name from Qt keeps the expected texts in step with the Qt in use, whatever wording it
// has for a size such as Letter.
QString pageName(QPageSize::PageSizeId id) { return QPageSize(id).name(); }

// Marks the record available and leaves its remaining fields at their defaults, so the rows differ
// in the two rectangles alone.
ScanAreaSettingData areaRecord(const QRectF& area, const QRectF& entire)
{
    ScanAreaSettingData data;
    data.available = true;
    data.scanArea = area;
    data.entireScanArea = entire;
    return data;
}

} // namespace

class TestScanSettingRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs a test with its data function purely by the _data suffix; renaming one without
    // the other leaves the test without its rows.
    void optionNames_data();
    void optionNames();
    void defaultRecordsAreEmpty();
    void textRecordsShowWhatTheyHold();
    void onOffRecords_data();
    void onOffRecords();
    void areaValue_data();
    void areaValue();
    void areaOfferedValues_data();
    void areaOfferedValues();
    void presetsAreBuiltOnceAtStartUp();
};

// Values travel as int so that numbers outside the enumeration fit in the same column as the real
// enumerators.
void TestScanSettingRecords::optionNames_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("name");
    // The samples are spread from the first name to the last: a name missing from the table would
    // shift those after it, and a later row would fail.
    QTest::newRow("first") << int(Preview) << QStringLiteral("preview");
    QTest::newRow("depth") << int(Depth) << QStringLiteral("depth");
    QTest::newRow("tl-x") << int(TlX) << QStringLiteral("tl-x");
    QTest::newRow("br-y") << int(BrY) << QStringLiteral("br-y");
    QTest::newRow("resolution") << int(Resolution) << QStringLiteral("resolution");
    QTest::newRow("halftone-pattern") << int(HalftonePattern) << QStringLiteral("halftone-pattern");
    QTest::newRow("analog-gamma-bind") << int(AnalogGammaBind) << QStringLiteral("analog-gamma-bind");
    QTest::newRow("scan-exposure-time-b") << int(ScanExposureTimeB) << QStringLiteral("scan-exposure-time-b");
    QTest::newRow("lamp-off-at-exit") << int(LampOffAtExit) << QStringLiteral("lamp-off-at-exit");
    QTest::newRow("last") << int(Autofocus) << QStringLiteral("autofocus");
    // Autofocus is 69, so 70 is the nearest invalid value above; both this and -1 must give an
    // empty text instead of reading outside the table.
    QTest::newRow("one past the end") << 70 << QString();
    QTest::newRow("negative") << -1 << QString();
}

void TestScanSettingRecords::optionNames()
{
    QFETCH(int, value);
    QFETCH(QString, name);
    QCOMPARE(knownDeviceOptionNameText(KnownDeviceOptionName(value)), name);
    // Pins the number that the "one past the end" row depends on. An enumerator inserted earlier
    // moves Autofocus and fails here.
    QCOMPARE(int(Autofocus), 69);
}

void TestScanSettingRecords::defaultRecordsAreEmpty()
{
    const ScanSettings::ScanSourceSetting source;
    QVERIFY(!source.available);
    QVERIFY(!source.editable);
    QVERIFY(source.options.isEmpty());
    QVERIFY(!source.isAutoScanModeEnabled());
    QVERIFY(!source.isDuplexScanModeEnabled());
    QVERIFY(source.value().isEmpty());
    QVERIFY(source.availableValues().isEmpty());

    // Two zero rectangles are equal and no preset is empty: the default area is "Entire area",
    // but nothing is offered.
    const ScanSettings::ScanAreaSetting area;
    QCOMPARE(area.scanArea(), QRectF(0, 0, 0, 0));
    QCOMPARE(area.entireScanArea(), QRectF(0, 0, 0, 0));
    QCOMPARE(area.value(), QStringLiteral("Entire area"));
    QVERIFY(area.availableValues().isEmpty());

    // An empty text, and not "off", shows that a default on/off record counts as unavailable.
    QVERIFY(ScanSettings::ColorInversionSetting().value().isEmpty());
    QVERIFY(ScanSettings::PreviewModeSetting().availableValues().isEmpty());
}

// Neither record below sets its available flag, yet the texts come through. This differs from the
// on/off records, which hide theirs while unavailable.
void TestScanSettingRecords::textRecordsShowWhatTheyHold()
{
    // The stored texts are shown as they are, available or not.
    ScanResolutionSettingData data;
    data.value = QStringLiteral("300");
    data.availableValues = QStringList { QStringLiteral("150"), QStringLiteral("300") };
    const ScanSettings::ScanSetting<ScanResolutionSettingData> setting(data);
    QCOMPARE(setting.value(), QStringLiteral("300"));
    QCOMPARE(setting.availableValues(), data.availableValues);

    ScanSourceSettingData source;
    // The duplex flag is a field of its own, set here separately from the text.
    source.duplexScanMode = true;
    source.value = QStringLiteral("ADF Duplex");
    const ScanSettings::ScanSourceSetting sourceSetting(source);
    QVERIFY(sourceSetting.isDuplexScanModeEnabled());
    QCOMPARE(sourceSetting.value(), QStringLiteral("ADF Duplex"));
}

// Covers the four combinations of the two flags. Availability wins: a record that is enabled but
// unavailable has no text and offers nothing.
void TestScanSettingRecords::onOffRecords_data()
{
    QTest::addColumn<bool>("available");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("values");
    // The lists are compared in order, so "off" has to be offered before "on".
    const QStringList offOn { QStringLiteral("off"), QStringLiteral("on") };
    QTest::newRow("unavailable but enabled") << false << true << QString() << QStringList();
    QTest::newRow("unavailable") << false << false << QString() << QStringList();
    QTest::newRow("on") << true << true << QStringLiteral("on") << offOn;
    QTest::newRow("off") << true << false << QStringLiteral("off") << offOn;
}

void TestScanSettingRecords::onOffRecords()
{
    QFETCH(bool, available);
    QFETCH(bool, enabled);
    QFETCH(QString, value);
    QFETCH(QStringList, values);

    PreviewModeSettingData preview;
    preview.available = available;
    preview.enabled = enabled;
    const ScanSettings::PreviewModeSetting previewSetting(preview);
    // isEnabled() reports the raw flag, even for the unavailable row where value() is empty.
    QCOMPARE(previewSetting.isEnabled(), enabled);
    QCOMPARE(previewSetting.value(), value);
    QCOMPARE(previewSetting.availableValues(), values);

    // Goes through the same rows as the preview mode, so both records must derive their texts by
    // one rule.
    ColorInversionSettingData inversion;
    inversion.available = available;
    inversion.enabled = enabled;
    const ScanSettings::ColorInversionSetting inversionSetting(inversion);
    QCOMPARE(inversionSetting.value(), value);
    QCOMPARE(inversionSetting.availableValues(), values);
}

// The text is "Entire area" when both rectangles agree, the preset's name when the area matches
// one, and empty otherwise.
void TestScanSettingRecords::areaValue_data()
{
    QTest::addColumn<QRectF>("area");
    QTest::addColumn<QRectF>("entire");
    QTest::addColumn<QString>("value");
    // Letter width by A4 height: A4 (210 x 297) fits on it without being the whole of it.
    const QRectF glass(0, 0, 215.9, 297);
    QTest::newRow("A4") << pageRect(QPageSize::A4) << glass << pageName(QPageSize::A4);
    QTest::newRow("A5 landscape") << QRectF(0, 0, 210, 148) << glass
                                  << pageName(QPageSize::A5) + QStringLiteral(" Landscape");
    QTest::newRow("whole glass") << glass << glass << QStringLiteral("Entire area");
    QTest::newRow("custom") << QRectF(0, 0, 100, 50) << glass << QString();
    // A preset is a size at the origin; the same size moved away is no preset.
    QTest::newRow("A4 moved") << QRectF(1, 0, 210, 297) << QRectF(0, 0, 300, 300) << QString();
}

void TestScanSettingRecords::areaValue()
{
    QFETCH(QRectF, area);
    QFETCH(QRectF, entire);
    QFETCH(QString, value);
    const ScanSettings::ScanAreaSetting setting(areaRecord(area, entire));
    QCOMPARE(setting.value(), value);
}

// The listed and notListed columns are samples, while count is the exact length of the offer; -1
// skips that check. A count of 0 means that not even "Entire area" is offered.
void TestScanSettingRecords::areaOfferedValues_data()
{
    QTest::addColumn<QRectF>("entire");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("notListed");
    QTest::addColumn<int>("count");

    const QString landscape = QStringLiteral(" Landscape");
    const QString a4 = pageName(QPageSize::A4);
    const QString letter = pageName(QPageSize::Letter);
    // Every preset whose width and height fit, counted from the page sizes themselves.
    auto fitting = [](const QSizeF& bounds) {
        int n = 0;
        for (const QRectF& r : scanAreaPresets()) {
            // The slack keeps a preset that equals a bound, such as Letter's width of 215.9, from
            // being lost to floating-point rounding.
            if (r.width() <= bounds.width() + 1e-9 && r.height() <= bounds.height() + 1e-9)
                ++n;
        }
        return n;
    };

    // The added 1 stands for "Entire area". A4 Landscape is too wide with 297 and Legal too tall,
    // but A5 Landscape (210 x 148) fits.
    QTest::newRow("letter width, A4 height")
        << QRectF(0, 0, 215.9, 297) << QStringList { a4, letter, pageName(QPageSize::A5) + landscape }
        << QStringList { a4 + landscape, pageName(QPageSize::Legal) } << 1 + fitting(QSizeF(215.9, 297));
    // SANE reports 215.9 mm as the fixed-point word 14149222, a little less than 215.9:
    // Letter must still be offered.
    const double fixedLetterWidth = 14149222 * 1.52587890625e-5;
    // The word gives about 215.899994, some 0.000006 mm short of Letter. That is far more than the
    // 1e-9 slack of fitting(), which would miss Letter, so no count is given.
    QTest::newRow("fixed-point letter width")
        << QRectF(0, 0, fixedLetterWidth, 279.4) << QStringList { letter } << QStringList { a4 } << -1;
    // Fitting looks at size alone: 148 x 210 offers A5 although the area starts at (-50, 20).
    QTest::newRow("only positions differ")
        << QRectF(-50, 20, 148, 210) << QStringList { pageName(QPageSize::A5) } << QStringList { a4 } << -1;
    QTest::newRow("zero width") << QRectF(0, 0, 0, 297) << QStringList() << QStringList { a4 } << 0;
    QTest::newRow("negative height") << QRectF(0, 0, 300, -1) << QStringList() << QStringList { a4 } << 0;
}

void TestScanSettingRecords::areaOfferedValues()
{
    QFETCH(QRectF, entire);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, notListed);
    QFETCH(int, count);

    // The 10 x 10 scan area is a filler; the expected offer follows from the entire area.
    const ScanSettings::ScanAreaSetting setting(areaRecord(QRectF(0, 0, 10, 10), entire));
    const QStringList values = setting.availableValues();
    if (count >= 0)
        QCOMPARE(values.size(), count);
    // first() must not be called on an empty list, which the rows with a count of 0 produce.
    if (!values.isEmpty())
        QCOMPARE(values.first(), QStringLiteral("Entire area"));
    for (const QString& name : listed)
        QVERIFY2(values.contains(name), qPrintable(name));
    for (const QString& name : notListed)
        QVERIFY2(!values.contains(name), qPrintable(name));

    // Presets appear in presentation order: portraits first, then landscapes.
    QStringList expectedOrder;
    // Filters the full ordered name list down to the offered names. Comparing that with everything
    // after "Entire area" also catches duplicates and unknown names; for an empty offer both sides
    // are empty.
    for (const QString& name : scanAreaPresetNames()) {
        if (values.contains(name))
            expectedOrder.append(name);
    }
    QCOMPARE(values.mid(1), expectedOrder);
}

void TestScanSettingRecords::presetsAreBuiltOnceAtStartUp()
{
    const QStringList names = scanAreaPresetNames();
    // There are 35 page sizes in two orientations. The table is looked up by name, so two presets
    // sharing a name would leave it with fewer than 70 entries.
    QCOMPARE(names.size(), 70);
    QCOMPARE(scanAreaPresets().size(), 70);
    QCOMPARE(names.at(0), pageName(QPageSize::A0));
    QCOMPARE(names.at(34), pageName(QPageSize::JisB6));
    QCOMPARE(names.at(35), pageName(QPageSize::A0) + QStringLiteral(" Landscape"));
    QCOMPARE(scanAreaPresets().value(pageName(QPageSize::A4)), QRectF(0, 0, 210, 297));
    QCOMPARE(scanAreaPresets().value(pageName(QPageSize::A4) + QStringLiteral(" Landscape")),
        QRectF(0, 0, 297, 210));
    // Entry i and entry 35 + i must be the same paper, as with A0 at 0 and A0 Landscape at 35. The
    // turned one swaps width and height but stays at the origin.
    for (int i = 0; i < 35; ++i) {
        const QRectF portrait = scanAreaPresets().value(names.at(i));
        const QRectF landscape = scanAreaPresets().value(names.at(35 + i));
        QCOMPARE(landscape.size(), portrait.size().transposed());
        QCOMPARE(landscape.topLeft(), QPointF(0, 0));
    }

    // A second call must leave the table alone; appending again would give 140 names.
    initScanAreaPresets();
    QCOMPARE(scanAreaPresetNames(), names);
    QCOMPARE(scanAreaPresets().size(), 70);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestScanSettingRecords)
#include "tst_scansettingrecords.moc"
