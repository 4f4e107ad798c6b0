// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device/deviceoption_p.h"
#include "device/devicescanloop_p.h"
#include "runtime/sanefixed_p.h"

#include <QTest>

#include <limits>

using namespace VelorScan;

namespace {

// Checks the byte counting, progress scaling and number conversions of the library at the limits
// of int and of SANE's fixed-point type. The slots ending in _data supply the rows for the slots
// of the same name, while percent() works through one scan by itself. frame() builds the
// parameters that are fed to a ScanTotals object, whose beginFrame() has to come before add() for
// the expected size to be known. No device is opened, so sizes far beyond a real scan cost
// nothing.
SANE_Parameters frame(SANE_Frame format, int lines, int bytesPerLine)
{
    SANE_Parameters parameters {};
    parameters.format = format;
    parameters.last_frame = SANE_TRUE;
    parameters.lines = lines;
    parameters.bytes_per_line = bytesPerLine;
    parameters.pixels_per_line = bytesPerLine;
    parameters.depth = 8;
    return parameters;
}

// Kept as qint64 so that intMax + 1 and intMax * intMax in the rows are computed in 64 bits; the
// square is about 4.6e18 and still fits.
constexpr qint64 intMax = std::numeric_limits<int>::max();

} // namespace

class TestScanTotals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void expectedBytes_data();
    void expectedBytes();
    void progressKeepsRatio_data();
    void progressKeepsRatio();
    void percent();
    void wordsForSize_data();
    void wordsForSize();
    void fixedPoint_data();
    void fixedPoint();
};

void TestScanTotals::expectedBytes_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("bytesPerLine");
    QTest::addColumn<qint64>("expected");

    QTest::newRow("small gray") << int(SANE_FRAME_GRAY) << 50 << 100 << qint64(5000);
    // A red frame is one of three passes, so the total is 10 * 20 * 3 = 600.
    QTest::newRow("three-pass") << int(SANE_FRAME_RED) << 10 << 20 << qint64(600);
    // SANE reports -1 lines when the height is unknown; the expected size is then 0.
    QTest::newRow("unknown length") << int(SANE_FRAME_GRAY) << -1 << 100 << qint64(0);
    QTest::newRow("negative line length") << int(SANE_FRAME_RGB) << 10 << -3 << qint64(0);
    // 16-bit RGB, 6 bytes a pixel: A4 at 1200 dpi still fits an int, at 2400 dpi it does not.
    QTest::newRow("A4 1200 dpi 48 bit") << int(SANE_FRAME_RGB) << 14031 << 59526 << qint64(835209306);
    QTest::newRow("A4 2400 dpi 48 bit") << int(SANE_FRAME_RGB) << 28063 << 119058 << qint64(3341124654);
    // 40000 * 40000 * 3 = 4800000000, more than 32 bits can hold even unsigned.
    QTest::newRow("three-pass past 2^32") << int(SANE_FRAME_BLUE) << 40000 << 40000 << qint64(4800000000);
    QTest::newRow("largest frame") << int(SANE_FRAME_GRAY) << int(intMax) << int(intMax) << intMax * intMax;
}

void TestScanTotals::expectedBytes()
{
    QFETCH(int, format);
    QFETCH(int, lines);
    QFETCH(int, bytesPerLine);
    QFETCH(qint64, expected);

    ScanTotals totals;
    // The flag marks the first frame of a scan, the one that fixes the expected size.
    totals.beginFrame(frame(SANE_Frame(format), lines, bytesPerLine), true);
    QCOMPARE(totals.expected(), expected);
    // Later frames of the same scan do not change what is expected.
    totals.beginFrame(frame(SANE_Frame(format), 1, 1), false);
    QCOMPARE(totals.expected(), expected);
    // Received bytes add up beyond 2^31 without wrapping.
    for (int i = 0; i < 40; ++i)
        totals.add(131072 * 1024);
    // The sum is 5368709120. The cast stands on the first factor so that the whole product is
    // computed in 64 bits.
    QCOMPARE(totals.received(), qint64(40) * 131072 * 1024);
}

