// SPDX-License-Identifier: LGPL-2.1-or-later
#include "deviceevents.h"
#include "faultbackend.h"
#include <VelorScan/device.h>

#include <QTest>

#include <limits>

using namespace VelorScan;
using TestSupport::DeviceEvents;
using TestSupport::FaultBackend;
using TestSupport::findOption;

using IntList = QList<int>;
using DoubleList = QList<double>;

namespace {

// Device of SANE's own test backend. The testBackend methods open it in place of a fault device,
// so they check the option code against a real backend.
const QString testDevice = QStringLiteral("test:0");
// The two error texts tell where a write failed. This one goes with a value or request refused
// before any SET call is made, the next with a call that was made and did not succeed. The tests
// compare the whole text, so a new wording has to be changed here too.
const QString invalidValue = QStringLiteral("Invalid value");
const QString setFailed = QStringLiteral("Failed to set option value");

// One fault device, opened; options are found by name.
struct FaultDevice
{
    // The result of open() is kept in status and not checked here: a failing QCOMPARE only returns
    // from the function it stands in, so in a constructor the test would run on. Each test that
    // depends on the open compares status itself.
    explicit FaultDevice(const QByteArray& description)
        : backend(description)
        , device(backend.deviceName())
    {
        status = device.open();
        // Drops the calls made by open(), so that writes() lists only what the test itself caused.
        backend.clearCalls();
    }

    DeviceOption* option(const char* name) { return findOption(&device, QString::fromLatin1(name)); }
    // Calls that set the option at this index. The filter ends in SET, so it finds both SET_VALUE
    // and SET_AUTO and leaves out GET_VALUE. The space after the number keeps index 1 from
    // matching index 12.
    QStringList writes(int index)
    {
        QStringList lines = backend.calls(QStringLiteral("control_option %1 SET").arg(index));
        return lines;
    }

    // The order of these members matters: backend is built first because the device is constructed
    // with its name, and destroyed last, so the backend description outlives the device.
    FaultBackend backend;
    Device device;
    OpenStatus status = OpenStatus::Failed;
};

// One option for each kind of value, at indexes from 1 in this order, since SANE keeps index 0 for
// the option count. Sizes are in bytes: 12 bytes are three 4-byte words for "ints", 8 bytes are
// two words for "fixeds", and 8 bytes hold seven bytes of text and the closing NUL for "text".
const QByteArray valueOptions = "option ints type INT ; size 12 ; value 1,2,3\n"
                                "option fixed type FIXED ; value 1.5\n"
                                "option fixeds type FIXED ; size 8 ; value 0.5,0.25\n"
                                "option text type STRING ; size 8 ; value abc\n"
                                "option flag type BOOL ; value false\n"
                                "option count type INT ; value 5\n"
                                "option go type BUTTON\n"
                                "option empty type BOOL ; size 0\n";

// QVariant has no value comparison for the list types: compare their elements.
bool sameValue(const QVariant& a, const QVariant& b)
{
    // The types have to match before the values are looked at. QVariant's own comparison converts
    // between numbers, so an int 1 would otherwise pass for a double 1.0, and a wrong value type
    // would go unnoticed.
    if (a.userType() != b.userType() || a.isValid() != b.isValid())
        return false;
    if (a.userType() == qMetaTypeId<IntList>())
        return a.value<IntList>() == b.value<IntList>();
    if (a.userType() == qMetaTypeId<DoubleList>())
        return a.value<DoubleList>() == b.value<DoubleList>();
    return a == b;
}

QByteArray describe(const QVariant& v)
{
    QString text;
    // The temporary QDebug is destroyed at the end of this statement and flushes into text then,
    // so the string is complete when the next line reads it.
    QDebug(&text) << v;
    return text.toUtf8();
}

// A macro and not a function, so that the return inside QVERIFY2 leaves the test itself and the
// failure is reported at the line of the test. Both arguments appear twice in the expansion: pass
// expressions without side effects.
#define COMPARE_VALUE(actual, expected)                                                                      \
    QVERIFY2(sameValue(actual, expected), (describe(actual) + " != " + describe(expected)).constData())

} // namespace

