// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device/frameassembler_p.h"
#include "testsupport.h"

#include <QImage>
#include <QMutex>
#include <QTest>
#include <QThread>

#include <atomic>
#include <vector>

using VelorScan::FrameAssembler;

// Checks that FrameAssembler turns SANE scan frames, fed to it in chunks of various sizes, into
// the right QImage. A test makes an image, a mutex and an assembler over both, calls reset(), then
// beginFrame() per frame and append() per chunk, and crop() where the finished image matters. The
// input comes from frameBytes(); expectedPixel() works out a pixel from those same bytes
// independently of the assembler, and actualPixel() reads the image back in the same
// 16-bit-per-channel form so the two can be compared. Refused frames, growth, initial fill and
// locking have tests of their own. The metatype declaration lets a list of frame formats travel
// through a QTest data column.
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// One SANE frame as a test feeds it: the announced parameters and the raw bytes, line padding
// included. A three-pass scan is a vector of three of these, in the order sent.
struct Frame
{
    SANE_Parameters parameters;
    QByteArray bytes;
};

// Bytes with no short period, so a byte stored in the wrong place shows.
QByteArray frameBytes(int count, int seed)
{
    QByteArray bytes(count, Qt::Uninitialized);
    // The start value depends on the seed alone, so a failing run can be repeated exactly, and
    // frames with different seeds get different data.
    quint32 state = 0x9e3779b9u * quint32(seed + 1);
    for (int i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat quickly:
        // multiplier and increment are both odd, so the lowest bit merely alternates.
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

// Fields not set here stay zero. A caller may pass 0 for bpl and fill in bytes_per_line
// afterwards, once usedLineBytes() can read the other fields.
SANE_Parameters parameters(SANE_Frame format, int depth, int ppl, int lines, int bpl, bool last)
{
    SANE_Parameters p {};
    p.format = format;
    p.last_frame = last ? SANE_TRUE : SANE_FALSE;
    p.bytes_per_line = bpl;
    p.pixels_per_line = ppl;
    p.lines = lines;
    p.depth = depth;
    return p;
}

// Depth 1 also gives 1, which is no use for locating a pixel in packed bits, so usedLineBytes()
// and expectedPixel() deal with depth 1 before they call this.
int sampleBytes(int depth) { return depth == 16 ? 2 : 1; }

// Minimal line length in bytes, without padding.
int usedLineBytes(const SANE_Parameters& p)
{
    // Eight pixels share a byte and a partly used last byte still counts: 21 pixels give (21 + 7)
    // / 8 = 3 bytes.
    if (p.depth == 1)
        return (p.pixels_per_line + 7) / 8;
    // An RGB frame interleaves three samples per pixel; gray and the single-colour passes carry
    // one. Ten RGB pixels at depth 16 take 10 * 3 * 2 = 60 bytes.
    const int channels = p.format == SANE_FRAME_RGB ? 3 : 1;
    return p.pixels_per_line * channels * sampleBytes(p.depth);
}

// Widens an 8-bit sample to the full 16-bit range by multiplying by 257, so 0x80 becomes 0x8080
// and 0xff becomes 0xffff. Both depths can then be compared on one scale.
quint16 sample(const QByteArray& bytes, int offset, int depth)
{
    // The uchar cast has to come first: where char is signed, a byte of 0xff would otherwise widen
    // to 0xffff instead of 0x00ff.
    const auto b = [&](int i) { return quint16(uchar(bytes.at(i))); };
    // SANE delivers 16-bit samples in host order, which is little endian here.
    return depth == 16 ? quint16(b(offset) | (b(offset + 1) << 8)) : quint16(b(offset) * 257);
}

// What pixel (x, y) should be, worked out from the SANE bytes as the format describes them.
QRgba64 expectedPixel(const std::vector<Frame>& frames, int x, int y)
{
    const SANE_Parameters& p = frames.front().parameters;
    if (p.format == SANE_FRAME_GRAY) {
        const QByteArray& bytes = frames.front().bytes;
        if (p.depth == 1) {
            // The leftmost pixel is the highest bit of its byte and a set bit is black. For x = 10
            // this reads byte 1 of the line and shifts it right by 5.
            const bool black = (uchar(bytes.at(y * p.bytes_per_line + x / 8)) >> (7 - x % 8)) & 1;
            return black ? qRgba64(0, 0, 0, 0xffff) : qRgba64(0xffff, 0xffff, 0xffff, 0xffff);
        }
        const quint16 v = sample(bytes, y * p.bytes_per_line + x * sampleBytes(p.depth), p.depth);
        return qRgba64(v, v, v, 0xffff);
    }
    if (p.format == SANE_FRAME_RGB) {
        const QByteArray& bytes = frames.front().bytes;
        const int s = sampleBytes(p.depth);
        // Rows are stepped by bytes_per_line, not by the pixels used, so padding is skipped. At
        // depth 16, pixel 2 starts 2 * 3 * 2 = 12 bytes into its line.
        const int base = y * p.bytes_per_line + x * 3 * s;
        return qRgba64(sample(bytes, base, p.depth), sample(bytes, base + s, p.depth),
            sample(bytes, base + 2 * s, p.depth), 0xffff);
    }
    // A channel whose frame has not come yet keeps the white fill.
    quint16 rgb[3] = { 0xffff, 0xffff, 0xffff };
    // The channel follows from the frame's format and not from its position, so the passes may
    // come in any order. Whatever is neither red nor green counts as blue.
    for (const Frame& frame : frames) {
        const SANE_Parameters& fp = frame.parameters;
        const int channel = fp.format == SANE_FRAME_RED ? 0 : fp.format == SANE_FRAME_GREEN ? 1 : 2;
        rgb[channel] = sample(frame.bytes, y * fp.bytes_per_line + x * sampleBytes(fp.depth), fp.depth);
    }
    return qRgba64(rgb[0], rgb[1], rgb[2], 0xffff);
}

// Reads a pixel at the image's own precision and widens it as sample() does, so an exact
// comparison with expectedPixel() is possible in all the formats tested.
QRgba64 actualPixel(const QImage& image, int x, int y)
{
    if (image.format() == QImage::Format_Mono) {
        // Goes through the colour table, so a wrong table shows up as a wrong colour even when the
        // stored bits are right.
        const QRgb c = image.color(image.pixelIndex(x, y));
        return QColor(c).rgba64();
    }
    // Read straight from the scan line, since QImage::pixel() returns 8 bits per channel and would
    // hide errors in the low byte.
    if (image.format() == QImage::Format_Grayscale16) {
        const quint16 v = reinterpret_cast<const quint16*>(image.constScanLine(y))[x];
        return qRgba64(v, v, v, 0xffff);
    }
    // Covers Grayscale8 and RGB32, where 8 bits per channel is all there is. The 64-bit RGBX64
    // falls through to pixelColor(), which keeps 16 bits.
    if (image.depth() <= 32) {
        const QRgb c = image.pixel(x, y);
        return qRgba64(quint16(qRed(c) * 257), quint16(qGreen(c) * 257), quint16(qBlue(c) * 257),
            quint16(qAlpha(c) * 257));
    }
    return image.pixelColor(x, y).rgba64();
}

// Channels print as 16-bit decimals, so opaque white reads (65535,65535,65535,65535).
QString pixelText(QRgba64 c)
{
    return QStringLiteral("(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

} // namespace

// QTest runs the private slots as tests. A slot named after a test plus _data supplies its rows,
// so the two names must be changed together. The tests share no members; each builds its own
// image, mutex and assembler.
class TestFrameAssembler : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void assemblesFrames_data();
    void assemblesFrames();
    void gray8InSevenByteChunks();
    void unknownLengthGrowsInSquaresOfWhite();
    void refusesFrames_data();
    void refusesFrames();
    void cropDropsPartialLines_data();
    void cropDropsPartialLines();
    void newImageFill();
    void holdsTheMutexForAChunk();
};

void TestFrameAssembler::assemblesFrames_data()
{
    // Frames of one scan: format, depth, pixels per line, lines, bytes per line (0: no
    // padding), then the chunk size and the image format and height expected.
    QTest::addColumn<std::vector<int>>("frameFormats");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("ppl");
    QTest::addColumn<int>("lines");
    // Extra bytes on top of usedLineBytes(), not the full line length; the test adds the two
    // together.
    QTest::addColumn<int>("padding");
    // Lines really delivered per frame, and the height expected after crop(). It equals the
    // announced lines where those are known and is the sole source of the height where lines is
    // -1.
    QTest::addColumn<int>("dataLines");
    QTest::addColumn<int>("chunk");
    // Enum values are streamed as int because a value's type has to match the type its column was
    // declared with.
    QTest::addColumn<int>("imageFormat");

    const std::vector<int> gray { SANE_FRAME_GRAY };
    const std::vector<int> rgb { SANE_FRAME_RGB };
    const std::vector<int> rgbOrder { SANE_FRAME_RED, SANE_FRAME_GREEN, SANE_FRAME_BLUE };
    const std::vector<int> bgrOrder { SANE_FRAME_BLUE, SANE_FRAME_GREEN, SANE_FRAME_RED };
    const std::vector<int> gbrOrder { SANE_FRAME_GREEN, SANE_FRAME_BLUE, SANE_FRAME_RED };

    // 21 pixels take 3 bytes a line, so the last byte of a line has three unused bits, and the
    // frame arrives in 15 appends.
    QTest::newRow("gray1 21 px, byte chunks")
        << gray << 1 << 21 << 5 << 0 << 5 << 1 << int(QImage::Format_Mono);
    // A chunk of 131072 is larger than the whole frame (9 lines of 8 bytes), so everything goes in
    // with one append.
    QTest::newRow("gray1 64 px, one read")
        << gray << 1 << 64 << 9 << 0 << 9 << 131072 << int(QImage::Format_Mono);
    QTest::newRow("gray8 whole lines")
        << gray << 8 << 40 << 6 << 0 << 6 << 40 << int(QImage::Format_Grayscale8);
    // With 33-byte lines, the fourth chunk holds bytes 30 to 39 and so ends one line and begins
    // the next.
    QTest::newRow("gray8 line-crossing chunks")
        << gray << 8 << 33 << 7 << 0 << 7 << 10 << int(QImage::Format_Grayscale8);
    // Chunks of 3 split 16-bit samples: bytes 2 and 3 form the second sample but arrive in
    // different appends.
    QTest::newRow("gray16 odd chunks")
        << gray << 16 << 30 << 8 << 0 << 8 << 3 << int(QImage::Format_Grayscale16);
    QTest::newRow("rgb8 chunks of 5") << rgb << 8 << 33 << 7 << 0 << 7 << 5 << int(QImage::Format_RGB32);
    QTest::newRow("rgb8 chunks of 1") << rgb << 8 << 9 << 4 << 0 << 4 << 1 << int(QImage::Format_RGB32);
    QTest::newRow("rgb16 chunks of 7") << rgb << 16 << 20 << 6 << 0 << 6 << 7 << int(QImage::Format_RGBX64);
    // Chunks of 4 keep 16-bit samples whole but cut through the 6-byte pixels, unlike the chunks
    // of 7 above, which also cut samples.
    QTest::newRow("rgb16 chunks of 4") << rgb << 16 << 11 << 5 << 0 << 5 << 4 << int(QImage::Format_RGBX64);
    QTest::newRow("rgb16 one read") << rgb << 16 << 50 << 20 << 0 << 20 << 131072
                                    << int(QImage::Format_RGBX64);
    QTest::newRow("three-pass 8 RGB 20x10")
        << rgbOrder << 8 << 20 << 10 << 0 << 10 << 7 << int(QImage::Format_RGB32);
    QTest::newRow("three-pass 8 BGR")
        << bgrOrder << 8 << 17 << 9 << 0 << 9 << 64 << int(QImage::Format_RGB32);
    QTest::newRow("three-pass 16 GBR")
        << gbrOrder << 16 << 13 << 6 << 0 << 6 << 3 << int(QImage::Format_RGBX64);
    QTest::newRow("three-pass 16 RGB one read")
        << rgbOrder << 16 << 20 << 10 << 0 << 10 << 131072 << int(QImage::Format_RGBX64);

    // Lines padded beyond the pixels they carry: the padding is not image data.
    QTest::newRow("gray1 padded") << gray << 1 << 12 << 6 << 2 << 6 << 5 << int(QImage::Format_Mono);
    // Lines are 33 bytes with 3 of padding. The fifth chunk, bytes 28 to 34, holds the last two
    // pixels, the padding and the first two pixels of the next line.
    QTest::newRow("gray8 padded") << gray << 8 << 30 << 8 << 3 << 8 << 7 << int(QImage::Format_Grayscale8);
    // An odd line length, 30 + 3 = 33 bytes, makes the second line's 16-bit samples start at an
    // odd offset.
    QTest::newRow("gray16 padded") << gray << 16 << 15 << 6 << 3 << 6 << 4 << int(QImage::Format_Grayscale16);
    QTest::newRow("rgb8 padded") << rgb << 8 << 21 << 5 << 4 << 5 << 11 << int(QImage::Format_RGB32);
    // The padding is exactly one pixel wide (6 bytes), so a line of 66 bytes could pass for 11
    // pixels if the announced width were ignored.
    QTest::newRow("rgb16 padded") << rgb << 16 << 10 << 7 << 6 << 7 << 13 << int(QImage::Format_RGBX64);
    QTest::newRow("three-pass 8 padded")
        << rgbOrder << 8 << 20 << 10 << 5 << 10 << 9 << int(QImage::Format_RGB32);
    QTest::newRow("three-pass 16 padded")
        << bgrOrder << 16 << 9 << 4 << 3 << 4 << 5 << int(QImage::Format_RGBX64);

    // Length not known in advance (lines = -1): the image grows and is cropped at the end.
    QTest::newRow("gray8 unknown length")
        << gray << 8 << 100 << -1 << 0 << 250 << 4096 << int(QImage::Format_Grayscale8);
    QTest::newRow("gray1 unknown length")
        << gray << 1 << 20 << -1 << 0 << 47 << 3 << int(QImage::Format_Mono);
    QTest::newRow("rgb16 unknown length")
        << rgb << 16 << 10 << -1 << 0 << 33 << 7 << int(QImage::Format_RGBX64);
    // The second and third passes also announce -1 lines, and begin on an image that the first
    // pass has already grown.
    QTest::newRow("three-pass 8 unknown length")
        << rgbOrder << 8 << 10 << -1 << 0 << 25 << 6 << int(QImage::Format_RGB32);
    QTest::newRow("three-pass 16 unknown length")
        << gbrOrder << 16 << 8 << -1 << 0 << 19 << 5 << int(QImage::Format_RGBX64);
}

// Builds the frames of a scan, feeds them chunk by chunk while checking the counters, then
// compares every pixel of the cropped image with expectedPixel().
void TestFrameAssembler::assemblesFrames()
{
    QFETCH(std::vector<int>, frameFormats);
    QFETCH(int, depth);
    QFETCH(int, ppl);
    QFETCH(int, lines);
    QFETCH(int, padding);
    QFETCH(int, dataLines);
    QFETCH(int, chunk);
    QFETCH(int, imageFormat);

    std::vector<Frame> frames;
    int seed = 0;
    for (int format : frameFormats) {
        // While the frames are being built, seed is also the index of the current one, so only the
        // last gets last_frame set. For three passes that is the one with seed 2.
        SANE_Parameters p
            = parameters(SANE_Frame(format), depth, ppl, lines, 0, seed == int(frameFormats.size()) - 1);
        p.bytes_per_line = usedLineBytes(p) + padding;
        // A different seed per frame gives the passes different data, so channels written to the
        // wrong place do not go unnoticed.
        frames.push_back({ p, frameBytes(p.bytes_per_line * dataLines, seed++) });
    }

    QImage image;
    QMutex mutex;
    // The assembler works on the test's own image and mutex through pointers, so both are declared
    // before it and outlive it.
    FrameAssembler assembler(&image, &mutex);
    assembler.reset();
    const SANE_Parameters& first = frames.front().parameters;
    // The expected size covers the whole scan from the first pass on, padding included: three
    // passes of 20 x 10 at depth 8 give 600, not 200. An unknown length gives 0.
    const int expected = lines > 0 ? lines * first.bytes_per_line * (frames.size() == 3 ? 3 : 1) : 0;
    int total = 0;
    for (const Frame& frame : frames) {
        QVERIFY(assembler.beginFrame(frame.parameters));
        QCOMPARE(image.format(), QImage::Format(imageFormat));
        QCOMPARE(assembler.expectedBytes(), qint64(expected));
        const auto* data = reinterpret_cast<const SANE_Byte*>(frame.bytes.constData());
        for (int offset = 0; offset < frame.bytes.size(); offset += chunk) {
            // The last chunk may be short: 7 lines of 33 bytes in chunks of 10 leave a single
            // byte.
            const int n = qMin(chunk, int(frame.bytes.size()) - offset);
            QVERIFY(assembler.append(data + offset, n));
            // The count runs on across passes; beginFrame() must not start it again from zero.
            total += n;
            QCOMPARE(assembler.totalBytes(), qint64(total));
        }
    }
    // This has to be checked before crop(), which cuts the height down to the lines received, for
    // example 250 at a width of 100.
    if (lines < 0) // grown in whole squares of lines
        QCOMPARE(image.height() % ppl, 0);
    QVERIFY(assembler.crop());

    QCOMPARE(image.format(), QImage::Format(imageFormat));
    QCOMPARE(image.size(), QSize(ppl, dataLines));
    // The resolution must be that of a newly made image. The default is read from a throwaway
    // image instead of being written here as a number.
    QCOMPARE(image.dotsPerMeterX(), QImage(1, 1, QImage::Format_RGB32).dotsPerMeterX());
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgba64 want = expectedPixel(frames, x, y);
            const QRgba64 got = actualPixel(image, x, y);
            // QFAIL returns from the test, so the first wrong pixel ends the row and the message
            // says where it is.
            if (got != want)
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is %3, expected %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(pixelText(got), pixelText(want))));
        }
    }
}

