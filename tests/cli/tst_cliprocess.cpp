// SPDX-License-Identifier: LGPL-2.1-or-later
// velor-scan process: detection, deskew and cut-out of pages already on disk.
#include "glasspage.h"
#include "testsupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace TestSupport;

namespace {

QString tool() { return QString::fromLocal8Bit(qgetenv("VELOR_SCAN_BIN")); }

ProcessResult runTool(const QStringList& arguments) { return run(tool(), arguments, 120000); }

const QColor lid(110, 30, 30);

GlassSheet tiltedSheet(double angle)
{
    GlassSheet sheet;
    sheet.lid = lid;
    sheet.paper = QColor(200, 200, 200);
    sheet.angleDegrees = angle;
    return sheet;
}

QList<QJsonObject> jsonLines(const QByteArray& output)
{
    QList<QJsonObject> lines;
    for (const QByteArray& line : output.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return {};
        lines.append(document.object());
    }
    return lines;
}

int tiffPageCount(const QString& path)
{
    const auto result = run(QStringLiteral("tiffinfo"), { path });
    return result.exitCode == 0
        ? QString::fromUtf8(result.standardOutput).count(QStringLiteral("TIFF Directory"))
        : -1;
}

} // namespace

class TestCliProcess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deskewsTiltedSheet()
    {
        QTemporaryDir dir;
        const GlassPage glass = drawGlassPage(tiltedSheet(-5));
        const QString input = dir.filePath(QStringLiteral("glass.png"));
        QVERIFY(glass.image.save(input));
        const QString output = dir.filePath(QStringLiteral("page.png"));
        const ProcessResult result = runTool({ QStringLiteral("process"), QStringLiteral("--deskew"),
            QStringLiteral("--json"), QStringLiteral("-o"), output, input });
        QVERIFY2(result.exitCode == 0, result.standardError.constData());
        QVERIFY(result.standardError.isEmpty());

        const QList<QJsonObject> lines = jsonLines(result.standardOutput);
        QCOMPARE(lines.size(), 1);
        const QJsonObject line = lines.first();
        QCOMPARE(line.keys(),
            (QStringList { QStringLiteral("angle"), QStringLiteral("corners"), QStringLiteral("found"),
                QStringLiteral("input") }));
        QCOMPARE(line.value(QStringLiteral("input")).toString(), input);
        QCOMPARE(line.value(QStringLiteral("found")).toBool(), true);
        QVERIFY(std::fabs(line.value(QStringLiteral("angle")).toDouble() + 5) <= 0.1);
        const QJsonArray corners = line.value(QStringLiteral("corners")).toArray();
        QCOMPARE(corners.size(), 4);
        for (int i = 0; i < 4; ++i) {
            const QJsonArray point = corners.at(i).toArray();
            QCOMPARE(point.size(), 2);
            const QPointF found(point.at(0).toDouble(), point.at(1).toDouble());
            QVERIFY2(std::hypot(found.x() - glass.corners[i].x(), found.y() - glass.corners[i].y()) <= 3,
                qPrintable(QStringLiteral("corner %1").arg(i)));
        }
        // One input and -o page.png: exactly that file, upright and without the lid.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
        const QImage page(output);
        QVERIFY(!page.isNull());
        QVERIFY(page.width() >= glass.image.width() && page.height() >= glass.image.height());
        const SheetOnWhite measured = measureSheetOnWhite(page, lid);
        QCOMPARE(measured.lidPixels, 0);
        QVERIFY(std::fabs(measured.leftLean) <= 1.5);
        QVERIFY(std::fabs(measured.topLean) <= 1.5);
    }

    void unreadableInputAndOthers()
    {
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("first.png"));
        const QString broken = dir.filePath(QStringLiteral("broken.png"));
        const QString missing = dir.filePath(QStringLiteral("missing.png"));
        QVERIFY(drawGlassPage(tiltedSheet(2)).image.save(first));
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("\x89PNG\r\n\x1a\n not really");
        file.close();
        const QString out = dir.filePath(QStringLiteral("out/result.png"));
        const ProcessResult result = runTool({ QStringLiteral("process"), QStringLiteral("--detect-document"),
            QStringLiteral("--json"), QStringLiteral("-o"), out, broken, first, missing });
        QCOMPARE(result.exitCode, 1);
        const QString errors = QString::fromUtf8(result.standardError);
        QVERIFY2(errors.contains(QStringLiteral("cannot read '%1'").arg(broken)), qPrintable(errors));
        QVERIFY2(errors.contains(QStringLiteral("cannot read '%1'").arg(missing)), qPrintable(errors));
        const QList<QJsonObject> lines = jsonLines(result.standardOutput);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0).value(QStringLiteral("found")).toBool(), false);
        QVERIFY(lines.at(0).value(QStringLiteral("corners")).isNull());
        QVERIFY(lines.at(0).contains(QStringLiteral("error")));
        QCOMPARE(lines.at(1).value(QStringLiteral("input")).toString(), first);
        QCOMPARE(lines.at(1).value(QStringLiteral("found")).toBool(), true);
        // Three inputs are numbered pages; the readable one is written, whitened around the sheet.
        const QStringList written = QDir(dir.filePath(QStringLiteral("out"))).entryList(QDir::Files);
        QCOMPARE(written, QStringList { QStringLiteral("result_1.png") });
        const QImage page(dir.filePath(QStringLiteral("out/result_1.png")));
        QCOMPARE(page.size(), QSize(1200, 800));
        QCOMPARE(measureSheetOnWhite(page, lid).lidPixels, 0);
    }

    void pagesWithoutSheet()
    {
        QTemporaryDir dir;
        GlassSheet blank;
        blank.sheet = QSizeF(0, 0);
        blank.printed = false;
        const QImage image = drawGlassPage(blank).image;
        const QString a = dir.filePath(QStringLiteral("a.png"));
        const QString b = dir.filePath(QStringLiteral("b.png"));
        QVERIFY(image.save(a));
        QVERIFY(drawGlassPage(tiltedSheet(4)).image.save(b));
        // Without --detect-document nothing is detected; the pages go into one multi-page TIFF.
        const QString tiff = dir.filePath(QStringLiteral("both.tiff"));
        ProcessResult result = runTool({ QStringLiteral("process"), QStringLiteral("--json"),
            QStringLiteral("--multipage"), QStringLiteral("-o"), tiff, a, b });
        QVERIFY2(result.exitCode == 0, result.standardError.constData());
        QList<QJsonObject> lines = jsonLines(result.standardOutput);
        QCOMPARE(lines.size(), 2);
        for (const QJsonObject& line : lines) {
            QCOMPARE(line.value(QStringLiteral("found")).toBool(), false);
            QVERIFY(line.value(QStringLiteral("corners")).isNull());
        }
        if (!findProgram(QStringLiteral("tiffinfo")).isEmpty())
            QCOMPARE(tiffPageCount(tiff), 2);

        // A blank page with detection: not found, written unchanged.
        const QString out = dir.filePath(QStringLiteral("blank.png"));
        result = runTool({ QStringLiteral("process"), QStringLiteral("--deskew"), QStringLiteral("--json"),
            QStringLiteral("-o"), out, a });
        QCOMPARE(result.exitCode, 0);
        lines = jsonLines(result.standardOutput);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().value(QStringLiteral("found")).toBool(), false);
        QCOMPARE(QImage(out).convertToFormat(image.format()), image);
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("no output") << QStringList { QStringLiteral("in.png") }
                                   << QStringLiteral("-o FILE is required");
        QTest::newRow("no input") << QStringList { QStringLiteral("-o"), QStringLiteral("x.png") }
                                  << QStringLiteral("no input image given");
        QTest::newRow("unknown option") << QStringList { QStringLiteral("--sharpen"),
            QStringLiteral("in.png") } << QStringLiteral("unknown option '--sharpen'");
        QTest::newRow("angle not a number")
            << QStringList { QStringLiteral("--max-angle=ten"), QStringLiteral("-o"), QStringLiteral("x.png"),
                   QStringLiteral("in.png") }
            << QStringLiteral("--max-angle needs a whole number of degrees, not 'ten'");
        QTest::newRow("threshold missing") << QStringList { QStringLiteral("--edge-threshold") }
                                           << QStringLiteral("--edge-threshold needs a value");
        QTest::newRow("unknown format")
            << QStringList { QStringLiteral("--format"), QStringLiteral("nope"), QStringLiteral("-o"),
                   QStringLiteral("x"), QStringLiteral("in.png") }
            << QStringLiteral("no writer knows the format 'nope'; known formats: ");
    }
    void usageErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const ProcessResult result = runTool(QStringList { QStringLiteral("process") } + arguments);
        QCOMPARE(result.exitCode, 2);
        QVERIFY(result.standardOutput.isEmpty());
        QVERIFY2(QString::fromUtf8(result.standardError)
                     .contains(QStringLiteral("velor-scan process: ") + message),
            result.standardError.constData());
    }
};

QTEST_MAIN(TestCliProcess)
#include "tst_cliprocess.moc"