// Qt Test runs the slots in the order declared here, and a slot ending in _data fills the table
// for the slot of the same name. Each run opens a device of its own, so no option value carries
// over from one row to the next. The slots up to inactiveOptionBecomesActive use described fault
// devices and can check the exact calls made; the rest use the SANE test backend and check results
// only.
class TestDeviceOption : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void typesOfFaultOptions();
    void valueWrites_data();
    void valueWrites();
    void sizeZeroIsNotWritten();
    void buttonPress_data();
    void buttonPress();
    void autoValue_data();
    void autoValue();
    void inexact_data();
    void inexact();
    void writeFailures_data();
    void writeFailures();
    void reloadValue();
    void inactiveOptionBecomesActive();
    void testBackendOptions_data();
    void testBackendOptions();
    void testBackendWrites_data();
    void testBackendWrites();
    void testBackendButtonAndAuto();
};

// The size decides between a single value and a list: "ints" with 12 bytes is an IntList, while
// "count", also of type INT but with no size given, is a plain Int. The lists go through
// COMPARE_VALUE, the scalars through QCOMPARE.
void TestDeviceOption::typesOfFaultOptions()
{
    FaultDevice fault(valueOptions);
    QCOMPARE(fault.status, OpenStatus::Ok);
    QCOMPARE(fault.option("ints")->type(), int(DeviceOption::IntList));
    QCOMPARE(fault.option("ints")->sizeInBytes(), 12);
    COMPARE_VALUE(fault.option("ints")->value(), QVariant::fromValue(IntList { 1, 2, 3 }));
    QCOMPARE(fault.option("fixed")->type(), int(DeviceOption::Fixed));
    // 1.5 is the word 98304.
    QCOMPARE(fault.option("fixed")->value(), QVariant(1.5));
    QCOMPARE(fault.option("fixeds")->type(), int(DeviceOption::FixedList));
    COMPARE_VALUE(fault.option("fixeds")->value(), QVariant::fromValue(DoubleList { 0.5, 0.25 }));
    QCOMPARE(fault.option("text")->type(), int(DeviceOption::String));
    QCOMPARE(fault.option("text")->value(), QVariant(QStringLiteral("abc")));
    QCOMPARE(fault.option("flag")->type(), int(DeviceOption::Bool));
    QCOMPARE(fault.option("count")->type(), int(DeviceOption::Int));
    QCOMPARE(fault.option("go")->type(), int(DeviceOption::Button));
    QCOMPARE(fault.option("go")->sizeInBytes(), 0);
    // A button has no storage, so its value is an invalid QVariant and not false or 0.
    QVERIFY(!fault.option("go")->value().isValid());
}

