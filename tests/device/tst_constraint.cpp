// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/deviceoption.h>

#include <QTest>

#include <limits>

using namespace VelorScan;
using Constraint = DeviceOption::Constraint;
using Range = DeviceOptionConstraintRange;
using Words = DeviceOptionConstraintWordList;

// Checks a device option's constraint as a plain value, with no scanner opened: how many values it
// allows, which one sits at an index, its bounds, its debug text and its equality. Small builders
// wrap raw SANE words or strings in a QVariant, from which the constraint is made. Each `_data`
// method fills a table, and Qt Test runs the method of the same name once per row. The metatype
// declaration lets constraints travel through those tables.
Q_DECLARE_METATYPE(Constraint)

namespace {

constexpr int one = 65536; // 1.0 as a SANE fixed-point word

// The numbers are raw words even when `fixed` is true, so a step of 2.5 is passed as one * 5 / 2 =
// 163840.
Constraint range(bool fixed, int min, int max, int quant)
{
    return Constraint(QVariant::fromValue(Range { fixed, min, max, quant }));
}

Constraint words(bool fixed, QVector<int> list)
{
    return Constraint(QVariant::fromValue(Words { fixed, list }));
}

Constraint strings(const QStringList& list) { return Constraint(QVariant(list)); }

// Compares value and type: an int 9 and a double 9.0 are equal QVariants.
bool sameValue(const QVariant& actual, const QVariant& expected)
{
    // Two invalid QVariants count as the same, which lets a row expect "no value" by giving an
    // invalid one.
    return actual.isValid() == expected.isValid() && actual.userType() == expected.userType()
        && actual == expected;
}

// Renders a value for failure messages. The QDebug temporary ends with its statement, so the text
// is complete before it is converted.
QByteArray describe(const QVariant& v)
{
    QString text;
    QDebug(&text) << v;
    return text.toUtf8();
}

} // namespace

class TestConstraint : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void countAndAt_data();
    void countAndAt();
    void bounds_data();
    void bounds();
    void debugPrinter_data();
    void debugPrinter();
    void equality_data();
    void equality();
};

void TestConstraint::countAndAt_data()
{
    QTest::addColumn<Constraint>("constraint");
    QTest::addColumn<int>("count");
    // Pairs of index and expected value; an invalid QVariant means at() must be invalid.
    QTest::addColumn<QVariantList>("probes");

    const QVariant none;
    QTest::newRow("empty") << Constraint() << 0 << QVariantList { 0, none, -1, none };
    // The allowed values are 0, 3, 6 and 9: the maximum 10 is not on a step, so the count is 4 and
    // index 3 gives 9.
    QTest::newRow("range 0..10 step 3")
        << range(false, 0, 10, 3) << 4 << QVariantList { 0, 0, 3, 9, 4, none, -1, none };
    QTest::newRow("range quant 0 counts as 1")
        << range(false, 0, 10, 0) << 11 << QVariantList { 10, 10, 11, none };
    // The count is expected to be 5 although index 0 must yield nothing, so a positive count alone
    // does not promise a value; callers have to check what at() returns.
    QTest::newRow("reversed range 5..1 quant 0")
        << range(false, 5, 1, 0) << 5 << QVariantList { 0, none, 5, none };
    QTest::newRow("negative range") << range(false, -10, 10, 5) << 5 << QVariantList { 0, -10, 4, 10 };
    // 0, 4 and 8 fit; the next step, 12, lies past the maximum, so index 3 is invalid.
    QTest::newRow("step past max") << range(false, 0, 10, 4) << 3 << QVariantList { 2, 8, 3, none };
    // In words the step is 163840, which is 2.5, giving 0, 2.5, 5, 7.5 and 10. The last is written
    // 10.0 because the comparison also demands the type double.
    QTest::newRow("fixed range") << range(true, 0, 10 * one, one * 5 / 2) << 5
                                 << QVariantList { 1, 2.5, 4, 10.0, 5, none };
    // The range holds 2^32 values, more than an int can count, so the count is expected to stop at
    // the largest int, while indexing from the minimum still works.
    QTest::newRow("range over every word")
        << range(false, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 1)
        << std::numeric_limits<int>::max()
        << QVariantList { 0, std::numeric_limits<int>::min(), 1, std::numeric_limits<int>::min() + 1 };
    QTest::newRow("words") << words(false, { 1, 8, 16 }) << 3
                           << QVariantList { 0, 1, 2, 16, 3, none, -1, none };
    // one * 3 / 2 is the word 98304, which must come back as the double 1.5.
    QTest::newRow("fixed words") << words(true, { one, one * 3 / 2 }) << 2
                                 << QVariantList { 1, 1.5, 2, none };
    QTest::newRow("empty words") << words(false, {}) << 0 << QVariantList { 0, none };
    QTest::newRow("strings") << strings({ QStringLiteral("Gray"), QStringLiteral("Color") }) << 2
                             << QVariantList { 0, QStringLiteral("Gray"), 1, QStringLiteral("Color"), 2,
                                    none };
}

void TestConstraint::countAndAt()
{
    QFETCH(Constraint, constraint);
    QFETCH(int, count);
    QFETCH(QVariantList, probes);
    QCOMPARE(constraint.count(), count);
    // Takes two entries at a time, index then expected value; the i + 1 test keeps a list of odd
    // length from being read past its end.
    for (int i = 0; i + 1 < probes.size(); i += 2) {
        const int index = probes.at(i).toInt();
        const QVariant actual = constraint.at(index);
        QVERIFY2(sameValue(actual, probes.at(i + 1)),
            QByteArray("at(" + QByteArray::number(index) + ") = " + describe(actual)).constData());
    }
}

