// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/device.h>
#include <VelorScan/scansettings.h>

#include <KLocalizedString>

#include <QCoreApplication>
#include <QPageSize>
#include <QTest>

using namespace VelorScan;

// Runs with a German test catalogue of the library, chosen before the application object
// exists, so that the presets are named in German when they are built.
class TestScanSettingsTranslation : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void presetNamesAreTranslated();
    void entireAreaIsTranslatedAtTheMomentOfUse();
};

// Attaching the opened test device gives the settings an area list to offer. The checks then cover
// both directions, the names handed out and the names taken back in.
void TestScanSettingsTranslation::presetNamesAreTranslated()
{
    Device device(QStringLiteral("test:0"));
    QCOMPARE(device.open(), OpenStatus::Ok);
    ScanSettings settings;
    settings.setDevice(&device);
    const QString a4 = QPageSize(QPageSize::A4).name();
    const QStringList offered = settings.scanArea().availableValues();
    // The A4 name comes from QPageSize itself, so the comparison does not depend on how it is
    // spelled. On failure the message shows the whole offered list joined with "|".
    QVERIFY2(
        offered.contains(a4 + QStringLiteral(" Querformat")), qPrintable(offered.join(QLatin1Char('|'))));
    QVERIFY(!offered.contains(a4 + QStringLiteral(" Landscape")));
    QCOMPARE(offered.first(), QStringLiteral("Gesamter Bereich"));

    // Input is matched against the translated names: the English suffix is refused, and only the
    // German one selects the preset.
    QVERIFY(!settings.setScanArea(a4 + QStringLiteral(" Landscape")));
    QVERIFY(settings.setScanArea(a4 + QStringLiteral(" Querformat")));
    QCOMPARE(settings.scanArea().value(), a4 + QStringLiteral(" Querformat"));
}

void TestScanSettingsTranslation::entireAreaIsTranslatedAtTheMomentOfUse()
{
    Device device(QStringLiteral("test:0"));
    QCOMPARE(device.open(), OpenStatus::Ok);
    ScanSettings settings;
    settings.setDevice(&device);
    // A custom size moves the selection off the entire area first, so the German text expected
    // further down has to come from the call that sets it.
    QVERIFY(settings.setScanArea(QStringLiteral("10x10")));

    // The English words are neither a preset nor a size here.
    QVERIFY(!settings.setScanArea(QStringLiteral("Entire area")));
    QVERIFY(settings.scanArea().value().isEmpty());
    QVERIFY(settings.setScanArea(QStringLiteral("Gesamter Bereich")));
    QCOMPARE(settings.scanArea().value(), QStringLiteral("Gesamter Bereich"));
    // Compares the rectangles as well, since a matching text alone would not prove that the whole
    // area was selected.
    QCOMPARE(settings.scanArea().scanArea(), settings.scanArea().entireScanArea());

    // Switching the language later changes the text on its next use.
    KLocalizedString::setLanguages({ QStringLiteral("en_US") });
    // Nothing is set between the language switch and this line, so the text must be looked up when
    // it is read, not stored with the selection.
    QCOMPARE(settings.scanArea().value(), QStringLiteral("Entire area"));
    QCOMPARE(settings.scanArea().availableValues().first(), QStringLiteral("Entire area"));
    // Parsing follows the current language too: the German name accepted a moment ago is now
    // unknown.
    QVERIFY(!settings.setScanArea(QStringLiteral("Gesamter Bereich")));
    QVERIFY(settings.setScanArea(QStringLiteral("Entire area")));
    // The language list belongs to the whole process, so going back to German also restores what
    // main() set up.
    KLocalizedString::setLanguages({ QStringLiteral("de") });
    QCOMPARE(settings.scanArea().value(), QStringLiteral("Gesamter Bereich"));
}

int main(int argc, char** argv)
{
    KLocalizedString::addDomainLocaleDir("velor-scan-core", QStringLiteral(SETTINGS_LOCALE_DIR));
    KLocalizedString::setLanguages({ QStringLiteral("de") });
    QCoreApplication app(argc, argv);
    TestScanSettingsTranslation test;
    // qExec() returns the number of failed tests, so the exit code is 0 only when all pass.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_scansettingstranslation.moc"
