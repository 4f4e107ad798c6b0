// SPDX-License-Identifier: LGPL-2.1-or-later
#include "scancv/scv.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

using namespace scv;

// Lets TLine<double> be a column type in the data functions below. The macro has to stand outside
// any namespace and before the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(scv::TLine<double>)

namespace {

// Values run from 0 to maxValue inclusive. The same seed repeats the same image within one build,
// but standard libraries may map the generator's output differently, so tests should compare
// computed results rather than rely on particular pixels.
IImage randomImage(int w, int h, unsigned seed, int maxValue)
{
    IImage image(w, h);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(0, maxValue);
    for (int& v : image.data)
        v = value(random);
    return image;
}

// A 0/255 map with the pixels of a line x cos t + y sin t = rho set (within half a pixel).
IImage drawLine(int w, int h, double rho, double thetaDegrees)
{
    IImage image(w, h);
    const double t = thetaDegrees * M_PI / 180;
    // With rho 40 and 4 degrees, row 0 gets x = 40, since 40 cos t is about 39.90 and lies 0.10
    // off; x = 41 gives about 40.90 and stays unset.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (std::fabs(x * std::cos(t) + y * std::sin(t) - rho) < 0.5)
                image.at(x, y) = 255;
    return image;
}

// Runs call in a child process and returns what it wrote to stderr; the child must abort.
QByteArray fatalMessage(const std::function<void()>& call, bool* aborted)
{
    int pipeFds[2];
    // On this path *aborted is not written, so the caller has to initialize it to false.
    if (pipe(pipeFds) != 0)
        return {};
    // The abort would end the whole test program, so the call runs in a forked copy and the parent
    // only looks at how that copy ended.
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        call();
        // Reached only if the call returned without aborting; the normal exit then leaves *aborted
        // false. _exit skips the exit handlers and stream buffers the child inherited from the
        // test program.
        _exit(0);
    }
    // The parent has to give up its own write end before reading, or the loop would never see end
    // of file after the child is gone.
    close(pipeFds[1]);
    QByteArray text;
    char buffer[512];
    ssize_t n;
    // The pipe is drained before waitpid(): a child blocked on a full pipe would never finish, and
    // the parent would wait for it forever.
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<int>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    *aborted = WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
    return text;
}

} // namespace

