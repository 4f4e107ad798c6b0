// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runtime/listconverters_p.h"
#include "testsupport.h"

#include <QLocale>
#include <QTest>
#include <QVariant>

using IntList = QList<int>;
using DoubleList = QList<double>;

namespace {

// Checks the conversions between number lists and "; " separated text that QVariant uses. The
// in-process tests cover the C locale; for other locales otherLocales() passes a mode and its
// values, built here as a QStringList, to the RUNTIME_PROBE child with LC_ALL set. The child
// prints either the text or the parsed elements joined by "|", and the test compares that line.
QStringList probeArguments(std::initializer_list<const char*> arguments)
{
    QStringList list;
    for (const char* argument : arguments)
        list.append(QString::fromUtf8(argument));
    return list;
}

} // namespace

class TestListConverters : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void intsToText_data();
    void intsToText();
    void doublesToText_data();
    void doublesToText();
    void textToInts_data();
    void textToInts();
    void textToDoubles_data();
    void textToDoubles();
    void registeredTypeNames();
    void otherLocales_data();
    void otherLocales();
};

// When initTestCase() fails, QTest runs none of the tests, so a wrong locale shows up as one clear
// failure and not as many misleading ones.
void TestListConverters::initTestCase()
{
    // The suite runs with LC_ALL=C.UTF-8; the in-process rows use numbers below 1000,
    // where Qt's system form of the C locale writes no group separator.
    QCOMPARE(QLocale::system().decimalPoint(), QLatin1Char('.'));
}

void TestListConverters::intsToText_data()
{
    QTest::addColumn<IntList>("list");
    QTest::addColumn<QString>("expected");
    QTest::newRow("three") << IntList { 1, 2, 3 } << "1; 2; 3";
    QTest::newRow("one") << IntList { 42 } << "42";
    // An empty list becomes empty text, with no brackets or other mark.
    QTest::newRow("empty") << IntList {} << "";
    QTest::newRow("negative") << IntList { -5, 0, 999 } << "-5; 0; 999";
}

void TestListConverters::intsToText()
{
    QFETCH(IntList, list);
    QFETCH(QString, expected);
    QCOMPARE(QVariant::fromValue(list).toString(), expected);
    // toString() also gives empty text when no conversion exists, so the "empty" row would pass
    // without a converter; this check closes that gap.
    QVERIFY(QVariant::fromValue(list).canConvert<QString>());
}

void TestListConverters::doublesToText_data()
{
    QTest::addColumn<DoubleList>("list");
    QTest::addColumn<QString>("expected");
    QTest::newRow("two") << DoubleList { 0.5, 2.25 } << "0.5; 2.25";
    // Six digits are kept: 1234567 is rounded to 1.23457e+06, so large or precise values don't
    // survive a round trip through text.
    QTest::newRow("six significant digits") << DoubleList { 3.14159265, 1234567.0 } << "3.14159; 1.23457e+06";
    QTest::newRow("negative") << DoubleList { -0.125 } << "-0.125";
    QTest::newRow("whole number") << DoubleList { 300.0 } << "300";
    // The smallest power of ten still written plainly in this format; an exponent below -4
    // switches to the e form.
    QTest::newRow("small") << DoubleList { 0.0001 } << "0.0001";
}

void TestListConverters::doublesToText()
{
    QFETCH(DoubleList, list);
    QFETCH(QString, expected);
    QCOMPARE(QVariant::fromValue(list).toString(), expected);
}

void TestListConverters::textToInts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<IntList>("expected");
    QTest::newRow("three") << "1; 2; 3" << IntList { 1, 2, 3 };
    QTest::newRow("one") << "7" << IntList { 7 };
    QTest::newRow("negative") << "-4; 5" << IntList { -4, 5 };
    // The separator is the semicolon together with its space. "1;2" is therefore a single piece,
    // which is no number.
    QTest::newRow("no space after semicolon") << "1;2" << IntList {};
    QTest::newRow("empty text") << "" << IntList {};
    // Splitting gives "1", "" and "2"; the empty piece is refused, and one refused piece empties
    // the whole result rather than being skipped.
    QTest::newRow("empty piece") << "1; ; 2" << IntList {};
    // The text after the last separator counts as a piece, here an empty one.
    QTest::newRow("trailing separator") << "1; 2; " << IntList {};
    QTest::newRow("not a number") << "1; x" << IntList {};
    QTest::newRow("fraction") << "1.5" << IntList {};
    QTest::newRow("comma list") << "1, 2" << IntList {};
}

void TestListConverters::textToInts()
{
    QFETCH(QString, text);
    QFETCH(IntList, expected);
    // value() gives an empty list when a conversion is absent or fails, so it's the rows with
    // numbers that prove the converter is registered. The direct call below checks the function
    // itself.
    QCOMPARE(QVariant(text).value<IntList>(), expected);
    QCOMPARE(VelorScan::stringToIntList(text), expected);
}