void TestFrameAssembler::gray8InSevenByteChunks()
{
    QImage image;
    QMutex mutex;
    FrameAssembler assembler(&image, &mutex);
    assembler.reset();
    QVERIFY(assembler.beginFrame(parameters(SANE_FRAME_GRAY, 8, 100, 50, 100, true)));
    QCOMPARE(assembler.expectedBytes(), qint64(5000));
    const QByteArray bytes = frameBytes(5000, 3);
    int chunks = 0;
    // 5000 bytes are 714 chunks of 7 and a last one of 2, hence 715. As 7 does not divide 100,
    // chunks also straddle line ends.
    for (int offset = 0; offset < bytes.size(); offset += 7, ++chunks)
        QVERIFY(assembler.append(reinterpret_cast<const SANE_Byte*>(bytes.constData()) + offset,
            qMin(7, int(bytes.size()) - offset)));
    QCOMPARE(chunks, 715);
    QCOMPARE(assembler.totalBytes(), qint64(5000));
    assembler.crop();
    QCOMPARE(image.format(), QImage::Format_Grayscale8);
    QCOMPARE(image.size(), QSize(100, 50));
    // Rows are read with constScanLine() because QImage sets its own row stride, while the source
    // lines follow each other every 100 bytes.
    for (int y = 0; y < 50; ++y)
        QCOMPARE(
            QByteArray(reinterpret_cast<const char*>(image.constScanLine(y)), 100), bytes.mid(y * 100, 100));
}