// Each row is one setValue() on a fresh device made from valueOptions. For a refused row, "after"
// is therefore the value given there, such as 1.5 for "fixed".
void TestDeviceOption::valueWrites_data()
{
    QTest::addColumn<QByteArray>("option");
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QVariant>("after"); // the value read back, or the old one when refused

    const QVariant ints123 = QVariant::fromValue(IntList { 1, 2, 3 });
    QTest::newRow("int array of 3") << QByteArray("ints") << QVariant::fromValue(IntList { 4, 5, 6 }) << true
                                    << QVariant::fromValue(IntList { 4, 5, 6 });
    // A list must have exactly as many elements as the option has words. Two or four values for
    // the three words of "ints" are refused, neither padded nor cut.
    QTest::newRow("int array of 2") << QByteArray("ints") << QVariant::fromValue(IntList { 1, 2 }) << false
                                    << ints123;
    QTest::newRow("int array of 4") << QByteArray("ints") << QVariant::fromValue(IntList { 1, 2, 3, 4 })
                                    << false << ints123;
    // List text is separated by a semicolon and a space. The next row has the same numbers without
    // the spaces and is refused.
    QTest::newRow("int array as text") << QByteArray("ints") << QVariant(QStringLiteral("7; 8; 9")) << true
                                       << QVariant::fromValue(IntList { 7, 8, 9 });
    QTest::newRow("int array text without spaces")
        << QByteArray("ints") << QVariant(QStringLiteral("7;8;9")) << false << ints123;
    QTest::newRow("int array text too short")
        << QByteArray("ints") << QVariant(QStringLiteral("1; 2")) << false << ints123;
    // A single number is not spread over the elements of a list option.
    QTest::newRow("int array from one int") << QByteArray("ints") << QVariant(5) << false << ints123;

    QTest::newRow("fixed 2.5") << QByteArray("fixed") << QVariant(2.5) << true << QVariant(2.5);
    // A fixed value is stored as a count of 1/65536, and the fraction left over is cut off.
    // 1.00001 * 65536 is about 65536.66 and becomes 65536, which reads back as 1.0; rounding to
    // the nearest word would give 65537.
    QTest::newRow("fixed truncates up") << QByteArray("fixed") << QVariant(1.00001) << true << QVariant(1.0);
    // The negative rows tell cutting off from rounding down: -0.00001 * 65536 is about -0.66 and
    // becomes 0, where rounding down would give -1. In the same way -1.00001 becomes -65536 and
    // not -65537.
    QTest::newRow("fixed -0.00001 is 0")
        << QByteArray("fixed") << QVariant(-0.00001) << true << QVariant(0.0);
    QTest::newRow("fixed truncates toward zero")
        << QByteArray("fixed") << QVariant(-1.00001) << true << QVariant(-1.0);
    // SANE_Fixed holds -32768 up to just below 32768; anything beyond has no word.
    QTest::newRow("fixed largest") << QByteArray("fixed") << QVariant(32767.5) << true << QVariant(32767.5);
    QTest::newRow("fixed smallest") << QByteArray("fixed") << QVariant(-32768.0) << true
                                    << QVariant(-32768.0);
    // 32768 * 65536 is 2147483648, one more than a signed 32-bit word can hold. The largest row
    // above, 32767.5, gives 2147450880 and still fits.
    QTest::newRow("fixed 32768 refused")
        << QByteArray("fixed") << QVariant(32768.0) << false << QVariant(1.5);
    QTest::newRow("fixed -40000 refused")
        << QByteArray("fixed") << QVariant(-40000.0) << false << QVariant(1.5);
    QTest::newRow("fixed 1e12 refused") << QByteArray("fixed") << QVariant(1e12) << false << QVariant(1.5);
    // NaN needs its own row because it compares false with both limits: a check that only asks
    // whether the value is too small or too large would let it through.
    QTest::newRow("fixed NaN refused")
        << QByteArray("fixed") << QVariant(std::numeric_limits<double>::quiet_NaN()) << false
        << QVariant(1.5);
    QTest::newRow("fixed infinity refused")
        << QByteArray("fixed") << QVariant(std::numeric_limits<double>::infinity()) << false << QVariant(1.5);
    // One bad element refuses the whole list. The valid 1.0 before it is not stored either, and
    // both old elements stay.
    QTest::newRow("fixed array element out of range")
        << QByteArray("fixeds") << QVariant::fromValue(DoubleList { 1.0, 1e9 }) << false
        << QVariant::fromValue(DoubleList { 0.5, 0.25 });
    QTest::newRow("fixed from text") << QByteArray("fixed") << QVariant(QStringLiteral("0.75")) << true
                                     << QVariant(0.75);
    QTest::newRow("fixed from bad text")
        << QByteArray("fixed") << QVariant(QStringLiteral("abc")) << false << QVariant(1.5);
    QTest::newRow("fixed array as text") << QByteArray("fixeds") << QVariant(QStringLiteral("0.75; 2.25"))
                                         << true << QVariant::fromValue(DoubleList { 0.75, 2.25 });
    QTest::newRow("fixed array too short") << QByteArray("fixeds") << QVariant::fromValue(DoubleList { 1.5 })
                                           << false << QVariant::fromValue(DoubleList { 0.5, 0.25 });

    const QVariant abc(QStringLiteral("abc"));
    // The size of 8 bytes includes the closing NUL, so seven bytes are the longest text that fits
    // and the eight of the next row are refused.
    QTest::newRow("string of 7 bytes") << QByteArray("text") << QVariant(QStringLiteral("1234567")) << true
                                       << QVariant(QStringLiteral("1234567"));
    QTest::newRow("string of 8 bytes")
        << QByteArray("text") << QVariant(QStringLiteral("12345678")) << false << abc;
    QTest::newRow("empty string") << QByteArray("text") << QVariant(QString()) << true << QVariant(QString());
    // The limit counts encoded bytes, not characters. Three umlauts of two bytes each and a digit
    // make 3 * 2 + 1 = 7 bytes, which fit. In the next row four two-byte characters make 8 and
    // leave no room for the NUL.
    QTest::newRow("string of 4 characters, 7 bytes")
        << QByteArray("text") << QVariant(QStringLiteral("\u00e4\u00f6\u00fc1")) << true
        << QVariant(QStringLiteral("\u00e4\u00f6\u00fc1"));
    QTest::newRow("string of 4 characters, 8 bytes")
        << QByteArray("text") << QVariant(QStringLiteral("\u00e4\u00f6\u00fc\u00df")) << false << abc;

    QTest::newRow("bool") << QByteArray("flag") << QVariant(true) << true << QVariant(true);
    QTest::newRow("bool from text") << QByteArray("flag") << QVariant(QStringLiteral("true")) << true
                                    << QVariant(true);
    QTest::newRow("int") << QByteArray("count") << QVariant(12) << true << QVariant(12);
    QTest::newRow("int from text") << QByteArray("count") << QVariant(QStringLiteral("-3")) << true
                                   << QVariant(-3);
    QTest::newRow("int from bad text")
        << QByteArray("count") << QVariant(QStringLiteral("x")) << false << QVariant(5);
    // A button is pressed through pressButton(). Giving it a value is refused like any other
    // unsuitable input, and the expected value stays invalid.
    QTest::newRow("value for a button") << QByteArray("go") << QVariant(true) << false << QVariant();
}