// The slots feed small synthetic images, whose right answers can be worked out by hand or by a
// plain loop, to the scv functions. The summed tables are checked first against direct sums; later
// slots build such tables from their own images and pass them to the line bounds and band checks.
// Conditions that abort the process are tried last, each in a child process.
class TestScv : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void summedAreaTable_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<unsigned>("seed");
        // One-pixel, one-row and one-column images make the border cases of the tables, where
        // there is no neighbour to the left or above, cover the whole image.
        QTest::newRow("single pixel") << 1 << 1 << 1u;
        QTest::newRow("one row") << 17 << 1 << 2u;
        QTest::newRow("one column") << 1 << 23 << 3u;
        QTest::newRow("rectangle") << 37 << 29 << 4u;
        QTest::newRow("wide") << 120 << 9 << 5u;
    }
    void summedAreaTable()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(unsigned, seed);
        const IImage image = randomImage(width, height, seed, 255);
        IImage table(width, height), histX(width, height), histY(width, height);
        integralImage(image, table);
        integralHistogramX(image, histX);
        integralHistogramY(image, histY);
        // The boxes get their own generator, so how many are drawn has no effect on the image.
        std::mt19937 random(seed * 31);
        // Every box touching the top or left border, and random boxes; divisors 1 and 255.
        for (int i = 0; i < 300; ++i) {
            std::uniform_int_distribution<int> px(0, width - 1), py(0, height - 1);
            int x0 = px(random), x1 = px(random), y0 = py(random), y1 = py(random);
            if (x0 > x1)
                std::swap(x0, x1);
            if (y0 > y1)
                std::swap(y0, y1);
            // The two conditions overlap: i = 15 sets both x0 and y0 to 0 and gives a box in the
            // top left corner, while i = 3 touches only the left border.
            if (i % 3 == 0)
                x0 = 0;
            if (i % 5 == 0)
                y0 = 0;
            const int divisor = i % 2 ? 255 : 1;
            // The table lookup must match the pixel-by-pixel sum over the same inclusive box, with
            // the division applied to both.
            QCOMPARE(integralBoxSum(x0, y0, x1, y1, table, divisor), boxSum(x0, y0, x1, y1, image, divisor));
            int direct = 0;
            for (int x = x0; x <= x1; ++x)
                direct += image.at(x, y1);
            // histY holds running sums along a row, so the pixels x0 to x1 of row y1 are the entry
            // at x1 less the one at x0 - 1. For x0 = 0 there is no such entry and nothing is
            // subtracted.
            QCOMPARE(histY.at(x1, y1) - (x0 > 0 ? histY.at(x0 - 1, y1) : 0), direct);
            direct = 0;
            for (int y = y0; y <= y1; ++y)
                direct += image.at(x1, y);
            // histX is the counterpart running down a column: the entry at y1 less the one at y0 -
            // 1 gives the pixels y0 to y1.
            QCOMPARE(histX.at(x1, y1) - (y0 > 0 ? histX.at(x1, y0 - 1) : 0), direct);
            // The self-checks agree (they abort otherwise).
            testIntegralIm(x0, y0, x1, y1, image, table);
            testIntegralHistorgrammX(x0, y0, x1, y1, image, histX);
            testIntegralHistorgrammY(x0, y0, x1, y1, image, histY);
        }
        // The box corners are inclusive: a one-pixel box is that pixel.
        QCOMPARE(integralBoxSum(width - 1, height - 1, width - 1, height - 1, table, 1),
            image.at(width - 1, height - 1));
        QCOMPARE(integralBoxSum(0, 0, 0, 0, table, 1), image.at(0, 0));
    }

    void thresholdAndFilters()
    {
        IImage in(4, 1);
        // The values lie below, on the lower limit, on the upper limit and just above it, so the
        // results show that both limits belong to the range. The last argument swaps 0 and 255.
        in.data = { -5, 10, 20, 21 };
        IImage out(4, 1);
        thresholdImage(in, out, 10, 20, false);
        QCOMPARE(std::vector<int>(out.data.begin(), out.data.end()), (std::vector<int> { 0, 255, 255, 0 }));
        thresholdImage(in, out, 10, 20, true);
        QCOMPARE(std::vector<int>(out.data.begin(), out.data.end()), (std::vector<int> { 255, 0, 0, 255 }));

        // A ramp rising to the right by 3 per column and down by 1 per row.
        IImage ramp(5, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                ramp.at(x, y) = 3 * x + y;
        static const int sobelX[9] = { -1, 0, 1, -2, 0, 2, -1, 0, 1 };
        static const int sobelY[9] = { -1, -2, -1, 0, 0, 0, 1, 2, 1 };
        IImage gx(5, 4), gy(5, 4), magnitude(5, 4);
        // No inner result can be -7, so the fill tells a pixel the filter skipped from one it
        // computed.
        for (IImage* image : { &gx, &gy, &magnitude })
            std::fill(image->data.begin(), image->data.end(), -7);
        filter3x3(ramp, gx, sobelX, false);
        filter3x3(ramp, gy, sobelY, false);
        sobelMagnitude(ramp, magnitude);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 5; ++x) {
                const bool border = x == 0 || y == 0 || x == 4 || y == 3;
                // Border pixels are left as they were.
                QCOMPARE(gx.at(x, y), border ? -7 : 24);
                // Two rows apart the ramp differs by 2, and the weights add up to 4 again, hence
                // 8. The magnitude is the root of 640, about 25.3, cut to 25.
                QCOMPARE(gy.at(x, y), border ? -7 : 8);
                QCOMPARE(magnitude.at(x, y), border ? -7 : static_cast<int>(std::sqrt(24.0 * 24 + 8 * 8)));
            }
        }
        // The kernel is correlated, not flipped; absolute makes a falling edge positive.
        IImage falling(3, 3);
        falling.data = { 9, 0, 0, 9, 0, 0, 9, 0, 0 };
        IImage g(3, 3);
        filter3x3(falling, g, sobelX, false);
        // The left column contributes -9 - 18 - 9 = -36. A flipped kernel would give +36, so the
        // sign settles which way it is applied.
        QCOMPARE(g.at(1, 1), -36);
        filter3x3(falling, g, sobelX, true);
        QCOMPARE(g.at(1, 1), 36);
    }

    void lineToSegment_data()
    {
        QTest::addColumn<double>("rho");
        QTest::addColumn<double>("theta");
        QTest::addColumn<TLine<double>>("expected");
        // In an image of 100 by 50, theta 0 means x = rho, and the segment covers rows 0 to 49.
        QTest::newRow("vertical") << 12.0 << 0.0 << TLine<double> { 12, 0, 12, 49 };
        QTest::newRow("horizontal") << 7.0 << M_PI / 2 << TLine<double> { 0, 7, 99, 7 };
        // x + y = 60: y clamped to the last row at the left end and to 0 at the right end.
        QTest::newRow("diagonal") << 30 * std::sqrt(2.0) << M_PI / 4 << TLine<double> { 11, 49, 60, 0 };
    }
    void lineToSegment()
    {
        QFETCH(double, rho);
        QFETCH(double, theta);
        QFETCH(TLine<double>, expected);
        HoughLine line;
        line.rho = rho;
        line.theta = theta;
        TLine<double> out;
        houghLineToSegment(line, 100, 50, out);
        // A tolerance is needed because the cosine of M_PI / 2 is a tiny non-zero number in
        // floating point, which shifts the computed ends slightly.
        QVERIFY(std::fabs(out.x0 - expected.x0) < 1e-6);
        QVERIFY(std::fabs(out.y0 - expected.y0) < 1e-6);
        QVERIFY(std::fabs(out.x1 - expected.x1) < 1e-6);
        QVERIFY(std::fabs(out.y1 - expected.y1) < 1e-6);
    }

    void houghFindsDrawnLine_data()
    {
        QTest::addColumn<double>("rho");
        QTest::addColumn<double>("theta");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::newRow("nearly vertical") << 40.0 << 4.0 << 0.0 << 10.0;
        QTest::newRow("nearly horizontal") << 60.0 << 93.5 << 80.0 << 100.0;
        // Beyond 90 degrees the cosine is negative, so a line inside the image can have a negative
        // rho. This one crosses row 0 near x = 50.3.
        QTest::newRow("leaning back") << -50.0 << 174.0 << 170.0 << 180.0;
    }
    void houghFindsDrawnLine()
    {
        QFETCH(double, rho);
        QFETCH(double, theta);
        QFETCH(double, from);
        QFETCH(double, to);
        const IImage edges = drawLine(160, 120, rho, theta);
        HoughLine line;
        HoughLines lines;
        int points = 0;
        // theta, from, to and the step of 0.25 are in degrees, whereas the line comes back with
        // theta in radians. The window corners are inclusive, so 159 and 119 cover the whole
        // image.
        QVERIFY(houghTransform(edges, line, points, from, to, 0.25, 0, 0, 159, 119, lines, true, 0));
        QCOMPARE(points, static_cast<int>(std::count(edges.data.begin(), edges.data.end(), 255)));
        // The error may be at most one angle step.
        QVERIFY2(std::fabs(line.theta * 180 / M_PI - theta) <= 0.25, qPrintable(QString::number(line.theta)));
        QVERIFY2(std::fabs(line.rho - rho) <= 1.5, qPrintable(QString::number(line.rho)));
        // Pixels up to half a pixel off the line may fall into neighbouring rho cells, so the best
        // cell is asked for more than half the points, not for all of them.
        QVERIFY(line.votes > points / 2);
        QVERIFY(lines.empty());
    }

    void houghEdgeCases()
    {
        IImage edges(20, 20);
        HoughLine line;
        HoughLines lines;
        // Starts at -1 so that the 0 expected below shows the function wrote it.
        int points = -1;
        // No set pixel: false and an empty line.
        QVERIFY(!houghTransform(edges, line, points, 0, 10, 1, 0, 0, 19, 19, lines, true, 0));
        QCOMPARE(line.votes, 0);
        QCOMPARE(points, 0);
        // One pixel: one vote per angle, the best with 1.
        edges.at(5, 7) = 255;
        QVERIFY(houghTransform(edges, line, points, 0, 10, 1, 0, 0, 19, 19, lines, true, 0));
        QCOMPARE(line.votes, 1);
        QCOMPARE(points, 1);
        // With a single pixel the tried angles tie at one vote each, and the first one is kept. At
        // angle 0 rho is just the pixel's x, which is 5.
        QCOMPARE(line.theta, 0.0);
        QCOMPARE(line.rho, 5.0);
        // Only the window votes.
        QVERIFY(!houghTransform(edges, line, points, 0, 10, 1, 6, 0, 19, 19, lines, true, 0));
        // An empty angle range casts no vote but counts the points.
        QVERIFY(!houghTransform(edges, line, points, 30, 30, 1, 0, 0, 19, 19, lines, true, 0));
        QCOMPARE(points, 1);
        // 255 exactly: other values do not vote.
        edges.at(5, 7) = 254;
        QVERIFY(!houghTransform(edges, line, points, 0, 10, 1, 0, 0, 19, 19, lines, true, 0));
    }

    void houghCollectsLinesOnce()
    {
        // Five pixels on the column x = 3: the cell (rho 3, theta 0) reaches 5 votes.
        IImage edges(10, 10);
        for (int y = 2; y < 7; ++y)
            edges.at(3, y) = 255;
        HoughLine best;
        HoughLines lines;
        int points = 0;
        QVERIFY(houghTransform(edges, best, points, 0, 1, 1, 0, 0, 9, 9, lines, false, 3));
        QCOMPARE(best.votes, 5);
        QCOMPARE(lines.size(), std::size_t(1));
        // The line is recorded when its cell reaches the threshold of 3 and keeps that count. The
        // fourth and fifth vote raise best to 5 but add no second entry.
        QCOMPARE(lines.front().votes, 3);
        QCOMPARE(lines.front().rho, 3.0);
        QCOMPARE(lines.front().theta, 0.0);
        // With bestOnly nothing is collected.
        lines.clear();
        QVERIFY(houghTransform(edges, best, points, 0, 1, 1, 0, 0, 9, 9, lines, true, 3));
        QVERIFY(lines.empty());
    }

    void lineBounds()
    {
        // A vertical line x = 20 with two runs of 30 rows and a gap of 5 rows, then a lone run.
        const int w = 100, h = 200;
        IImage edges(w, h);
        for (int y = 10; y < 40; ++y)
            edges.at(20, y) = 255;
        for (int y = 45; y < 75; ++y)
            edges.at(20, y) = 255;
        for (int y = 150; y < 160; ++y) // 10 rows: exactly the minimum run, not a stretch
            edges.at(20, y) = 255;
        IImage table(w, h);
        // The bounds are searched with the help of this table, so it has to be filled from the
        // same edge image first.
        integralImage(edges, table);
        HoughLine line;
        line.rho = 20;
        line.theta = 0;
        getHoughLineBounds(edges, table, line);
        // theta is the direction of the normal and angle that of the line itself, so theta 0 gives
        // a quarter turn.
        QCOMPARE(line.angle, M_PI / 2);
        QCOMPARE(line.segment.x0, 20.0);
        QCOMPARE(line.segment.y0, 10.0);
        QCOMPARE(line.segment.x1, 20.0);
        // The second run ends at row 74. The short run at 150 to 159 neither extends the segment
        // nor adds to the length.
        QCOMPARE(line.segment.y1, 74.0);
        // Both runs and the five missing rows between them.
        QCOMPARE(line.length, 30 + 30 + 5);

        // Without any stretch the line keeps its segment and length.
        IImage sparse(w, h);
        sparse.at(50, 50) = 255;
        // The table is reused: filling it from the new image replaces the earlier sums.
        integralImage(sparse, table);
        HoughLine lone;
        lone.rho = 50;
        getHoughLineBounds(sparse, table, lone);
        QCOMPARE(lone.length, 0);
        // The segment still holds the -1 of a new HoughLine.
        QCOMPARE(lone.segment.x0, -1.0);

        // A steep line leaning either way is measured along its rows, from its top end.
        for (double theta : { 5.0, 175.0 }) {
            // At 175 degrees the cosine is negative, so rho has to be negative as well for the
            // line to cross the image: -40 meets row 0 near x = 40.2.
            const double rho = theta < 90 ? 60 : -40;
            const IImage tilted = drawLine(w, h, rho, theta);
            integralImage(tilted, table);
            HoughLine l;
            l.rho = rho;
            l.theta = theta * M_PI / 180;
            getHoughLineBounds(tilted, table, l);
            // The line runs through all 200 rows, which leaves some slack for how its runs are
            // measured.
            QVERIFY2(l.length > 150, qPrintable(QString::number(l.length)));
            QVERIFY(l.segment.y0 < l.segment.y1);
        }
    }

    void bandTest()
    {
        // A vertical band 3 pixels wide down a 13-column window, and a window of noise.
        const int w = 40, h = 300;
        IImage band(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 15; x < 18; ++x)
                band.at(x, y) = 255;
        IImage noise = randomImage(w, h, 9, 1);
        // The random image holds 0 and 1; scaling turns it into an edge map with about half of its
        // pixels set.
        for (int& v : noise.data)
            v *= 255;
        // About one row in three is then filled across columns 10 to 22, exactly the window tested
        // below, so the amounts per row vary strongly.
        std::mt19937 random(5);
        for (int y = 0; y < h; ++y) // rows of very different amounts
            if (random() % 3 == 0)
                for (int x = 10; x < 23; ++x)
                    noise.at(x, y) = 255;
        for (const IImage* image : { &band, &noise }) {
            IImage histY(w, h), histX(w, h);
            integralHistogramY(*image, histY);
            integralHistogramX(*image, histX);
            const bool expected = image == &band;
            // Both images go through the same window and limits, so the verdict differs only
            // because of their content.
            QCOMPARE(isLineBand(histY, histX, true, 10, 0, 22, h - 1, 1.7, 0.2, 0.2, 0.15), expected);
        }
        // Without edge pixels the dispersion is the "no line" value.
        IImage empty(w, h);
        IImage histY(w, h);
        integralHistogramY(empty, histY);
        int sum = 0, count = 0;
        // No edge pixels would otherwise be indistinguishable from a perfectly even band, whose
        // dispersion is 0; the huge value keeps the two apart.
        QCOMPARE(CalcDispersionY(histY, { 10, 0 }, { 22, h - 1 }, sum, count), 1000000.0);
        IImage histBand(w, h);
        integralHistogramY(band, histBand);
        sum = 0, count = 0;
        // Each row of the window holds the same amount, 3 * 255 = 765, so there is no spread at
        // all. Over 300 rows the sum comes to 229500.
        QCOMPARE(CalcDispersionY(histBand, { 10, 0 }, { 22, h - 1 }, sum, count), 0.0);
        QCOMPARE(count, h);
        QCOMPARE(sum, 3 * 255 * h);
    }

    void intersections_data()
    {
        QTest::addColumn<TLine<double>>("a");
        QTest::addColumn<TLine<double>>("b");
        QTest::addColumn<bool>("infinite");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::newRow("crossing") << TLine<double> { 0, 0, 10, 10 } << TLine<double> { 0, 10, 10, 0 } << false
                                  << true << 5.0 << 5.0;
        // Parallel lines have no crossing to store, so the expected -1, -1 is the value
        // intersections() put into out beforehand.
        QTest::newRow("parallel") << TLine<double> { 0, 0, 10, 0 } << TLine<double> { 0, 1, 10, 1 } << false
                                  << false << -1.0 << -1.0;
        QTest::newRow("parallel infinite") << TLine<double> { 0, 0, 10, 0 } << TLine<double> { 0, 1, 10, 1 }
                                           << true << false << -1.0 << -1.0;
        // An end lying on the other segment counts as a crossing.
        QTest::newRow("touching at a's end")
            << TLine<double> { 0, 0, 5, 5 } << TLine<double> { 0, 10, 10, 0 } << false << true << 5.0 << 5.0;
        QTest::newRow("touching at b's end")
            << TLine<double> { 0, 5, 10, 5 } << TLine<double> { 5, 5, 5, 20 } << false << true << 5.0 << 5.0;
        // The result is false because a stops at (4, 4), yet the crossing of the extended lines is
        // stored. Callers have to go by the return value, not by whether the point changed.
        QTest::newRow("beyond a") << TLine<double> { 0, 0, 4, 4 } << TLine<double> { 0, 10, 10, 0 } << false
                                  << false << 5.0 << 5.0;
        QTest::newRow("beyond b") << TLine<double> { 0, 5, 10, 5 } << TLine<double> { 20, 0, 20, 4 } << false
                                  << false << 20.0 << 5.0;
        // The lines y = x and x + y = 10 meet at (5, 5), outside both segments. With infinite set
        // that counts.
        QTest::newRow("beyond both, infinite")
            << TLine<double> { 0, 0, 1, 1 } << TLine<double> { 10, 0, 9, 1 } << true << true << 5.0 << 5.0;
        // Coinciding segments are treated like parallel ones: no single point, so false.
        QTest::newRow("along b") << TLine<double> { 0, 0, 10, 0 } << TLine<double> { 0, 0, 10, 0 } << false
                                 << false << -1.0 << -1.0;
    }
    void intersections()
    {
        QFETCH(TLine<double>, a);
        QFETCH(TLine<double>, b);
        QFETCH(bool, infinite);
        QFETCH(bool, expected);
        QFETCH(double, x);
        QFETCH(double, y);
        TPoint<double> out { -1, -1 };
        QCOMPARE(intersection(a, b, out, infinite), expected);
        QVERIFY2(std::fabs(out.x - x) < 1e-9 && std::fabs(out.y - y) < 1e-9,
            qPrintable(QStringLiteral("%1, %2").arg(out.x).arg(out.y)));
    }

    void rectangleWalk()
    {
        // The frame (10, 10)-(90, 60): two verticals and two horizontals, plus a stray line.
        auto segmentLine = [](double x0, double y0, double x1, double y1) {
            HoughLine l;
            l.votes = 50;
            l.segment = { x0, y0, x1, y1 };
            return l;
        };
        // The stray line stands first, so the walk has to pass over it to find the left side, and
        // the right side is the last entry.
        HoughLines verticals { segmentLine(40, 0, 40, 5), segmentLine(10, 10, 10, 60),
            segmentLine(90, 11, 90, 61) };
        HoughLines horizontals { segmentLine(11, 10, 90, 10), segmentLine(10, 60, 89, 60) };
        ScanDPoints points;
        int iteration = 0;
        // Starting from the right line's lower end, the walk goes along the bottom, up the left
        // and back along the top. The gaps at the corners are about 1.4, 0, 1 and 1 pixels, all
        // within the tolerance of 3.
        QVERIFY(isRectBound(verticals.back(), verticals, horizontals, rectBottomRight, 3, iteration, points));
        QCOMPARE(iteration, 4);
        QCOMPARE(points[0].x, 90.0); // the right line's end
        QCOMPARE(points[0].y, 61.0);
        QCOMPARE(points[1].x, 10.0); // the bottom line's start
        QCOMPARE(points[2].y, 10.0); // the left line's start
        QCOMPARE(points[3].x, 90.0); // the top line's end

        // A corner too far away ends the walk; a line without votes is passed over.
        horizontals.front().segment.x0 = 20;
        // The walk counts its corners in the caller's variable. Left at 4 from the run before, it
        // would report success at once.
        iteration = 0;
        QVERIFY(
            !isRectBound(verticals.back(), verticals, horizontals, rectBottomRight, 3, iteration, points));
        // The top line is restored first, so that the missing votes of the bottom line are the
        // sole reason for the next failure.
        horizontals.front().segment.x0 = 11;
        horizontals.back().votes = 0;
        iteration = 0;
        QVERIFY(
            !isRectBound(verticals.back(), verticals, horizontals, rectBottomRight, 3, iteration, points));

        // A walk already past its fourth corner is complete without looking at the lists.
        HoughLines none;
        iteration = 4;
        QVERIFY(isRectBound(HoughLine(), none, none, rectTopLeft, 1, iteration, points));
        QCOMPARE(float(distance(0, 0, 3, 4)), 5.0f);
    }

    void pgm()
    {
        QTemporaryDir dir;
        IImage image(3, 2);
        // 300 and -2 lie outside the range the header announces; the expected text shows that they
        // are written unchanged rather than clamped.
        image.data = { 0, 1, 255, 300, -2, 7 };
        const QString path = dir.filePath(QStringLiteral("dump.pgm"));
        savePgm(path.toStdString(), image);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Each row ends with a space before its newline, and the byte comparison pins that too.
        QCOMPARE(file.readAll(), QByteArray("P2\n3 2\n255\n0 1 255 \n300 -2 7 \n"));
    }

    // The first column picks the case in the switch of fatalAssertions(), so the two have to be
    // kept in step. The text is the condition exactly as the message prints it, uneven spacing
    // included.
    void fatalAssertions_data()
    {
        QTest::addColumn<int>("call");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("angleFrom") << 0 << QByteArray("angleFrom >=0 && angleFrom <= 180");
        QTest::newRow("angleTo") << 1 << QByteArray("angleTo >=0 && angleTo <= 180");
        QTest::newRow("order") << 2 << QByteArray("angleTo >= angleFrom");
        QTest::newRow("step") << 3 << QByteArray("angleStep > 0.0");
        QTest::newRow("window start") << 4 << QByteArray("x0 >= 0 && y0 >= 0");
        QTest::newRow("window end") << 5 << QByteArray("y1 < edgeImage.height");
        QTest::newRow("table size") << 6 << QByteArray("integralIm.size() == imGray.width *imGray.height");
        QTest::newRow("empty table") << 7 << QByteArray("integralIm.size() > 0");
        QTest::newRow("negative rho") << 8 << QByteArray("rho >=0.0");
        QTest::newRow("walk") << 9 << QByteArray("iteration >= 0");
        QTest::newRow("corner") << 10 << QByteArray("false");
        QTest::newRow("self-check") << 11 << QByteArray("s0 == s1");
    }
    void fatalAssertions()
    {
        QFETCH(int, call);
        QFETCH(QByteArray, text);
        bool aborted = false;
        const QByteArray message = fatalMessage(
            [call] {
                // These objects are created in the child, so a case may alter them without
                // touching the next one.
                IImage edges(10, 10);
                HoughLine line;
                HoughLines lines;
                int points = 0;
                ScanDPoints corners;
                switch (call) {
                case 0:
                    houghTransform(edges, line, points, -1, 10, 1, 0, 0, 9, 9, lines, true, 0);
                    break;
                case 1:
                    houghTransform(edges, line, points, 0, 181, 1, 0, 0, 9, 9, lines, true, 0);
                    break;
                case 2:
                    houghTransform(edges, line, points, 20, 10, 1, 0, 0, 9, 9, lines, true, 0);
                    break;
                case 3:
                    houghTransform(edges, line, points, 0, 10, 0, 0, 0, 9, 9, lines, true, 0);
                    break;
                case 4:
                    houghTransform(edges, line, points, 0, 10, 1, -1, 0, 9, 9, lines, true, 0);
                    break;
                case 5:
                    houghTransform(edges, line, points, 0, 10, 1, 0, 0, 9, 10, lines, true, 0);
                    break;
                case 6: {
                    // 25 entries against 100 pixels: not empty, but the wrong size.
                    IImage table(5, 5);
                    integralImage(edges, table);
                    break;
                }
                case 7: {
                    // An empty table has the wrong size too. The expected text therefore also pins
                    // that emptiness is checked before the sizes are compared.
                    IImage table;
                    integralImage(edges, table);
                    break;
                }
                case 8: {
                    IImage table(10, 10);
                    // A negative rho is refused here with the theta of a new HoughLine, whereas
                    // lineBounds() passes -40 at 175 degrees without an abort.
                    line.rho = -3;
                    getHoughLineBounds(edges, table, line);
                    break;
                }
                case 9: {
                    int iteration = -1;
                    isRectBound(line, lines, lines, rectTopLeft, 1, iteration, corners);
                    break;
                }
                case 10: {
                    int iteration = 0;
                    // 7 stands for no corner, which takes the walk to its catch-all assertion;
                    // that is why the expected text is just false.
                    isRectBound(line, lines, lines, static_cast<rectCornerType>(7), 1, iteration, corners);
                    break;
                }
                case 11: {
                    IImage table(10, 10); // all zero, while the image has a set pixel
                    edges.at(2, 2) = 255;
                    testIntegralIm(0, 0, 9, 9, edges, table);
                    break;
                }
                }
            },
            &aborted);
        QVERIFY2(aborted, message.constData());
        // The prefix and the newline enclose the condition, so a longer one that merely contains
        // the text does not match. This matters most for a text as short as false.
        QVERIFY2(message.contains("assertion failed: " + text + "\n"), message.constData());
    }
};

QTEST_GUILESS_MAIN(TestScv)
#include "tst_scv.moc"