void TestListConverters::textToDoubles_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<DoubleList>("expected");
    QTest::newRow("two") << "0.5; 2.25" << DoubleList { 0.5, 2.25 };
    QTest::newRow("integer pieces") << "1; 2" << DoubleList { 1.0, 2.0 };
    QTest::newRow("exponent") << "1.5e3" << DoubleList { 1500.0 };
    QTest::newRow("no space") << "0.5;2" << DoubleList {};
    QTest::newRow("empty text") << "" << DoubleList {};
    // The comma is no decimal point here; the German row in otherLocales_data() reads the same
    // text as 0.5.
    QTest::newRow("decimal comma") << "0,5" << DoubleList {};
}

void TestListConverters::textToDoubles()
{
    QFETCH(QString, text);
    QFETCH(DoubleList, expected);
    QCOMPARE(QVariant(text).value<DoubleList>(), expected);
}

void TestListConverters::registeredTypeNames()
{
    // Looking up an unregistered name gives 0, which is no valid type id. The registered name is
    // the spelled-out QList<int>, not the alias used in this file.
    QCOMPARE(QMetaType::type("QList<int>"), qMetaTypeId<IntList>());
    QCOMPARE(QMetaType::type("QList<double>"), qMetaTypeId<DoubleList>());
    // Sequential-container support: a list variant iterates as a sequence.
    QVERIFY(QVariant::fromValue(IntList { 1, 2 }).canConvert<QVariantList>());
    QCOMPARE(QVariant::fromValue(IntList { 1, 2 }).value<QVariantList>().size(), 2);
}

// The system locale is fixed per process, so other locales are checked in a child.
void TestListConverters::otherLocales_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    // Digits are grouped in threes with the locale's separator: 1234567 becomes 1.234.567, while
    // -2 needs none.
    QTest::newRow("de ints grouped") << "de_DE.UTF-8"
                                     << probeArguments({ "ints-to-text", "1000", "-2", "1234567" })
                                     << "1.000; -2; 1.234.567";
    QTest::newRow("de doubles decimal comma")
        << "de_DE.UTF-8" << probeArguments({ "doubles-to-text", "0.5", "2.25" }) << "0,5; 2,25";
    // The dot is a group separator in German, so "1.000" reads as 1000 and not as 1.
    QTest::newRow("de text with group separators")
        << "de_DE.UTF-8" << probeArguments({ "text-to-ints", "1.000; 2" }) << "1000|2";
    // In "1.234,5" the dot groups and the comma is the decimal point, giving 1234.5.
    QTest::newRow("de text decimal comma")
        << "de_DE.UTF-8" << probeArguments({ "text-to-doubles", "0,5; 1.234,5" }) << "0.5|1234.5";
    // Read as a group separator, the dot is followed by one digit instead of three, so the text is
    // refused; "<empty>" is how the child shows an empty list.
    QTest::newRow("de refuses a C decimal point")
        << "de_DE.UTF-8" << probeArguments({ "text-to-doubles", "0.5" }) << "<empty>";
    QTest::newRow("en ints grouped") << "en_US.UTF-8" << probeArguments({ "ints-to-text", "1000", "2" })
                                     << "1,000; 2";
    QTest::newRow("en text grouped") << "en_US.UTF-8" << probeArguments({ "text-to-ints", "1,000; 2; 3" })
                                     << "1000|2|3";
    QTest::newRow("en doubles") << "en_US.UTF-8" << probeArguments({ "doubles-to-text", "0.5", "2.25" })
                                << "0.5; 2.25";
    QTest::newRow("C ints") << "C.UTF-8" << probeArguments({ "ints-to-text", "1", "2", "3" }) << "1; 2; 3";
    // Covers reading only: the commas are accepted as group separators in the C locale too, so
    // "1,000,000" gives 1000000.
    QTest::newRow("C large ints round trip")
        << "C.UTF-8" << probeArguments({ "text-to-ints", "1,000,000; 5" }) << "1000000|5";
}

void TestListConverters::otherLocales()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    // LC_ALL outranks the other locale variables, so a setting inherited from the parent can't
    // change the result.
    const auto result = TestSupport::run(QStringLiteral(RUNTIME_PROBE), arguments, 30000,
        { QStringLiteral("LC_ALL=") + locale, QStringLiteral("LANG=") + locale });
    QVERIFY2(!result.crashed && !result.timedOut, result.standardError.constData());
    QCOMPARE(result.exitCode, 0);
    // The child ends its output with a newline, which trimmed() removes.
    QCOMPARE(QString::fromUtf8(result.standardOutput).trimmed(), expected);
}

QTEST_GUILESS_MAIN(TestListConverters)
#include "tst_listconverters.moc"