// Checks for one write everything a caller can observe: the return value, the inexact flag, the
// value afterwards, the error text, the calls that reached the backend and the signals sent.
void TestDeviceOption::valueWrites()
{
    QFETCH(QByteArray, option);
    QFETCH(QVariant, input);
    QFETCH(bool, accepted);
    QFETCH(QVariant, after);

    FaultDevice fault(valueOptions);
    QCOMPARE(fault.status, OpenStatus::Ok);
    DeviceOption* target = fault.option(option.constData());
    QVERIFY(target);
    const int index = target->index();
    DeviceEvents events(&fault.device);
    // Has to be worked out before the write, while the option still holds its old value. A write
    // that is accepted but leaves the value as it was would be expected to send no signal.
    const bool changes = accepted && !sameValue(target->value(), after);

    // Starts as true so that a setValue() that leaves the flag alone fails the check below, for
    // refused values as well. The flag also stays false in the rows where a fixed value is cut to
    // a whole word: that loss is not reported as inexact.
    bool inexact = true;
    QCOMPARE(target->setValue(input, &inexact), accepted);
    QVERIFY(!inexact);
    COMPARE_VALUE(target->value(), after);
    if (accepted) {
        QVERIFY(target->errorString().isEmpty());
        QCOMPARE(
            fault.writes(index), QStringList { QStringLiteral("control_option %1 SET_VALUE").arg(index) });
    } else {
        QCOMPARE(target->errorString(), invalidValue);
        // A refused value never reaches the device.
        QCOMPARE(fault.writes(index), QStringList());
    }
    // The device's signal comes before the option's own, and both carry the same index. A refused
    // value sends neither.
    const QStringList expected = changes ? QStringList { QStringLiteral("optionValueChanged %1").arg(index),
        QStringLiteral("valueChanged %1").arg(index) }
                                         : QStringList();
    QCOMPARE(events.take(), expected);
}

// An option of no bytes has nowhere to put a value, so both ways of setting it fail without a call
// to the device.
void TestDeviceOption::sizeZeroIsNotWritten()
{
    FaultDevice fault(valueOptions);
    DeviceOption* empty = fault.option("empty");
    QVERIFY(empty);
    QVERIFY(!empty->setValue(true));
    QVERIFY(!empty->setAutoValue());
    QCOMPARE(fault.writes(empty->index()), QStringList());
}

// The reload count includes the load done by open(). So 1 means the press caused no reload, and 2
// means the backend asked for one with its answer and got it.
void TestDeviceOption::buttonPress_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("reloads");
    QTest::newRow("plain") << QByteArray("option go type BUTTON") << true << 1;
    QTest::newRow("asking for a reload")
        << QByteArray("option go type BUTTON ; set_info reload_options") << true << 2;
    // The press does reach the device here and is turned down there, so the call is still
    // recorded, but no signal follows.
    QTest::newRow("refused") << QByteArray("option go type BUTTON ; set_status IO_ERROR") << false << 1;
}

void TestDeviceOption::buttonPress()
{
    QFETCH(QByteArray, description);
    QFETCH(bool, accepted);
    QFETCH(int, reloads);

    // The descriptions in the table have no line end, so it is added here before the second
    // option. The button comes first and thus has index 1, which the checks below rely on.
    FaultDevice fault(description + "\noption other type INT ; value 1\n");
    QCOMPARE(fault.status, OpenStatus::Ok);
    DeviceOption* go = fault.option("go");
    DeviceEvents events(&fault.device);
    QCOMPARE(go->pressButton(), accepted);
    QCOMPARE(fault.writes(1), QStringList { QStringLiteral("control_option 1 SET_VALUE") });
    QCOMPARE(fault.device.optionReloadsCount(), reloads);
    QVERIFY(!go->value().isValid());
    // A pressed button reports a value change although it has no value.
    const QStringList pressed { QStringLiteral("optionValueChanged 1"), QStringLiteral("valueChanged 1") };
    QCOMPARE(events.take(), accepted ? pressed : QStringList());
    QCOMPARE(go->errorString(), accepted ? QString() : setFailed);
}