// Follows one image of width 100 from 100 lines to 200 and 300 as data arrives, then down to the
// 250 lines received.
void TestFrameAssembler::unknownLengthGrowsInSquaresOfWhite()
{
    QImage image;
    QMutex mutex;
    FrameAssembler assembler(&image, &mutex);
    assembler.reset();
    QVERIFY(assembler.beginFrame(parameters(SANE_FRAME_GRAY, 8, 100, -1, 100, true)));
    QCOMPARE(image.size(), QSize(100, 100));
    QCOMPARE(assembler.expectedBytes(), qint64(0));

    const QByteArray bytes = frameBytes(100 * 150, 5);
    // A single append of 150 lines overruns the first 100-line square, so the image has to grow in
    // the middle of a chunk.
    QVERIFY(assembler.append(reinterpret_cast<const SANE_Byte*>(bytes.constData()), int(bytes.size())));
    QCOMPARE(image.size(), QSize(100, 200));
    for (int y = 150; y < 200; ++y)
        QCOMPARE(
            QByteArray(reinterpret_cast<const char*>(image.constScanLine(y)), 100), QByteArray(100, '\xff'));
    // Growing must also keep the first 100 lines, which were in the image before it was enlarged.
    for (int y = 0; y < 150; ++y)
        QCOMPARE(
            QByteArray(reinterpret_cast<const char*>(image.constScanLine(y)), 100), bytes.mid(y * 100, 100));

    QVERIFY(assembler.append(reinterpret_cast<const SANE_Byte*>(bytes.constData()), 100 * 100));
    QCOMPARE(image.size(), QSize(100, 300));
    QCOMPARE(assembler.expectedBytes(), qint64(0));
    assembler.crop();
    QCOMPARE(image.size(), QSize(100, 250));
    QCOMPARE(
        QByteArray(reinterpret_cast<const char*>(image.constScanLine(249)), 100), bytes.mid(99 * 100, 100));
}

