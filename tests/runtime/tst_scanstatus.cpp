// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runtime/sanestatus_p.h"
#include <VelorScan/AbstractDocumentWriter>
#include <VelorScan/ScanStatus>

#include <QMetaEnum>
#include <QTest>

using namespace VelorScan;

// Pins down the text and numbers of the status enumerations: what their debug printers write, how
// SANE status codes map to ScanStatus, and which names the meta-object system knows. Most rows
// hold plain integers that are cast just before use, so values outside the enumerations can be
// tried as well. The printer tests write into a QString and compare it whole, spaces included.
class TestScanStatus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void scanStatusPrinter_data();
    void scanStatusPrinter();
    void openStatusPrinter_data();
    void openStatusPrinter();
    void saneStatusPrinter_data();
    void saneStatusPrinter();
    void saneStatusPrinterKeepsStreamState();
    void scanStatusFromSane_data();
    void scanStatusFromSane();
    void enumNames_data();
    void enumNames();
};

// The value sits between two markers so that written spaces show.
template <typename T>
QString printed(T value)
{
    QString text;
    // A default QDebug adds a space after each item, so Ok gives "< Ok > ". A printer that writes
    // nothing, not even a space, leaves "< > ".
    QDebug(&text) << "<" << value << ">";
    return text;
}

void TestScanStatus::scanStatusPrinter_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("expected");
    // The numbers are spelled out rather than taken from the enumerators, so reordering the
    // enumeration fails here.
    QTest::newRow("Ok") << 0 << "< Ok > ";
    QTest::newRow("AccessDenied") << 1 << "< AccessDenied > ";
    QTest::newRow("Jammed") << 2 << "< Jammed > ";
    QTest::newRow("NoDocuments") << 3 << "< NoDocuments > ";
    QTest::newRow("CoverOpen") << 4 << "< CoverOpen > ";
    QTest::newRow("Cancelled") << 5 << "< Cancelled > ";
    QTest::newRow("Failed") << 6 << "< Failed > ";
    QTest::newRow("7 writes nothing") << 7 << "< > ";
    QTest::newRow("-1 writes nothing") << -1 << "< > ";
}

void TestScanStatus::scanStatusPrinter()
{
    QFETCH(int, value);
    QFETCH(QString, expected);
    QCOMPARE(printed(ScanStatus(value)), expected);
}

void TestScanStatus::openStatusPrinter_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Ok") << 0 << "< Ok > ";
    QTest::newRow("AccessDenied") << 1 << "< AccessDenied > ";
    // Failed is 2 here but 6 in ScanStatus, so the two enumerations can't be converted by number.
    QTest::newRow("Failed") << 2 << "< Failed > ";
    QTest::newRow("3 writes nothing") << 3 << "< > ";
    QTest::newRow("-1 writes nothing") << -1 << "< > ";
}

void TestScanStatus::openStatusPrinter()
{
    QFETCH(int, value);
    QFETCH(QString, expected);
    QCOMPARE(printed(OpenStatus(value)), expected);
}

void TestScanStatus::saneStatusPrinter_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expected");
    // The index is the status number, so the order has to follow SANE's numbering, from GOOD as 0
    // to ACCESS_DENIED as 11.
    const char* const names[] = { "SANE_STATUS_GOOD", "SANE_STATUS_UNSUPPORTED", "SANE_STATUS_CANCELLED",
        "SANE_STATUS_DEVICE_BUSY", "SANE_STATUS_INVAL", "SANE_STATUS_EOF", "SANE_STATUS_JAMMED",
        "SANE_STATUS_NO_DOCS", "SANE_STATUS_COVER_OPEN", "SANE_STATUS_IO_ERROR", "SANE_STATUS_NO_MEM",
        "SANE_STATUS_ACCESS_DENIED" };
    // The bound equals the number of names above and must change together with that list.
    for (int i = 0; i < 12; ++i)
        QTest::newRow(names[i]) << i << QString::fromLatin1(names[i]);
    QTest::newRow("12") << 12 << "?(12)";
    // The number is printed as unsigned: -1 in 32 bits is 4294967295.
    QTest::newRow("negative as unsigned") << -1 << "?(4294967295)";
}

void TestScanStatus::saneStatusPrinter()
{
    QFETCH(int, status);
    QFETCH(QString, expected);
    QString text;
    // With nospace() the stream adds nothing of its own, so the text is exactly what the printer
    // wrote.
    QDebug(&text).nospace() << SaneStatusName { status };
    QCOMPARE(text, expected);
}

void TestScanStatus::saneStatusPrinterKeepsStreamState()
{
    // A spacing, quoting stream keeps spacing and quoting for what follows.
    QString spaced;
    QDebug(&spaced) << SaneStatusName { 12 } << QStringLiteral("next");
    // "?(12)" has no spaces inside although the stream is a spacing one; a single space follows
    // it, and the next string is still quoted.
    QCOMPARE(spaced, QStringLiteral("?(12) \"next\" "));

    // A stream without spaces gets none from the printer either.
    QString compact;
    QDebug(&compact).nospace().noquote()
        << "[" << SaneStatusName { SANE_STATUS_JAMMED } << "]" << QStringLiteral("x");
    QCOMPARE(compact, QStringLiteral("[SANE_STATUS_JAMMED]x"));
}