// The first three rows have the automatic capability and differ in how the option is set and in
// what the backend answers. The last two lack it.
void TestDeviceOption::autoValue_data()
{
    QTest::addColumn<QByteArray>("attributes");
    QTest::addColumn<bool>("throughSetValue");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("call"); // expected control_option call, empty for none
    const QByteArray automatic = " ; cap soft_select soft_detect automatic ; auto_value true";
    QTest::newRow("setAutoValue") << QByteArray(automatic + " ; auto ok") << false << true << QString()
                                  << QStringLiteral("control_option 1 SET_AUTO");
    // Passing an invalid QVariant to setValue() asks for the automatic value, and has to end in
    // the same SET_AUTO call as setAutoValue().
    QTest::newRow("invalid value") << QByteArray(automatic + " ; auto ok") << true << true << QString()
                                   << QStringLiteral("control_option 1 SET_AUTO");
    QTest::newRow("refused by the device") << QByteArray(automatic + " ; auto IO_ERROR") << false << false
                                           << setFailed << QStringLiteral("control_option 1 SET_AUTO");
    // The backend would answer ok here, but the option does not have the automatic capability. The
    // request is refused before it gets that far, which is why no call is expected.
    QTest::newRow("no automatic mode")
        << QByteArray(" ; auto ok") << false << false << invalidValue << QString();
    QTest::newRow("invalid value, no automatic mode")
        << QByteArray(" ; auto ok") << true << false << invalidValue << QString();
}

void TestDeviceOption::autoValue()
{
    QFETCH(QByteArray, attributes);
    QFETCH(bool, throughSetValue);
    QFETCH(bool, accepted);
    QFETCH(QString, error);
    QFETCH(QString, call);

    FaultDevice fault("option lamp type BOOL ; value false" + attributes + "\n");
    QCOMPARE(fault.status, OpenStatus::Ok);
    DeviceOption* lamp = fault.option("lamp");
    const bool ok = throughSetValue ? lamp->setValue(QVariant()) : lamp->setAutoValue();
    QCOMPARE(ok, accepted);
    QCOMPARE(lamp->errorString(), error);
    QCOMPARE(fault.writes(1), call.isEmpty() ? QStringList() : QStringList { call });
    // The lamp starts as false and its automatic value is true, so the value after the call equals
    // accepted: true only if the automatic setting took effect.
    QCOMPARE(lamp->value(), QVariant(accepted));
}

// Every row writes 2.0 to an option that holds 1. With set_store the backend keeps 2.5 in place of
// what was written, and the value read back must be that one and not the one asked for.
void TestDeviceOption::inexact_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("inexact");
    QTest::addColumn<QVariant>("after");
    QTest::newRow("exact") << QByteArray("option b type FIXED ; value 1") << true << false << QVariant(2.0);
    QTest::newRow("inexact") << QByteArray("option b type FIXED ; value 1 ; set_store 2.5 ; set_info inexact")
                             << true << true << QVariant(2.5);
    QTest::newRow("inexact with reload")
        << QByteArray("option b type FIXED ; value 1 ; set_store 2.5 ; set_info inexact reload_options")
        << true << true << QVariant(2.5);
    // The backend reports inexact, but the reload it asks for fails after the write. The whole
    // setValue() then counts as failed: it returns false, the flag comes back false and the option
    // is left without a value.
    QTest::newRow("inexact, reload fails")
        << QByteArray("option b type FIXED ; value 1 ; set_store 2.5 ; set_info inexact reload_options\n"
                      "option c type INT ; null_from 2")
        << false << false << QVariant();
}

void TestDeviceOption::inexact()
{
    QFETCH(QByteArray, description);
    QFETCH(bool, accepted);
    QFETCH(bool, inexact);
    QFETCH(QVariant, after);

    FaultDevice fault(description);
    QCOMPARE(fault.status, OpenStatus::Ok);
    // Starts as the opposite of what is expected, so a flag that is never written fails in every
    // row.
    bool reported = !inexact;
    QCOMPARE(fault.option("b")->setValue(2.0, &reported), accepted);
    QCOMPARE(reported, inexact);
    QCOMPARE(fault.device.optionAt(1)->value(), after);
    // The pointer may be null.
    QCOMPARE(fault.device.optionAt(1)->setValue(2.0, nullptr), accepted);
}