// The first* columns describe a frame that is accepted and filled before the one to be refused;
// the remaining columns describe the refused frame.
void TestFrameAssembler::refusesFrames_data()
{
    QTest::addColumn<int>("firstFormat");
    QTest::addColumn<int>("firstDepth");
    QTest::addColumn<int>("firstWidth");
    QTest::addColumn<int>("firstLines");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("lines");

    // A first format of -1 means the refused frame is the first of the scan.
    QTest::newRow("rgb depth 1") << -1 << 0 << 0 << 0 << int(SANE_FRAME_RGB) << 1 << 16 << 4;
    QTest::newRow("gray depth 4") << -1 << 0 << 0 << 0 << int(SANE_FRAME_GRAY) << 4 << 16 << 4;
    QTest::newRow("red depth 1") << -1 << 0 << 0 << 0 << int(SANE_FRAME_RED) << 1 << 16 << 4;
    QTest::newRow("rgb depth 12") << -1 << 0 << 0 << 0 << int(SANE_FRAME_RGB) << 12 << 16 << 4;
    // 7 is none of the gray, RGB, red, green and blue values of SANE_Frame.
    QTest::newRow("unknown format") << -1 << 0 << 0 << 0 << 7 << 8 << 16 << 4;
    QTest::newRow("no pixels") << -1 << 0 << 0 << 0 << int(SANE_FRAME_GRAY) << 8 << 0 << 4;
    // From here on the refused frame would do as the first of a scan, but clashes with the pass
    // before it in one column: width 21 against 20, then lines, depth and format.
    QTest::newRow("green wider than red")
        << int(SANE_FRAME_RED) << 8 << 20 << 10 << int(SANE_FRAME_GREEN) << 8 << 21 << 10;
    QTest::newRow("green taller than red")
        << int(SANE_FRAME_RED) << 8 << 20 << 10 << int(SANE_FRAME_GREEN) << 8 << 20 << 11;
    QTest::newRow("blue deeper than green")
        << int(SANE_FRAME_GREEN) << 8 << 20 << 10 << int(SANE_FRAME_BLUE) << 16 << 20 << 10;
    QTest::newRow("gray after red") << int(SANE_FRAME_RED) << 8 << 20 << 10 << int(SANE_FRAME_GRAY) << 8 << 20
                                    << 10;
}