void TestConstraint::bounds_data()
{
    QTest::addColumn<Constraint>("constraint");
    QTest::addColumn<bool>("isRange");
    QTest::addColumn<QVariant>("min");
    QTest::addColumn<QVariant>("max");
    QTest::addColumn<QVariant>("step");
    QTest::newRow("empty") << Constraint() << false << QVariant() << QVariant() << QVariant();
    QTest::newRow("int range") << range(false, 4, 192, 2) << true << QVariant(4) << QVariant(192)
                               << QVariant(2);
    // The raw words -32768, 19660800 and 65536 must come out as the doubles -0.5, 300.0 and 1.0.
    QTest::newRow("fixed range") << range(true, -one / 2, 300 * one, one) << true << QVariant(-0.5)
                                 << QVariant(300.0) << QVariant(1.0);
    QTest::newRow("words have no bounds")
        << words(false, { 1, 2 }) << false << QVariant() << QVariant() << QVariant();
    QTest::newRow("strings have no bounds")
        << strings({ QStringLiteral("a") }) << false << QVariant() << QVariant() << QVariant();
}

// For anything but a range, min(), max() and step() must all be invalid, not zero, since zero is a
// possible bound.
void TestConstraint::bounds()
{
    QFETCH(Constraint, constraint);
    QFETCH(bool, isRange);
    QFETCH(QVariant, min);
    QFETCH(QVariant, max);
    QFETCH(QVariant, step);
    QCOMPARE(constraint.isRange(), isRange);
    QVERIFY2(sameValue(constraint.min(), min), describe(constraint.min()).constData());
    QVERIFY2(sameValue(constraint.max(), max), describe(constraint.max()).constData());
    QVERIFY2(sameValue(constraint.step(), step), describe(constraint.step()).constData());
}

void TestConstraint::debugPrinter_data()
{
    QTest::addColumn<Constraint>("constraint");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << Constraint() << QStringLiteral("{}");
    QTest::newRow("int range") << range(false, 0, 100, 1) << QStringLiteral("{0\u2026100(1)}");
    // Fixed words print as decimals without trailing zeros, so ten appears as 10 and the step
    // 163840 as 2.5.
    QTest::newRow("fixed range") << range(true, -one / 2, 10 * one, one * 5 / 2)
                                 << QStringLiteral("{-0.5\u202610(2.5)}");
    QTest::newRow("words") << words(false, { 1, 8, 16 }) << QStringLiteral("{[1,8,16]}");
    QTest::newRow("fixed words") << words(true, { one, one * 3 / 2 }) << QStringLiteral("{[1,1.5]}");
    QTest::newRow("empty words") << words(false, {}) << QStringLiteral("{[]}");
    QTest::newRow("strings quoted and escaped")
        << strings({ QStringLiteral("Gray"), QStringLiteral("say \"hi\"") })
        << QStringLiteral("{[\"Gray\",\"say \\\"hi\\\"\"]}");
}

void TestConstraint::debugPrinter()
{
    QFETCH(Constraint, constraint);
    QFETCH(QString, expected);
    // The stream spaces and quotes again after the constraint.
    QString text;
    // For an empty constraint the whole text is {} "next" with a space at the end. A printer that
    // left spacing or quoting switched off in the stream would change how the second item appears.
    QDebug(&text) << constraint << QStringLiteral("next");
    QCOMPARE(text, expected + QStringLiteral(" \"next\" "));
}

void TestConstraint::equality_data()
{
    QTest::addColumn<Constraint>("a");
    QTest::addColumn<Constraint>("b");
    QTest::addColumn<bool>("equal");
    QTest::newRow("empty") << Constraint() << Constraint() << true;
    // A range of zeros is still a range: the kind of constraint counts, not just its numbers.
    QTest::newRow("empty and range") << Constraint() << range(false, 0, 0, 0) << false;
    QTest::newRow("same range") << range(false, 1, 2, 3) << range(false, 1, 2, 3) << true;
    // The same words mean different values when read as fixed-point, so the flag takes part in
    // equality.
    QTest::newRow("range fixed differs") << range(true, 1, 2, 3) << range(false, 1, 2, 3) << false;
    QTest::newRow("same words") << words(false, { 1, 2 }) << words(false, { 1, 2 }) << true;
    QTest::newRow("words order") << words(false, { 1, 2 }) << words(false, { 2, 1 }) << false;
    QTest::newRow("same strings") << strings({ QStringLiteral("a"), QStringLiteral("b") })
                                  << strings({ QStringLiteral("a"), QStringLiteral("b") }) << true;
    QTest::newRow("strings differ") << strings({ QStringLiteral("a") }) << strings({ QStringLiteral("b") })
                                    << false;
}

void TestConstraint::equality()
{
    QFETCH(Constraint, a);
    QFETCH(Constraint, b);
    QFETCH(bool, equal);
    // Both operators are tested on each row, so that they cannot drift apart.
    QCOMPARE(a == b, equal);
    QCOMPARE(a != b, !equal);
}

QTEST_GUILESS_MAIN(TestConstraint)
#include "tst_constraint.moc"