// In all four rows the value itself is fine for an INT option and the failure comes from the
// device or from the state of the option.
void TestDeviceOption::writeFailures_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<QVariant>("input");
    QTest::newRow("device refuses") << QByteArray("option a type INT ; value 1 ; set_status IO_ERROR")
                                    << QVariant(2);
    QTest::newRow("device busy") << QByteArray("option a type INT ; value 1 ; set_status DEVICE_BUSY")
                                 << QVariant(2);
    // An inactive option, or in the next row one that cannot be set, is not refused in advance.
    // The call is made, fails at the device, and leaves the error text of a failed call and not
    // the one of an invalid value.
    QTest::newRow("inactive option") << QByteArray(
        "option a type INT ; value 1 ; cap soft_select soft_detect inactive")
                                     << QVariant(2);
    QTest::newRow("not settable") << QByteArray("option a type INT ; value 1 ; cap soft_detect")
                                  << QVariant(2);
}

// A failed write must leave no trace but the error text: the old value stays, the caller's flag is
// cleared, no signal is sent and no reload is done, so the count remains at the 1 from open().
void TestDeviceOption::writeFailures()
{
    QFETCH(QByteArray, description);
    QFETCH(QVariant, input);

    FaultDevice fault(description);
    QCOMPARE(fault.status, OpenStatus::Ok);
    DeviceOption* a = fault.device.optionAt(1);
    const QVariant before = a->value();
    DeviceEvents events(&fault.device);
    bool inexact = true;
    QVERIFY(!a->setValue(input, &inexact));
    QVERIFY(!inexact);
    QCOMPARE(a->errorString(), setFailed);
    QCOMPARE(a->value(), before);
    QCOMPARE(fault.writes(1), QStringList { QStringLiteral("control_option 1 SET_VALUE") });
    QCOMPARE(events.take(), QStringList());
    QCOMPARE(fault.device.optionReloadsCount(), 1);

    // The next good operation clears the text.
    QVERIFY(a->reloadValue());
    QVERIFY(a->errorString().isEmpty());
}

void TestDeviceOption::reloadValue()
{
    // Writing "a" silently changes "b": only reloading b's value shows it.
    FaultDevice fault("option a type INT ; value 1 ; on_set 2 value 9\n"
                      "option b type INT ; value 2\n");
    QCOMPARE(fault.status, OpenStatus::Ok);
    DeviceEvents events(&fault.device);
    QVERIFY(fault.option("a")->setValue(5));
    QCOMPARE(events.take(),
        (QStringList { QStringLiteral("optionValueChanged 1"), QStringLiteral("valueChanged 1") }));
    DeviceOption* b = fault.option("b");
    // The write to "a" did not ask for a reload, so "b" still shows the value read when the device
    // was opened, although the backend already holds 9.
    QCOMPARE(b->value(), QVariant(2));

    QVERIFY(b->reloadValue());
    QCOMPARE(b->value(), QVariant(9));
    QCOMPARE(events.take(),
        (QStringList { QStringLiteral("optionValueChanged 2"), QStringLiteral("valueChanged 2") }));
    // A second reload finds 9 again. Signals follow from a changed value, not from the act of
    // reading it.
    QVERIFY(b->reloadValue());
    QCOMPARE(events.take(), QStringList());
}

void TestDeviceOption::inactiveOptionBecomesActive()
{
    // Writing "a" makes the backend activate option 2 and ask for a reload, so the change to "b"
    // arrives within the same setValue() call.
    FaultDevice fault("option a type INT ; value 1 ; set_info reload_options ; on_set 2 active\n"
                      "option b type INT ; value 7 ; cap soft_select soft_detect inactive\n");
    QCOMPARE(fault.status, OpenStatus::Ok);
    DeviceOption* b = fault.option("b");
    QVERIFY(!b->isActive());
    // An inactive option has no value, even though the description gives it 7. The value appears
    // once the option is active.
    QVERIFY(!b->value().isValid());
    QVERIFY(fault.backend.calls(QStringLiteral("control_option 2 GET_VALUE")).isEmpty());

    DeviceEvents events(&fault.device);
    QVERIFY(fault.option("a")->setValue(3));
    // This is the pointer taken before the reload. The test relies on the reload updating the
    // option object in place, so that callers can keep their pointers.
    QVERIFY(b->isActive());
    QCOMPARE(b->value(), QVariant(7));
    // The written option reports first, then the reload reports "b". Going from no value to 7
    // counts as a change of the whole option, so "b" sends changed and no valueChanged. The outer
    // parentheses keep the preprocessor from splitting the list at its commas.
    QCOMPARE(events.take(),
        (QStringList { QStringLiteral("optionValueChanged 1"), QStringLiteral("valueChanged 1"),
            QStringLiteral("optionChanged 2"), QStringLiteral("changed 2") }));
}