void TestFrameAssembler::refusesFrames()
{
    QFETCH(int, firstFormat);
    QFETCH(int, firstDepth);
    QFETCH(int, firstWidth);
    QFETCH(int, firstLines);
    QFETCH(int, format);
    QFETCH(int, depth);
    QFETCH(int, width);
    QFETCH(int, lines);

    QImage image;
    QMutex mutex;
    FrameAssembler assembler(&image, &mutex);
    assembler.reset();
    // The earlier frame must itself be accepted. It is marked as not the last, so a further pass
    // is due when the refused one arrives.
    if (firstFormat >= 0) {
        const SANE_Parameters p = parameters(SANE_Frame(firstFormat), firstDepth, firstWidth, firstLines,
            firstWidth * sampleBytes(firstDepth), false);
        QVERIFY(assembler.beginFrame(p));
        const QByteArray bytes = frameBytes(p.bytes_per_line * p.lines, 1);
        QVERIFY(assembler.append(reinterpret_cast<const SANE_Byte*>(bytes.constData()), int(bytes.size())));
    }
    // Without an earlier frame this is a null image, and a refusal must then leave the image null.
    const QImage before = image;
    // Six bytes per pixel is room for three 16-bit samples, so no row is refused merely because
    // its lines are too short for its pixels.
    SANE_Parameters p = parameters(SANE_Frame(format), depth, width, lines, width * 6, true);
    QVERIFY(!assembler.beginFrame(p));
    // Whatever came before the refused frame stays as it was.
    QCOMPARE(image, before);
}

