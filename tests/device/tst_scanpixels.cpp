// SPDX-License-Identifier: LGPL-2.1-or-later
#include "pnmimage.h"
#include "testbackendsettings.h"
#include "testsupport.h"
#include <VelorScan/device.h>

#include <QSignalSpy>
#include <QTest>

using namespace VelorScan;

// The image the library assembles from the test backend must be the one scanimage writes for
// the same settings, pixel for pixel.
class TestScanPixels : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void equalsScanimage_data();
    void equalsScanimage();

private:
    // Set once by initTestCase() and used for each row of equalsScanimage().
    QString m_scanimage;
};

void TestScanPixels::initTestCase()
{
    m_scanimage = TestSupport::findProgram(QStringLiteral("scanimage"));
    // An empty path means the program was not found. A skip in initTestCase() skips the whole
    // class, so a machine without scanimage reports a skip and not a failure in each row.
    if (m_scanimage.isEmpty())
        QSKIP("scanimage (sane-utils) is not installed");
}

void TestScanPixels::equalsScanimage_data()
{
    // One string holds the settings of a row as name=value items with '|' between them;
    // settingList() turns it into the list that both scanimage and the library are given.
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<int>("imageFormat");
    QTest::addColumn<QStringList>("referenceSettings");

    // scanimage cannot put three 16-bit frames together; the backend draws the same picture in
    // one pass and in three (the 8-bit rows compare three-pass scans with scanimage's directly),
    // so those rows take a single-pass scan as reference.
    const auto row
        = [](const char* name, const char* settings, QImage::Format format, const char* reference = nullptr) {
              // A row without a reference is compared with scanimage under its own settings. The
              // format travels as an int to match its column, and equalsScanimage() casts it back.
              QTest::newRow(name) << settingList(settings) << int(format)
                                  << settingList(reference ? reference : settings);
          };
    const QImage::Format mono = QImage::Format_Mono;
    const QImage::Format gray8 = QImage::Format_Grayscale8;
    const QImage::Format gray16 = QImage::Format_Grayscale16;
    const QImage::Format rgb8 = QImage::Format_RGB32;
    // Keeps 16 bits for each channel, so the color16 rows also compare the low byte of the
    // samples.
    const QImage::Format rgb16 = QImage::Format_RGBX64;

    row("gray8 solid black", "", gray8);
    row("gray8 color pattern", "test-picture=Color pattern", gray8);
    row("gray8 grid 75 dpi", "resolution=75|test-picture=Grid", gray8);
    row("gray8 solid white", "test-picture=Solid white", gray8);
    row("gray1 grid", "depth=1|test-picture=Grid", mono);
    row("gray1 color pattern", "depth=1|test-picture=Color pattern", mono);
    row("gray16 color pattern", "depth=16|test-picture=Color pattern", gray16);
    row("gray16 swapped bytes", "depth=16|invert-endianess=yes|test-picture=Color pattern", gray16);
    row("color8 color pattern", "mode=Color|test-picture=Color pattern", rgb8);
    row("color8 grid", "mode=Color|test-picture=Grid", rgb8);
    row("color16 color pattern", "mode=Color|depth=16|test-picture=Color pattern", rgb16);
    row("three-pass 8 RGB", "mode=Color|three-pass=yes|test-picture=Color pattern", rgb8);
    row("three-pass 8 BGR", "mode=Color|three-pass=yes|three-pass-order=BGR|test-picture=Color pattern",
        rgb8);
    row("three-pass 16 GBR",
        "mode=Color|depth=16|three-pass=yes|three-pass-order=GBR|test-picture=Color pattern", rgb16,
        "mode=Color|depth=16|test-picture=Color pattern");
    // A hand-scanner does not know the image height in advance and reports -1 lines, so the image
    // has to grow while data arrives.
    row("hand-scanner gray8 grid", "hand-scanner=yes|test-picture=Grid", gray8);
    row("hand-scanner gray1", "depth=1|hand-scanner=yes|test-picture=Color pattern", mono);
    row("hand-scanner color16", "mode=Color|depth=16|hand-scanner=yes|test-picture=Color pattern", rgb16);
    row("hand-scanner three-pass 8", "mode=Color|three-pass=yes|hand-scanner=yes|test-picture=Color pattern",
        rgb8);
    // With at most 5 bytes a read and 3 bytes a pixel, a read can end in the middle of a pixel;
    // the rest must be joined with the next read.
    row("read limit 5 color8", "mode=Color|read-limit=yes|read-limit-size=5|test-picture=Color pattern",
        rgb8);
    // A pixel takes 6 bytes here and a sample 2, so reads of 7 bytes split samples as well as
    // pixels.
    row("read limit 7 color16",
        "mode=Color|depth=16|read-limit=yes|read-limit-size=7|test-picture=Color pattern", rgb16);
    // Three bytes are one and a half gray samples: every second full read starts in the middle of
    // a sample.
    row("read limit 3 gray16", "depth=16|read-limit=yes|read-limit-size=3|test-picture=Color pattern",
        gray16);
    row("read limit 2 gray1", "depth=1|read-limit=yes|read-limit-size=2|test-picture=Grid", mono);
    row("read limit 7 three-pass 16",
        "mode=Color|depth=16|three-pass=yes|read-limit=yes|read-limit-size=7|test-picture=Color pattern",
        rgb16, "mode=Color|depth=16|test-picture=Color pattern");
    row("hand-scanner three-pass 16", "mode=Color|depth=16|three-pass=yes|hand-scanner=yes|test-picture=Grid",
        rgb16, "mode=Color|depth=16|hand-scanner=yes|test-picture=Grid");
    // Fuzzy parameters are only estimates until the scan has started, so an image laid out from
    // the earlier values would come out wrong.
    row("fuzzy parameters color8", "mode=Color|fuzzy-parameters=yes|test-picture=Color pattern", rgb8);
    row("fuzzy parameters hand-scanner", "hand-scanner=yes|fuzzy-parameters=yes|test-picture=Grid", gray8);
    // The backend appends unused pixels to each line, so bytes per line exceed what the image
    // width needs and the surplus must be dropped.
    row("padded lines gray8", "ppl-loss=3|test-picture=Grid", gray8);
    // Nine lost pixels are more than one byte at 1 bit a pixel, so the padding is not just the
    // usual fill of the last byte.
    row("padded lines gray1", "depth=1|ppl-loss=9|test-picture=Grid", mono);
    row("padded lines color16", "mode=Color|depth=16|ppl-loss=5|test-picture=Color pattern", rgb16);
    row("padded lines three-pass 8", "mode=Color|three-pass=yes|ppl-loss=4|test-picture=Color pattern", rgb8);
}