void TestScanStatus::scanStatusFromSane_data()
{
    QTest::addColumn<int>("saneStatus");
    QTest::addColumn<int>("expected");
    // The int() casts match the column type; QTest checks that a row's value has the type its
    // column was declared with.
    QTest::newRow("GOOD") << int(SANE_STATUS_GOOD) << int(Ok);
    QTest::newRow("UNSUPPORTED") << int(SANE_STATUS_UNSUPPORTED) << int(Failed);
    QTest::newRow("CANCELLED") << int(SANE_STATUS_CANCELLED) << int(Cancelled);
    QTest::newRow("DEVICE_BUSY") << int(SANE_STATUS_DEVICE_BUSY) << int(Failed);
    QTest::newRow("INVAL") << int(SANE_STATUS_INVAL) << int(Failed);
    // sane_read reports EOF at the normal end of a frame, yet it maps to Failed, so code for which
    // that is success has to test for it before converting.
    QTest::newRow("EOF") << int(SANE_STATUS_EOF) << int(Failed);
    QTest::newRow("JAMMED") << int(SANE_STATUS_JAMMED) << int(Jammed);
    QTest::newRow("NO_DOCS") << int(SANE_STATUS_NO_DOCS) << int(NoDocuments);
    QTest::newRow("COVER_OPEN") << int(SANE_STATUS_COVER_OPEN) << int(CoverOpen);
    QTest::newRow("IO_ERROR") << int(SANE_STATUS_IO_ERROR) << int(Failed);
    QTest::newRow("NO_MEM") << int(SANE_STATUS_NO_MEM) << int(Failed);
    QTest::newRow("ACCESS_DENIED") << int(SANE_STATUS_ACCESS_DENIED) << int(AccessDenied);
    // 12 is the first number after ACCESS_DENIED. Unknown codes, large or negative, become Failed
    // and never Ok.
    QTest::newRow("12") << 12 << int(Failed);
    QTest::newRow("1000") << 1000 << int(Failed);
    QTest::newRow("negative") << -1 << int(Failed);
}

void TestScanStatus::scanStatusFromSane()
{
    QFETCH(int, saneStatus);
    QFETCH(int, expected);
    // The qualification is needed: inside this class the plain name finds the test slot of the
    // same name and not the library function.
    QCOMPARE(int(VelorScan::scanStatusFromSane(saneStatus)), expected);
}

// The public enumerations carry their names for QMetaEnum, QVariant and settings files.
void TestScanStatus::enumNames_data()
{
    // A QVariant column keeps the enumeration's own type id, which enumNames() needs to find the
    // meta-object; an int would lose it.
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("enumName");
    QTest::addColumn<QString>("key");
    QTest::newRow("ScanStatus Ok") << QVariant::fromValue(Ok) << "ScanStatus"
                                   << "Ok";
    QTest::newRow("ScanStatus Jammed") << QVariant::fromValue(Jammed) << "ScanStatus"
                                       << "Jammed";
    QTest::newRow("ScanStatus Failed") << QVariant::fromValue(ScanStatus::Failed) << "ScanStatus"
                                       << "Failed";
    QTest::newRow("OpenStatus AccessDenied") << QVariant::fromValue(OpenStatus::AccessDenied) << "OpenStatus"
                                             << "AccessDenied";
    QTest::newRow("OpenStatus Failed") << QVariant::fromValue(OpenStatus::Failed) << "OpenStatus"
                                       << "Failed";
    // This enumeration is nested in a class, so its names are looked up in that class's
    // meta-object.
    QTest::newRow("ImageCompression Lossless")
        << QVariant::fromValue(AbstractDocumentWriter::ImageCompression::Lossless) << "ImageCompression"
        << "Lossless";
}

void TestScanStatus::enumNames()
{
    QFETCH(QVariant, value);
    QFETCH(QString, enumName);
    QFETCH(QString, key);
    const QMetaType type(value.userType());
    // For an enumeration this is the meta-object of the scope that declares it, and it is null
    // when the enumeration isn't registered with one. The check below returns before the null
    // pointer could be used.
    const QMetaObject* scope = type.metaObject();
    QVERIFY2(scope, "the enumeration has no meta-object");
    const int index = scope->indexOfEnumerator(enumName.toLatin1().constData());
    // indexOfEnumerator() gives -1 for an unknown name.
    QVERIFY2(index >= 0, qPrintable(enumName));
    const QMetaEnum metaEnum = scope->enumerator(index);
    // The name for the value, the value for the name, and the text a settings file stores.
    QCOMPARE(QString::fromLatin1(metaEnum.valueToKey(value.toInt())), key);
    bool ok = false;
    // keyToValue() returns -1 for an unknown key, which could also be a real value, so ok is what
    // tells the two apart.
    QCOMPARE(metaEnum.keyToValue(key.toLatin1().constData(), &ok), value.toInt());
    QVERIFY(ok);
    // The stored text is the enumerator's name, so renaming an enumerator makes values saved
    // earlier unreadable under the new name.
    QCOMPARE(value.toString(), key);
}

QTEST_GUILESS_MAIN(TestScanStatus)
#include "tst_scanstatus.moc"