void TestFrameAssembler::cropDropsPartialLines_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("dataBytes");
    QTest::addColumn<int>("expectedLines");

    // 10 pixels per line, 5 lines announced.
    QTest::newRow("gray8 two and a half lines") << int(SANE_FRAME_GRAY) << 8 << 25 << 2;
    QTest::newRow("gray8 complete") << int(SANE_FRAME_GRAY) << 8 << 50 << 5;
    // 9 of the 10 bytes of a line leave no complete line, so the expected result is the same as
    // for no data at all.
    QTest::newRow("gray8 less than a line") << int(SANE_FRAME_GRAY) << 8 << 9 << 0;
    QTest::newRow("gray8 nothing") << int(SANE_FRAME_GRAY) << 8 << 0 << 0;
    // A line is 10 * 3 * 2 = 60 bytes, so 183 bytes are three lines and 3 bytes of a 6-byte pixel.
    QTest::newRow("rgb16 half a pixel past line 3") << int(SANE_FRAME_RGB) << 16 << 183 << 3;
    // 13 bytes are one line and 3 pixels. The red and green passes never come, so expectedPixel()
    // wants 0xffff in those channels.
    QTest::newRow("blue one and a bit lines") << int(SANE_FRAME_BLUE) << 8 << 13 << 1;
}

