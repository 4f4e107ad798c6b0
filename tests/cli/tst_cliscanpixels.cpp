// SPDX-License-Identifier: LGPL-2.1-or-later
// The page velor-scan writes equals, pixel for pixel, what scanimage writes for the same settings.
#include "pnmimage.h"
#include "testsupport.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTest>

// Runs two scanning programs on the SANE test device with the same settings and compares the pages
// they produce. Each data row goes through one test body: scanimage's PNM output is captured from
// standard output and parsed as the reference, then velor-scan writes an image file that is read
// back through QImage. Both program paths are found once, before the first row, and shared by all
// rows.
class TestCliScanPixels : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        m_scanimage = TestSupport::findProgram("scanimage");
        // A skip here skips every row, and it comes before the velor-scan path is checked.
        if (m_scanimage.isEmpty())
            QSKIP("scanimage (sane-utils) is not installed");
        m_tool = QString::fromLocal8Bit(qgetenv("VELOR_SCAN_BIN"));
        QVERIFY2(QFileInfo::exists(m_tool), qPrintable(m_tool));
    }

    // Settings are name=value pairs without dashes, so that one list can serve both command lines.
    // Whatever a row leaves out stays at each program's own default.
    void pageEqualsScanimage_data()
    {
        QTest::addColumn<QStringList>("settings");
        QTest::addColumn<QString>("file");

        QTest::newRow("color 150 dpi png") << QStringList { "mode=Color", "resolution=150" } << "page.png";
        QTest::newRow("color pattern 16-bit png")
            << QStringList { "mode=Color", "depth=16", "test-picture=Color pattern" } << "page.png";
        QTest::newRow("gray grid png") << QStringList { "test-picture=Grid", "resolution=100" } << "page.png";
        QTest::newRow("lineart png") << QStringList { "depth=1", "test-picture=Grid" } << "page.png";
        QTest::newRow("three-pass hand-scanner png") << QStringList { "mode=Color", "three-pass=yes",
            "hand-scanner=yes", "test-picture=Color pattern" }
                                                     << "page.png";
        QTest::newRow("color pattern tiff")
            << QStringList { "mode=Color", "test-picture=Color pattern" } << "page.tif";
    }

    void pageEqualsScanimage()
    {
        QFETCH(QStringList, settings);
        QFETCH(QString, file);

        QStringList reference { "-d", "test:0", "--format=pnm" };
        QStringList arguments { "scan", "-d", "test:0" };
        for (const QString& setting : settings) {
            // For example, "three-pass=yes" becomes "--three-pass=yes" here and "--set
            // three-pass=true" for velor-scan.
            reference << "--" + setting;
            QString value = setting;
            // velor-scan takes booleans as true/false, scanimage as yes/no.
            value.replace("=yes", "=true");
            arguments << "--set" << value;
        }
        const auto peer
            = TestSupport::run(m_scanimage, reference, 120000, TestSupport::sanePeerEnvironment());
        QVERIFY2(peer.exitCode == 0, peer.standardError.constData());
        const TestSupport::PnmImage expected = TestSupport::parsePnm(peer.standardOutput);
        QVERIFY(!expected.isNull());

        QTemporaryDir dir;
        // No format option is passed, so only the suffix of this name tells velor-scan whether to
        // write PNG or TIFF.
        const QString path = dir.filePath(file);
        const auto result
            = TestSupport::run(m_tool, arguments << "-o" << path, 120000, TestSupport::toolEnvironment());
        // Checked before the exit code, so that a hang is reported as one.
        QVERIFY2(!result.timedOut, "velor-scan did not finish");
        QVERIFY2(result.exitCode == 0, result.standardError.constData());
        const QImage page(path);
        QVERIFY2(!page.isNull(), qPrintable(path));
        const QString difference = TestSupport::firstPixelDifference(page, expected);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

private:
    QString m_scanimage;
    QString m_tool;
};

QTEST_GUILESS_MAIN(TestCliScanPixels)

#include "tst_cliscanpixels.moc"