void TestDeviceOption::testBackendOptions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("unit");
    // a(ctive) s(ettable) h(ardware-settable) r(ead-only) e(mulated) u (automatic) x (advanced) v (has a
    // value)
    QTest::addColumn<QString>("caps");
    // The count of the option's constraint, not of its values: the two int arrays expect 0 without
    // a constraint and 9 with a word list. A range has a count as well.
    QTest::addColumn<int>("constraintCount");
    QTest::newRow("mode") << "mode" << int(DeviceOption::String) << int(DeviceOption::None) << "asv" << 2;
    QTest::newRow("depth") << "depth" << int(DeviceOption::Int) << int(DeviceOption::None) << "asv" << 3;
    QTest::newRow("resolution") << "resolution" << int(DeviceOption::Fixed) << int(DeviceOption::Dpi) << "asv"
                                << 1200;
    // Settable but not active, and therefore without a value: the "s" stands alone.
    QTest::newRow("inactive bool") << "three-pass" << int(DeviceOption::Bool) << int(DeviceOption::None)
                                   << "s" << 0;
    // Can be changed at the device but not by software, so it has "h" without "s". It is not
    // read-only either; the "r" of the next row belongs to an option that can be set in neither
    // way.
    QTest::newRow("hard select") << "bool-hard-select-soft-detect" << int(DeviceOption::Bool)
                                 << int(DeviceOption::None) << "ahxv" << 0;
    QTest::newRow("read-only") << "bool-soft-detect" << int(DeviceOption::Bool) << int(DeviceOption::None)
                               << "arxv" << 0;
    QTest::newRow("emulated") << "bool-soft-select-soft-detect-emulated" << int(DeviceOption::Bool)
                              << int(DeviceOption::None) << "asexv" << 0;
    QTest::newRow("automatic") << "bool-soft-select-soft-detect-auto" << int(DeviceOption::Bool)
                               << int(DeviceOption::None) << "asuxv" << 0;
    QTest::newRow("int range") << "int-constraint-range" << int(DeviceOption::Int) << int(DeviceOption::Pixel)
                               << "asxv" << 95;
    QTest::newRow("int array") << "int-constraint-array" << int(DeviceOption::IntList)
                               << int(DeviceOption::Millimeter) << "asxv" << 0;
    QTest::newRow("int array word list")
        << "int-constraint-array-constraint-word-list" << int(DeviceOption::IntList)
        << int(DeviceOption::Percent) << "asxv" << 9;
    QTest::newRow("fixed range") << "fixed-constraint-range" << int(DeviceOption::Fixed)
                                 << int(DeviceOption::Microsecond) << "asxv" << 16406;
    QTest::newRow("fixed word list") << "fixed-constraint-word-list" << int(DeviceOption::Fixed)
                                     << int(DeviceOption::None) << "asxv" << 4;
    QTest::newRow("string list") << "string-constraint-string-list" << int(DeviceOption::String)
                                 << int(DeviceOption::None) << "asv" << 3;
    QTest::newRow("button") << "button" << int(DeviceOption::Button) << int(DeviceOption::None) << "as" << 0;
}