void TestFrameAssembler::cropDropsPartialLines()
{
    QFETCH(int, format);
    QFETCH(int, depth);
    QFETCH(int, dataBytes);
    QFETCH(int, expectedLines);

    QImage image;
    QMutex mutex;
    FrameAssembler assembler(&image, &mutex);
    assembler.reset();
    SANE_Parameters p = parameters(SANE_Frame(format), depth, 10, 5, 0, true);
    p.bytes_per_line = usedLineBytes(p);
    QVERIFY(assembler.beginFrame(p));
    const QByteArray bytes = frameBytes(dataBytes, 2);
    // The row without data appends zero bytes, which must succeed as well.
    QVERIFY(assembler.append(reinterpret_cast<const SANE_Byte*>(bytes.constData()), dataBytes));
    // The result of crop() tells whether at least one whole line is left; if none is, it returns
    // false and the image becomes null.
    QCOMPARE(assembler.crop(), expectedLines > 0);
    if (expectedLines == 0) {
        QVERIFY(image.isNull());
        return;
    }
    QCOMPARE(image.size(), QSize(10, expectedLines));
    std::vector<Frame> frames { { p, bytes } };
    // Checks the last line kept, the one next to the cut. Its bytes are complete, so
    // expectedPixel() does not read past the end of the short data.
    for (int x = 0; x < 10; ++x)
        QCOMPARE(actualPixel(image, x, expectedLines - 1), expectedPixel(frames, x, expectedLines - 1));
}

