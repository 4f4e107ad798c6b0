// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device/pagebufferpool_p.h"

#include <QTest>

#include <memory>
#include <thread>
#include <vector>

using namespace VelorScan;

class TestPageBufferPool : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void reusesOnlyReleasedBuffers();
    void keepsAtMostTheSpareCount();
    void imagesOutliveThePool();
    void topLinesShareOrCopy();
    void releasedOnOtherThreads();
};

// A buffer comes back only once the last copy of its image went; a page still held (or copied
// into another QImage) is never handed out again.
void TestPageBufferPool::reusesOnlyReleasedBuffers()
{
    PageBufferPool pool;
    QImage first = pool.image(64, 32, QImage::Format_RGB32);
    QVERIFY(!first.isNull());
    QCOMPARE(first.bytesPerLine(), 256);
    first.fill(qRgb(1, 2, 3));
    const uchar* firstBytes = first.constBits();
    QImage copy = first;
    first = QImage();

    QImage second = pool.image(64, 32, QImage::Format_RGB32);
    QVERIFY(second.constBits() != firstBytes);
    QCOMPARE(pool.allocatedCount(), 2);
    second.fill(qRgb(9, 9, 9));
    QCOMPARE(copy.pixel(5, 5), qRgb(1, 2, 3));

    copy = QImage();
    QCOMPARE(pool.spareCount(), 1);
    QImage third = pool.image(64, 32, QImage::Format_RGB32);
    QCOMPARE(third.constBits(), firstBytes);
    QCOMPARE(pool.allocatedCount(), 2);
    // The spare buffer went to the third page: the fourth gets a new one.
    const QImage fourth = pool.image(64, 32, QImage::Format_RGB32);
    QVERIFY(fourth.constBits() != firstBytes);
    // A smaller page fits a larger spare buffer; a larger one never takes a small buffer.
    third = QImage();
    QImage small = pool.image(8, 8, QImage::Format_Grayscale8);
    QCOMPARE(small.constBits(), firstBytes);
    QCOMPARE(small.bytesPerLine(), 8);
    small = QImage();
    QImage large = pool.image(128, 64, QImage::Format_RGB32);
    QVERIFY(large.constBits() != firstBytes);
    QCOMPARE(pool.allocatedCount(), 4);
}

void TestPageBufferPool::keepsAtMostTheSpareCount()
{
    PageBufferPool pool(2);
    std::vector<QImage> pages;
    for (int i = 0; i < 5; ++i)
        pages.push_back(pool.image(16 + i, 16, QImage::Format_Grayscale8));
    pages.clear();
    QCOMPARE(pool.spareCount(), 2);
    // The largest stay.
    QCOMPARE(pool.image(20, 16, QImage::Format_Grayscale8).isNull(), false);
    QCOMPARE(pool.allocatedCount(), 5);
    QCOMPARE(pool.image(0, 16, QImage::Format_Grayscale8).isNull(), true);
    QCOMPARE(pool.image(16, 16, QImage::Format_Invalid).isNull(), true);
}

void TestPageBufferPool::imagesOutliveThePool()
{
    QImage page;
    {
        PageBufferPool pool;
        page = pool.image(40, 10, QImage::Format_Mono);
        page.fill(1);
    }
    QCOMPARE(page.pixelIndex(39, 9), 1);
    page = QImage(); // the buffer is freed here; AddressSanitizer sees a leak or a double free
}

void TestPageBufferPool::topLinesShareOrCopy()
{
    PageBufferPool pool(1);
    QImage page = pool.image(30, 20, QImage::Format_Grayscale8);
    for (int y = 0; y < 20; ++y)
        std::fill(page.scanLine(y), page.scanLine(y) + 30, uchar(y));
    page.setDotsPerMeterX(11811);
    page.setDotsPerMeterY(5906);
    const uchar* bytes = page.constBits();

    QImage view = PageBufferPool::topLines(page, 12);
    QCOMPARE(view.size(), QSize(30, 12));
    QCOMPARE(view.constBits(), bytes);
    QCOMPARE(view.dotsPerMeterX(), 11811);
    QCOMPARE(view.dotsPerMeterY(), 5906);
    QCOMPARE(view.format(), QImage::Format_Grayscale8);
    QCOMPARE(int(view.constScanLine(11)[0]), 11);
    // The view holds the buffer on its own.
    page = QImage();
    QCOMPARE(pool.spareCount(), 0);
    view = QImage();
    QCOMPARE(pool.spareCount(), 1);

    // With another copy alive, the rows are copied: writing the result must not show in it.
    QImage shared = pool.image(30, 20, QImage::Format_Grayscale8);
    shared.fill(7);
    const QImage other = shared;
    QImage cut = PageBufferPool::topLines(shared, 5);
    QVERIFY(cut.constBits() != other.constBits());
    cut.fill(0);
    QCOMPARE(int(other.constScanLine(0)[0]), 7);
    QVERIFY(PageBufferPool::topLines(shared, 0).isNull());
    QCOMPARE(PageBufferPool::topLines(shared, 20).constBits(), shared.constBits());
}

// Pages are dropped by the saver's and the post-processing threads while the scan takes the
// next buffer (ThreadSanitizer watches the pool's lists).
void TestPageBufferPool::releasedOnOtherThreads()
{
    PageBufferPool pool(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&pool, t] {
            for (int i = 0; i < 200; ++i) {
                QImage page = pool.image(32, 8 + t, QImage::Format_RGB32);
                page.fill(qRgb(t, i & 0xff, 0));
                if (page.pixel(31, 7) != qRgb(t, i & 0xff, 0))
                    std::abort();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    QVERIFY(pool.spareCount() <= 2);
}

QTEST_GUILESS_MAIN(TestPageBufferPool)
#include "tst_pagebufferpool.moc"