void TestScanPixels::equalsScanimage()
{
    QFETCH(QStringList, settings);
    QFETCH(int, imageFormat);
    QFETCH(QStringList, referenceSettings);

    QStringList arguments { QStringLiteral("-d"), QStringLiteral("test:0"), QStringLiteral("--format=pnm") };
    // scanimage takes each setting as a long option: "depth=16" becomes "--depth=16".
    for (const QString& setting : referenceSettings)
        arguments.append(QStringLiteral("--") + setting);
    const TestSupport::ProcessResult result
        = TestSupport::run(m_scanimage, arguments, 120000, TestSupport::sanePeerEnvironment());
    QVERIFY2(result.exitCode == 0 && !result.crashed, result.standardError.constData());
    const TestSupport::PnmImage reference = TestSupport::parsePnm(result.standardOutput);
    QVERIFY2(!reference.isNull(), "scanimage wrote no PNM image");

    Device device(QStringLiteral("test:0"));
    QCOMPARE(device.open(), OpenStatus::Ok);
    QString error;
    // The defaults stand before the settings of the row, so a value the row gives for the same
    // option comes later in the list.
    QVERIFY2(applySettings(device, testBackendDefaults() + settings, &error), qPrintable(error));
    // The spy has to exist before startScan(), or a signal sent early would be missed.
    QSignalSpy finished(&device, &Device::scanFinished);
    QVERIFY(device.startScan());
    QVERIFY(finished.wait(120000));
    // One signal for the whole scan, in the three-pass rows too, where the device delivers three
    // frames.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).value<ScanStatus>(), Ok);
    QVERIFY2(device.errorString().isEmpty(), qPrintable(device.errorString()));
    const QImage image = finished.at(0).at(1).value<QImage>();
    // Checked apart from the pixels, so that a wrong format is reported as such.
    QCOMPARE(image.format(), QImage::Format(imageFormat));
    QCOMPARE(device.scanImage(), image);

    // An empty text means that the images are equal; otherwise it describes the first difference
    // and becomes the failure message.
    const QString difference = TestSupport::firstPixelDifference(image, reference);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

QTEST_GUILESS_MAIN(TestScanPixels)

#include "tst_scanpixels.moc"