void TestScanTotals::progressKeepsRatio_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<int>("signalReceived");
    QTest::addColumn<int>("signalExpected");

    QTest::newRow("fits") << qint64(5000) << qint64(10000) << 5000 << 10000;
    QTest::newRow("largest int") << intMax << intMax << int(intMax) << int(intMax);
    // The signal carries ints, so both numbers are divided by the same power of two until they
    // fit: 2^31 becomes 2^30 and the single received byte becomes 0.
    QTest::newRow("expected past 2^31") << qint64(1) << intMax + 1 << 0 << 1073741824;
    QTest::newRow("half of 3 GiB") << qint64(1610612736) << qint64(3221225472) << 805306368 << 1610612736;
    // 6 GiB halved is 3 GiB and still too large, so the divisor is 4; equal inputs stay equal and
    // the end of the scan remains visible.
    QTest::newRow("done at 6 GiB") << qint64(6442450944) << qint64(6442450944) << 1610612736 << 1610612736;
    // The received count alone can force the scaling: 5000000000 / 4 = 1250000000, while the
    // unknown size stays 0.
    QTest::newRow("unknown length past 2^31") << qint64(5000000000) << qint64(0) << 1250000000 << 0;
    QTest::newRow("negative") << qint64(-5) << qint64(-1) << 0 << 0;
}

void TestScanTotals::progressKeepsRatio()
{
    QFETCH(qint64, received);
    QFETCH(qint64, expected);
    QFETCH(int, signalReceived);
    QFETCH(int, signalExpected);

    const auto [r, e] = ScanTotals::scaledProgress(received, expected);
    QCOMPARE(r, signalReceived);
    QCOMPARE(e, signalExpected);
}

void TestScanTotals::percent()
{
    ScanTotals totals;
    // Before the first frame nothing is expected, and the result must be 0 without a division by
    // zero.
    QCOMPARE(totals.percent(), 0);
    totals.beginFrame(frame(SANE_FRAME_GRAY, 40000, 60000), true); // 2.4e9 bytes
    totals.add(1200000000);
    QCOMPARE(totals.percent(), 50);
    totals.add(1199999999);
    // One byte of 2400000000 is still missing, yet the result is 100, so 100 percent does not
    // prove that all data has arrived.
    QCOMPARE(totals.percent(), 100);
}

void TestScanTotals::wordsForSize_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("words");

    QTest::newRow("zero") << 0 << 0;
    QTest::newRow("negative") << -4 << 0;
    QTest::newRow("one byte") << 1 << 1;
    QTest::newRow("one word") << 4 << 1;
    // Sizes are in bytes and round up to whole 4-byte words, so the fifth byte needs a second
    // word.
    QTest::newRow("five bytes") << 5 << 2;
    // size + 3 would overflow an int here.
    QTest::newRow("largest int") << int(intMax) << 536870912;
    QTest::newRow("largest int - 3") << int(intMax - 3) << 536870911;
}

void TestScanTotals::wordsForSize()
{
    QFETCH(int, size);
    QFETCH(int, words);
    // The qualifier is needed: inside the class the plain name finds this slot and not the library
    // function.
    QCOMPARE(VelorScan::wordsForSize(size), words);
}

void TestScanTotals::fixedPoint_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("representable");
    QTest::addColumn<int>("word");

    QTest::newRow("one") << 1.0 << true << 65536;
    QTest::newRow("minus one and a half") << -1.5 << true << -98304;
    QTest::newRow("truncated toward zero") << 0.00001 << true << 0;
    // 32767.99998 * 65536 is about 2147483646.69, which is cut to 2147483646.
    QTest::newRow("largest") << 32767.99998 << true << 2147483646;
    QTest::newRow("too large") << 32768.0 << false << 0;
    // The range is not symmetric: -32768 * 65536 is exactly the smallest int, while +32768 is one
    // step too far.
    QTest::newRow("smallest") << -32768.0 << true << std::numeric_limits<int>::min();
    QTest::newRow("too small") << -32768.1 << false << 0;
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << false << 0;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << false << 0;
}

void TestScanTotals::fixedPoint()
{
    QFETCH(double, value);
    QFETCH(bool, representable);
    QFETCH(int, word);

    SANE_Word converted = 0;
    QCOMPARE(doubleToFixed(value, &converted), representable);
    // Rows that cannot be represented expect 0, the value the variable started with.
    QCOMPARE(int(converted), word);
    // Only multiples of 1/65536 survive the way back; 0.00001 became 0 and is left out. Testing
    // representable first keeps NaN and infinity away from the integer cast, which is undefined
    // for them.
    if (representable && value == double(qint64(value * 65536)) / 65536)
        QCOMPARE(fixedToDouble(converted), value);
    QCOMPARE(fixedToDouble(SANE_FIX(2.5)), 2.5);
}

QTEST_GUILESS_MAIN(TestScanTotals)

#include "tst_scantotals.moc"