void TestFrameAssembler::newImageFill()
{
    // A page of unknown length and three-pass frames start white; a single frame of known length
    // covers every pixel itself, so only the row padding past the pixels is set (to zero).
    const struct
    {
        SANE_Frame format;
        int depth;
        int lines;
        bool white;
    } cases[] = { { SANE_FRAME_GRAY, 1, -1, true }, { SANE_FRAME_GRAY, 8, -1, true },
        { SANE_FRAME_GRAY, 16, -1, true }, { SANE_FRAME_RGB, 8, -1, true }, { SANE_FRAME_RGB, 16, -1, true },
        { SANE_FRAME_RED, 8, 3, true }, { SANE_FRAME_GREEN, 16, 3, true }, { SANE_FRAME_GRAY, 1, 3, false },
        { SANE_FRAME_GRAY, 8, 3, false }, { SANE_FRAME_RGB, 8, 3, false } };
    for (const auto& c : cases) {
        QImage image;
        QMutex mutex;
        FrameAssembler assembler(&image, &mutex);
        assembler.reset();
        // 100 bytes per line suffice for every case: the largest, 13 RGB pixels at depth 16, needs
        // 78.
        QVERIFY(assembler.beginFrame(parameters(c.format, c.depth, 13, c.lines, 100, true)));
        if (c.white) {
            const QByteArray bytes(
                reinterpret_cast<const char*>(image.constBits()), int(image.sizeInBytes()));
            QCOMPARE(bytes, QByteArray(bytes.size(), '\xff'));
        } else {
            // Bytes of a row that hold pixels, rounded up: 13 at depth 8, leaving 3 of padding in
            // a 16-byte row, and 2 at depth 1. At 32 bits a row is 52 bytes and has no padding, so
            // the comparison is of empty arrays.
            const int used = (13 * image.depth() + 7) / 8;
            for (int y = 0; y < image.height(); ++y) {
                const QByteArray padding(reinterpret_cast<const char*>(image.constScanLine(y)) + used,
                    image.bytesPerLine() - used);
                QCOMPARE(padding, QByteArray(padding.size(), '\0'));
            }
        }
        if (c.depth == 1) {
            // Index 0 is white and 1 is black, which agrees with expectedPixel(), where a set bit
            // means black.
            QCOMPARE(image.colorTable(), QVector<QRgb>({ 0xffffffffu, 0xff000000u }));
        }
    }
}

// Holds the mutex while a second thread calls append(), and checks that nothing is written until
// the mutex is released and that the whole chunk is there afterwards.
void TestFrameAssembler::holdsTheMutexForAChunk()
{
    QImage image;
    QMutex mutex;
    FrameAssembler assembler(&image, &mutex);
    assembler.reset();
    QVERIFY(assembler.beginFrame(parameters(SANE_FRAME_GRAY, 8, 10, 10, 10, true)));
    const QByteArray bytes = frameBytes(100, 4);
    // A deep copy of the buffer as it stands; a frame of known length gives no promise about its
    // pixels before data arrives, so no fixed value is assumed.
    const QByteArray before(reinterpret_cast<const char*>(image.constBits()), 100);

    // Atomic because the writer thread sets it while this thread may be reading it.
    std::atomic<bool> done { false };
    mutex.lock();
    QThread* writer = QThread::create([&] {
        assembler.append(reinterpret_cast<const SANE_Byte*>(bytes.constData()), 100);
        done = true;
    });
    writer->start();
    // Time for a write that ignored the lock to happen.
    TestSupport::waitForNothingMore(100);
    // Both observations are made under the lock but checked only after the unlock and the wait.
    // QVERIFY and QCOMPARE return on failure, and returning earlier would leave the writer blocked
    // on a mutex that is being destroyed.
    const bool finishedWhileLocked = done;
    const QByteArray untouched(reinterpret_cast<const char*>(image.constBits()), 100);
    mutex.unlock();
    QVERIFY(writer->wait(5000));
    // QThread::create() hands ownership to the caller, and a QThread must not be deleted while it
    // is still running, so this follows the wait.
    delete writer;
    QVERIFY(!finishedWhileLocked);
    QCOMPARE(untouched, before);
    QVERIFY(untouched != bytes.left(100));
    QVERIFY(done);
    // The last line holds bytes 90 to 99, so finding them shows that the chunk was written to its
    // end.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(image.constScanLine(9)), 10), bytes.mid(90, 10));
}

// QImage needs no QGuiApplication, so the tests run on a QCoreApplication and need no display.
QTEST_GUILESS_MAIN(TestFrameAssembler)

#include "tst_frameassembler.moc"