void TestDeviceOption::testBackendOptions()
{
    QFETCH(QString, name);
    QFETCH(int, type);
    QFETCH(int, unit);
    QFETCH(QString, caps);
    QFETCH(int, constraintCount);

    Device device(testDevice);
    QCOMPARE(device.open(), OpenStatus::Ok);
    DeviceOption* mode = findOption(&device, QStringLiteral("mode"));
    // Whether three-pass is active depends on the scan mode, so the mode is fixed before any flag
    // is read. The expected capabilities hold for Gray.
    QVERIFY(mode->setValue(QStringLiteral("Gray")));
    const DeviceOption* option = findOption(&device, name);
    QVERIFY(option);
    QCOMPARE(option->type(), type);
    QCOMPARE(option->unit(), unit);
    // Each letter is checked both ways: a flag whose letter is missing from caps has to be false.
    // A new row must therefore list every capability the option has.
    QCOMPARE(option->isActive(), caps.contains(QLatin1Char('a')));
    QCOMPARE(option->isSettable(), caps.contains(QLatin1Char('s')));
    QCOMPARE(option->isHardwareSettable(), caps.contains(QLatin1Char('h')));
    QCOMPARE(option->isReadOnly(), caps.contains(QLatin1Char('r')));
    QCOMPARE(option->isEmulated(), caps.contains(QLatin1Char('e')));
    QCOMPARE(option->hasAutoValueMode(), caps.contains(QLatin1Char('u')));
    QCOMPARE(option->isAdvanced(), caps.contains(QLatin1Char('x')));
    QCOMPARE(option->constraint().count(), constraintCount);
    QVERIFY(!option->title().isEmpty());
    QVERIFY(!option->description().isEmpty());
    QCOMPARE(option->value().isValid(), caps.contains(QLatin1Char('v')));
}

void TestDeviceOption::testBackendWrites_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<QVariant>("after");
    // The resolution is a fixed option, so the int 300 has to come back as the double 300.0.
    // COMPARE_VALUE compares the types too and would not accept an int here.
    QTest::newRow("resolution") << "resolution" << QVariant(300) << QVariant(300.0);
    QTest::newRow("resolution from text")
        << "resolution" << QVariant(QStringLiteral("150")) << QVariant(150.0);
    QTest::newRow("mode") << "mode" << QVariant(QStringLiteral("Color")) << QVariant(QStringLiteral("Color"));
    QTest::newRow("int array as text")
        << "int-constraint-array" << QVariant(QStringLiteral("1; 2; 3; 4; 5; 6"))
        << QVariant::fromValue(IntList { 1, 2, 3, 4, 5, 6 });
    QTest::newRow("fixed") << "fixed" << QVariant(-2.5) << QVariant(-2.5);
    QTest::newRow("string") << "string" << QVariant(QStringLiteral("text"))
                            << QVariant(QStringLiteral("text"));
    QTest::newRow("bool") << "bool-soft-select-soft-detect" << QVariant(true) << QVariant(true);
}

// The value is compared twice, straight after the write and again after a reload, through the same
// option pointer.
void TestDeviceOption::testBackendWrites()
{
    QFETCH(QString, name);
    QFETCH(QVariant, input);
    QFETCH(QVariant, after);

    Device device(testDevice);
    QCOMPARE(device.open(), OpenStatus::Ok);
    DeviceOption* option = findOption(&device, name);
    QVERIFY(option);
    QVERIFY2(option->setValue(input), qPrintable(option->errorString()));
    COMPARE_VALUE(option->value(), after);

    // The value survives a full reload, so it is what the backend holds.
    QVERIFY(device.reloadOptions());
    COMPARE_VALUE(option->value(), after);
}

void TestDeviceOption::testBackendButtonAndAuto()
{
    Device device(testDevice);
    QCOMPARE(device.open(), OpenStatus::Ok);
    DeviceEvents events(&device);
    DeviceOption* button = findOption(&device, QStringLiteral("button"));
    QVERIFY(button->pressButton());
    QCOMPARE(events.take(),
        (QStringList { QStringLiteral("optionValueChanged %1").arg(button->index()),
            QStringLiteral("valueChanged %1").arg(button->index()) }));

    DeviceOption* automatic = findOption(&device, QStringLiteral("bool-soft-select-soft-detect-auto"));
    QVERIFY2(automatic->setAutoValue(), qPrintable(automatic->errorString()));
    DeviceOption* plain = findOption(&device, QStringLiteral("int"));
    // The "int" option has no automatic mode, so the request is refused with the text for invalid
    // input, as in the autoValue rows.
    QVERIFY(!plain->setAutoValue());
    QCOMPARE(plain->errorString(), invalidValue);

    // Starts as false because true is expected here: the flag must really be set by the write,
    // which succeeds all the same.
    bool inexact = false;
    DeviceOption* rounding = findOption(&device, QStringLiteral("int-inexact"));
    QVERIFY(rounding->setValue(43, &inexact));
    QVERIFY(inexact);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDeviceOption)
#include "tst_deviceoption.moc"
