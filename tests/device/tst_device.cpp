// SPDX-License-Identifier: LGPL-2.1-or-later
#include "deviceevents.h"
#include "faultbackend.h"
#include <VelorScan/device.h>

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace VelorScan;
using TestSupport::DeviceEvents;
using TestSupport::FaultBackend;
using TestSupport::findOption;

// Tests a device's life cycle and its option list: opening, closing, renaming, lookup, reloading,
// and the signals sent on the way. Some tests use SANE's own test backend; others use a fault
// backend whose text description sets the options and the errors, and whose call log shows what
// reached SANE. An event recorder collects the device's signals as texts such as "optionChanged
// 2", and take() hands them over and starts afresh. Since the order of signals is part of what is
// checked, a recorder is attached just before the step of interest. The metatype declaration lets
// open results be used in data tables.
Q_DECLARE_METATYPE(VelorScan::OpenStatus)

namespace {

// Names a device of SANE's test backend; tests that need particular options or errors take their
// name from a FaultBackend instead.
const QString testDevice = QStringLiteral("test:0");

// Four integer options after option 0; tests give the third one (gamma) other attributes.
QByteArray fourOptions(const QByteArray& gamma = "type INT ; value 3")
{
    // Option 0, the option count, comes before these, so gamma has index 3, delta index 4, and the
    // device reports 5 options. Delta follows gamma to show whether loading went on after it.
    return "option alpha type INT ; value 1\n"
           "option beta type INT ; value 2\n"
           "option gamma "
        + gamma
        + "\n"
          "option delta type INT ; value 4\n";
}

} // namespace

// Each test builds its own Device, and its own FaultBackend where it needs one, so call logs and
// reload counts start anew. Values in SANE's test backend, however, outlast a Device within the
// process.
class TestDevice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void openAndClose();
    void openWhileOpenClosesFirst();
    void aboutToCloseWhileOptionsValid();
    void openFailures_data();
    void openFailures();
    void openAcceptsUnusualDescriptors_data();
    void openAcceptsUnusualDescriptors();
    void openWithTwoOrThreeStrings();
    void setNameWhileOpen();
    void optionAtBounds();
    void optionByName_data();
    void optionByName();
    void openEmptyName();
    void reloadOnClosedDevice();
    void reloadWithoutChanges();
    void reloadFailureResetsOptions_data();
    void reloadFailureResetsOptions();
    void reloadAfterFailureRecovers();
    void writeAskingForReloadNotifies();
    void reloadOrderOnTestBackend();
    void movedDescriptorIsAccepted();
    void closedByObserver_data();
    void closedByObserver();
};

void TestDevice::openAndClose()
{
    Device device(testDevice);
    QCOMPARE(device.name(), testDevice);
    QVERIFY(!device.isOpen());
    QCOMPARE(device.optionCount(), 0);

    QCOMPARE(device.open(), OpenStatus::Ok);
    QVERIFY(device.isOpen());
    QVERIFY(device.errorString().isEmpty());
    QVERIFY(device.areOptionsValid());
    // The load done by open() counts as the first reload; close() sets the count back to 0.
    QCOMPARE(device.optionReloadsCount(), 1);
    QVERIFY(device.optionCount() > 1);
    // Option 0 holds the option count.
    QCOMPARE(device.optionAt(0)->value().toInt(), device.optionCount());
    QVERIFY(findOption(&device, QStringLiteral("mode")));

    // Attached after open(), so the list taken below holds what close() sends and nothing earlier.
    DeviceEvents events(&device);
    device.close();
    QCOMPARE(events.take(), QStringList { QStringLiteral("aboutToClose") });
    QVERIFY(!device.isOpen());
    QCOMPARE(device.optionCount(), 0);
    QVERIFY(!device.areOptionsValid());
    QCOMPARE(device.optionReloadsCount(), 0);
    QVERIFY(!device.optionAt(0));

    // Closing a closed device must do nothing, and above all must not announce aboutToClose a
    // second time.
    device.close();
    QVERIFY(events.take().isEmpty());
}

void TestDevice::openWhileOpenClosesFirst()
{
    FaultBackend backend(fourOptions());
    Device device(backend.deviceName());
    QCOMPARE(device.open(), OpenStatus::Ok);
    // Brings the count to 2, so that the 1 expected after reopening proves it was reset and not
    // merely left alone.
    QVERIFY(device.reloadOptions());
    QCOMPARE(device.optionReloadsCount(), 2);
    // Drops the calls of the first open, so the positions compared below belong to the second one
    // alone.
    backend.clearCalls();
    DeviceEvents events(&device);

    QCOMPARE(device.open(), OpenStatus::Ok);
    QCOMPARE(events.take(), QStringList { QStringLiteral("aboutToClose") });
    QVERIFY(device.isOpen());
    QCOMPARE(device.optionReloadsCount(), 1);
    QCOMPARE(device.optionCount(), 5);
    const QStringList calls = backend.calls();
    // indexOf gives -1 for a missing entry, which would pass as "earlier" in the next check; this
    // line rules that out.
    QVERIFY(calls.indexOf(QStringLiteral("close")) >= 0);
    QVERIFY(calls.indexOf(QStringLiteral("close")) < calls.indexOf(QStringLiteral("open fault")));

    // open(name) on an open device: closed, renamed, opened.
    QCOMPARE(device.open(testDevice), OpenStatus::Ok);
    QCOMPARE(events.take(), QStringList { QStringLiteral("aboutToClose") });
    QCOMPARE(device.name(), testDevice);
    QVERIFY(findOption(&device, QStringLiteral("mode")));
}

void TestDevice::aboutToCloseWhileOptionsValid()
{
    Device device(testDevice);
    QCOMPARE(device.open(), OpenStatus::Ok);
    const int count = device.optionCount();
    // The starting values are ones the observer could not record from an open device, so an
    // aboutToClose that is never sent makes the checks fail.
    bool seenOpen = false;
    int seenCount = -1;
    QString seenMode;
    // Runs inside close(), as sender and receiver live in one thread. The option found is used
    // without a null check, so the list must still be complete when the signal goes out.
    connect(&device, &Device::aboutToClose, this, [&] {
        seenOpen = device.isOpen();
        seenCount = device.optionCount();
        seenMode = findOption(&device, QStringLiteral("mode"))->value().toString();
    });
    device.close();
    QVERIFY(seenOpen);
    QCOMPARE(seenCount, count);
    QVERIFY(!seenMode.isEmpty());
}

// Each row is a description that open() must refuse, with the exact status and error text. The
// rows go from option 0, through sane_open itself, to the descriptor and value of option 3.
void TestDevice::openFailures_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<OpenStatus>("status");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("closed"); // sane_open succeeded, so sane_close must follow

    // Option 0 must be an active, readable, single integer above zero; each row with this text
    // breaks one of those conditions. Size 12, for instance, makes it an array of three words.
    const QString noCount = QStringLiteral("Failed to determine number of device options");
    QTest::newRow("option 0 null") << "option0\n null_from 1\n" + fourOptions() << OpenStatus::Failed
                                   << noCount << true;
    QTest::newRow("option 0 inactive")
        << "option0\n cap soft_detect inactive\n" + fourOptions() << OpenStatus::Failed << noCount << true;
    QTest::newRow("option 0 not readable")
        << "option0\n cap soft_select\n" + fourOptions() << OpenStatus::Failed << noCount << true;
    QTest::newRow("option 0 fixed") << "option0\n type FIXED\n" + fourOptions() << OpenStatus::Failed
                                    << noCount << true;
    QTest::newRow("option 0 array") << "option0\n size 12\n" + fourOptions() << OpenStatus::Failed << noCount
                                    << true;
    QTest::newRow("option 0 unreadable value")
        << "option0\n get_status IO_ERROR\n" + fourOptions() << OpenStatus::Failed << noCount << true;
    QTest::newRow("option 0 value 0")
        << "option0\n value 0\n" + fourOptions() << OpenStatus::Failed << noCount << true;
    QTest::newRow("option 0 value -1")
        << "option0\n value -1\n" + fourOptions() << OpenStatus::Failed << noCount << true;
    // Counts no device can have are refused before anything is allocated for them.
    const QString tooMany = QStringLiteral("The device reports more than 10000 options, which no device has");
    QTest::newRow("option count 0x7fffffff")
        << "option0\n value 2147483647\n" + fourOptions() << OpenStatus::Failed << tooMany << true;
    // The smallest count refused: 10001 is one above the 10000 named in the message.
    QTest::newRow("option count 10001")
        << "option0\n value 10001\n" + fourOptions() << OpenStatus::Failed << tooMany << true;

    // No handle exists when sane_open fails, so no sane_close may follow. Denied access has a
    // status of its own, while busy and I/O errors are reported as Failed.
    QTest::newRow("sane_open access denied")
        << "open_status ACCESS_DENIED\n" + fourOptions() << OpenStatus::AccessDenied
        << QStringLiteral("Call 'sane_open' failed with status 'Access to resource has been denied'")
        << false;
    // The words "asked once" depend on the retry limit of 0 that the test sets; another limit
    // would not fit this text.
    QTest::newRow("sane_open busy") << "open_status DEVICE_BUSY\n" + fourOptions() << OpenStatus::Failed
                                    << QStringLiteral("The scanner is busy: another program or user is using it (asked once)")
                                    << false;
    QTest::newRow("sane_open I/O error")
        << "open_status IO_ERROR\n" + fourOptions() << OpenStatus::Failed
        << QStringLiteral("Call 'sane_open' failed with status 'Error during device I/O'") << false;

    // The number in the text is the option's index, with option 0 counted, so gamma is #3.
    const QString badDescriptor
        = QStringLiteral("Error occurred while reloading option #3: 'Invalid option descriptor'");
    QTest::newRow("descriptor null") << fourOptions("type INT ; value 3 ; null_from 1") << OpenStatus::Failed
                                     << badDescriptor << true;
    QTest::newRow("invalid type") << fourOptions("type 99") << OpenStatus::Failed << badDescriptor << true;
    QTest::newRow("invalid unit") << fourOptions("type INT ; value 3 ; unit 42") << OpenStatus::Failed
                                  << badDescriptor << true;
    QTest::newRow("int of size 0") << fourOptions("type INT ; value 3 ; size 0") << OpenStatus::Failed
                                   << badDescriptor << true;
    // Integers are stored in 4-byte words, so 6 bytes would be one and a half of them.
    QTest::newRow("int of size 6") << fourOptions("type INT ; value 3 ; size 6") << OpenStatus::Failed
                                   << badDescriptor << true;
    // Eight bytes are whole words, yet refused: a bool is a single value and has no array form.
    QTest::newRow("bool of size 8") << fourOptions("type BOOL ; size 8") << OpenStatus::Failed
                                    << badDescriptor << true;
    QTest::newRow("string of size 0")
        << fourOptions("type STRING ; size 0") << OpenStatus::Failed << badDescriptor << true;
    QTest::newRow("invalid constraint type") << fourOptions("type INT ; value 3 ; constraint raw 7")
                                             << OpenStatus::Failed << badDescriptor << true;
    // The descriptor announces a range but its pointer is null, so following it would crash; it
    // has to be checked before use. The same goes for the two list rows below.
    QTest::newRow("range without pointer") << fourOptions("type INT ; value 3 ; constraint null_range")
                                           << OpenStatus::Failed << badDescriptor << true;
    QTest::newRow("word list without pointer") << fourOptions("type INT ; value 3 ; constraint null_words")
                                               << OpenStatus::Failed << badDescriptor << true;
    QTest::newRow("string list without pointer") << fourOptions("type STRING ; constraint null_strings")
                                                 << OpenStatus::Failed << badDescriptor << true;
    const auto tooLarge = [](const char* size) {
        return QStringLiteral(
            "Error occurred while reloading option #3: 'Invalid option descriptor: a size of "
            "%1 bytes, larger than any option has'")
            .arg(QLatin1String(size));
    };
    QTest::newRow("string of 2 GiB") << fourOptions("type STRING ; claim_size 2147483647")
                                     << OpenStatus::Failed << tooLarge("2147483647") << true;
    // 2147483644 is the largest multiple of 4 in a signed 32-bit integer, so the whole-word rule
    // is met and the size limit alone can refuse it.
    QTest::newRow("int array of 2 GiB") << fourOptions("type INT ; claim_size 2147483644")
                                        << OpenStatus::Failed << tooLarge("2147483644") << true;
    // 16777220 is 16 MiB plus one 4-byte word: 16777216 + 4.
    QTest::newRow("fixed array just too large") << fourOptions("type FIXED ; claim_size 16777220")
                                                << OpenStatus::Failed << tooLarge("16777220") << true;
    // The descriptor is good here and reading the value fails, which has its own text. For an
    // option that is active and readable, that is enough to fail the whole open.
    QTest::newRow("value unreadable")
        << fourOptions("type INT ; value 3 ; get_status IO_ERROR") << OpenStatus::Failed
        << QStringLiteral("Error occurred while reloading option #3: 'Failed to get option value'") << true;
}

void TestDevice::openFailures()
{
    QFETCH(QByteArray, description);
    QFETCH(OpenStatus, status);
    QFETCH(QString, error);
    QFETCH(bool, closed);

    FaultBackend backend(description);
    Device device(backend.deviceName());
    // Asked once: the retries of a busy device have a test of their own.
    device.setBusyRetryLimit(0);
    // Attached before open(), unlike in most tests here, so that any signal sent during the failed
    // attempt would be caught.
    DeviceEvents events(&device);
    QCOMPARE(device.open(), status);
    QCOMPARE(device.errorString(), error);
    QVERIFY(!device.isOpen());
    QCOMPARE(device.optionCount(), 0);
    QVERIFY(!device.areOptionsValid());
    QCOMPARE(backend.count(QStringLiteral("open fault")), 1);
    // Each successful sane_open needs exactly one sane_close, even when open() fails later on; a
    // missing one would leave the scanner held.
    QCOMPARE(backend.count(QStringLiteral("close")), closed ? 1 : 0);
    // A failed open never looked open to observers.
    QVERIFY(events.take().isEmpty());
    // The options after a failing one are not loaded.
    QVERIFY(backend.calls(QStringLiteral("get_option_descriptor 4")).isEmpty());
}

// The counterpart of the refused descriptors: odd ones that real use must tolerate. An invalid
// QVariant in the last column means that the option has no value.
void TestDevice::openAcceptsUnusualDescriptors_data()
{
    QTest::addColumn<QByteArray>("gamma");
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("value");
    // This backend copies size bytes, none here: the value read is the zeroed word.
    QTest::newRow("bool of size 0") << QByteArray("type BOOL ; size 0 ; value true")
                                    << int(DeviceOption::Bool) << QVariant(false);
    // A button carries no value, so its size is ignored: 7 would be refused for an integer.
    QTest::newRow("button of any size")
        << QByteArray("type BUTTON ; size 7") << int(DeviceOption::Button) << QVariant();
    QTest::newRow("group") << QByteArray("type GROUP ; title Geometry ; desc null")
                           << int(DeviceOption::Group) << QVariant();
    // An inactive option is not read at all.
    QTest::newRow("inactive with unreadable value")
        << QByteArray("type INT ; value 3 ; cap soft_select soft_detect inactive ; get_status IO_ERROR")
        << int(DeviceOption::Int) << QVariant();
    // Without soft_detect the value cannot be read by software, so it must not be asked for, and
    // the error waiting there never shows.
    QTest::newRow("not soft-detectable with unreadable value")
        << QByteArray("type INT ; value 3 ; cap soft_select ; get_status IO_ERROR") << int(DeviceOption::Int)
        << QVariant();
    QTest::newRow("null texts") << QByteArray("type INT ; value 3 ; title null ; desc null")
                                << int(DeviceOption::Int) << QVariant(3);
}

void TestDevice::openAcceptsUnusualDescriptors()
{
    QFETCH(QByteArray, gamma);
    QFETCH(int, type);
    QFETCH(QVariant, value);

    FaultBackend backend(fourOptions(gamma));
    Device device(backend.deviceName());
    QCOMPARE(device.open(), OpenStatus::Ok);
    const DeviceOption* option = device.optionAt(3);
    QVERIFY(option);
    QCOMPARE(option->type(), type);
    QCOMPARE(option->value(), value);
    QCOMPARE(option->value().isValid(), value.isValid());
    // Having no value must come from not asking: a read that was tried and failed would show in
    // the backend's log.
    if (!value.isValid())
        QVERIFY(backend.calls(QStringLiteral("control_option 3 GET_VALUE")).isEmpty());
    // Delta's value proves that loading went on past the odd option.
    QCOMPARE(device.optionAt(4)->value(), QVariant(4));
}

// With more than one string, open() always fails in these calls, but still closes an open device
// and takes the first string as the name. It leaves the error text empty, so callers have to go by
// the status.
void TestDevice::openWithTwoOrThreeStrings()
{
    FaultBackend backend(fourOptions());
    Device device(backend.deviceName());
    QCOMPARE(device.open(), OpenStatus::Ok);
    DeviceEvents events(&device);
    backend.clearCalls();

    QCOMPARE(device.open(backend.deviceName(), QStringLiteral("b")), OpenStatus::Failed);
    QCOMPARE(events.take(), QStringList { QStringLiteral("aboutToClose") });
    QVERIFY(!device.isOpen());
    QVERIFY(device.errorString().isEmpty());
    QCOMPARE(device.name(), backend.deviceName());

    // The device is already closed, so the name changes to the first string and, unlike in the
    // call before, no aboutToClose is sent.
    QCOMPARE(device.open(testDevice, QStringLiteral("b"), QStringLiteral("c")), OpenStatus::Failed);
    QVERIFY(!device.isOpen());
    QCOMPARE(device.name(), testDevice);
    QVERIFY(events.take().isEmpty());
    // Nothing was opened by either call.
    QCOMPARE(backend.calls(QStringLiteral("open")), QStringList());
}

void TestDevice::setNameWhileOpen()
{
    Device device(testDevice);
    QCOMPARE(device.open(), OpenStatus::Ok);
    // Must come before the call that warns. It also demands the warning: the test fails if the
    // message never appears.
    QTest::ignoreMessage(QtWarningMsg, "failed to set device name because device is open");
    device.setName(QStringLiteral("test:1"));
    QCOMPARE(device.name(), testDevice);
    QVERIFY(device.isOpen());

    device.close();
    // The same call works once the device is closed, and the open below uses the new name.
    device.setName(QStringLiteral("test:1"));
    QCOMPARE(device.name(), QStringLiteral("test:1"));
    QCOMPARE(device.open(), OpenStatus::Ok);
}

void TestDevice::optionAtBounds()
{
    Device device(testDevice);
    QCOMPARE(device.open(), OpenStatus::Ok);
    // Reaching the device through a const reference picks the const overloads, which have to give
    // the same answers.
    const Device& constDevice = device;
    QVERIFY(!device.optionAt(-1));
    // The count itself is the first index out of range; it must give null, as must -1.
    QVERIFY(!device.optionAt(device.optionCount()));
    QVERIFY(!constDevice.optionAt(-1));
    QVERIFY(!constDevice.optionAt(device.optionCount()));
    for (int i = 0; i < device.optionCount(); ++i) {
        QCOMPARE(device.optionAt(i)->index(), i);
        QCOMPARE(device.optionAt(i)->device(), &device);
    }
    QCOMPARE(constDevice.optionAt(device.optionCount() - 1), device.optionAt(device.optionCount() - 1));
}

void TestDevice::optionByName_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("index"); // -1: none

    // These options have no description and are found all the same: lacking one matters only when
    // two options share a name.
    QTest::newRow("found") << fourOptions() << QStringLiteral("gamma") << 3;
    QTest::newRow("unknown") << fourOptions() << QStringLiteral("epsilon") << -1;
    QTest::newRow("empty name") << fourOptions() << QString() << -1;
    QTest::newRow("case matters") << fourOptions() << QStringLiteral("Gamma") << -1;
    // Of two options with one name, the first stays unless it lacks a value or a description.
    QTest::newRow("first of two is real") << QByteArray(
        "option dup type INT ; value 1 ; desc first\noption dup type INT ; value 2 ; desc second\n")
                                          << QStringLiteral("dup") << 1;
    QTest::newRow("first of two has no description")
        << QByteArray("option dup type INT ; value 1\noption dup type INT ; value 2 ; desc second\n")
        << QStringLiteral("dup") << 2;
    // A button has no value to offer, so the second option wins although the first one has a
    // description.
    QTest::newRow("first of two has no value")
        << QByteArray("option dup type BUTTON ; desc first\noption dup type INT ; value 2 ; desc second\n")
        << QStringLiteral("dup") << 2;
}

void TestDevice::optionByName()
{
    QFETCH(QByteArray, description);
    QFETCH(QString, name);
    QFETCH(int, index);

    FaultBackend backend(description);
    Device device(backend.deviceName());
    // Before open() the lookup must give null and not fail; the last line of the test asks the
    // same after close().
    QVERIFY(!device.optionByName(name));
    QCOMPARE(device.open(), OpenStatus::Ok);
    DeviceOption* option = device.optionByName(name);
    const Device& constDevice = device;
    // Compared before the early return, so rows that find nothing also check that both overloads
    // give null.
    QCOMPARE(constDevice.optionByName(name), option);
    if (index < 0) {
        QVERIFY(!option);
        return;
    }
    QVERIFY(option);
    QCOMPARE(option->index(), index);
    QCOMPARE(option, device.optionAt(index));
    device.close();
    QVERIFY(!device.optionByName(name));
}

// An empty name reaches sane_open as an empty string, which SANE's dll backend hands to a
// backend of its own choice (here the fault backend, which takes its first device).
void TestDevice::openEmptyName()
{
    FaultBackend backend(fourOptions());
    Device device;
    QCOMPARE(device.open(QString()), OpenStatus::Ok);
    QVERIFY(device.name().isEmpty());
    // The log entry shows the name as SANE received it: empty, not replaced by a default device.
    QCOMPARE(backend.count(QStringLiteral("open \"\"")), 1);
    QCOMPARE(device.optionCount(), 5);
    QVERIFY(device.optionByName(QStringLiteral("gamma")));
}

void TestDevice::reloadOnClosedDevice()
{
    Device device(testDevice);
    DeviceEvents events(&device);
    // With no options to load, a reload succeeds, marks the options valid and counts. So
    // areOptionsValid() does not tell whether a device is open; isOpen() does.
    QVERIFY(device.reloadOptions());
    QVERIFY(device.areOptionsValid());
    QCOMPARE(device.optionReloadsCount(), 1);
    QVERIFY(device.reloadOptions());
    QCOMPARE(device.optionReloadsCount(), 2);
    QVERIFY(events.take().isEmpty());
}

void TestDevice::reloadWithoutChanges()
{
    Device device(testDevice);
    QCOMPARE(device.open(), OpenStatus::Ok);
    DeviceEvents events(&device);
    // Every option is read again, but signals stand for differences, so an unchanged device stays
    // silent.
    QVERIFY(device.reloadOptions());
    QCOMPARE(device.optionReloadsCount(), 2);
    QVERIFY(device.areOptionsValid());
    QCOMPARE(events.take(), QStringList());
}

// The same broken descriptor is met on two paths, a direct reload and a reload that a write sets
// off; both must leave the device in the same state.
void TestDevice::reloadFailureResetsOptions_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<bool>("throughWrite");
    // Call 1 of each option's descriptor is made by open, call 2 by the reload.
    QTest::newRow("descriptor null, reloadOptions") << QByteArray(" null_from 2") << false;
    QTest::newRow("descriptor invalid, reloadOptions") << QByteArray(" invalid_from 2") << false;
    QTest::newRow("descriptor null, write asking for reload") << QByteArray(" null_from 2") << true;
    QTest::newRow("descriptor invalid, write asking for reload") << QByteArray(" invalid_from 2") << true;
}

void TestDevice::reloadFailureResetsOptions()
{
    QFETCH(QByteArray, fault);
    QFETCH(bool, throughWrite);

    // Writing alpha is answered with both reload_options and inexact, so one write starts the
    // failing reload and also sets the flag that the failure must clear.
    FaultBackend backend("option alpha type INT ; value 1 ; set_info reload_options inexact\n"
                         "option beta type INT ; value 2\n"
                         "option gamma type INT ; value 3 ;"
        + fault
        + "\n"
          "option delta type INT ; value 4\n");
    Device device(backend.deviceName());
    QCOMPARE(device.open(), OpenStatus::Ok);
    DeviceEvents events(&device);
    // Removes the descriptor calls made by open(), so the counts below belong to the reload.
    backend.clearCalls();

    // Both start as true, so the checks pass only if the failing call changes them.
    bool ok = true;
    bool inexact = true;
    if (throughWrite)
        ok = device.optionAt(1)->setValue(5, &inexact);
    else
        ok = device.reloadOptions();
    QVERIFY(!ok);
    // The write was answered with inexact, but a failed reload clears it.
    if (throughWrite)
        QVERIFY(!inexact);
    QCOMPARE(device.errorString(),
        QStringLiteral("Error occurred while reloading option #3: 'Invalid option descriptor'"));
    QVERIFY(!device.areOptionsValid());
    // A failed reload does not close the device: it stays open with five options, all emptied.
    // Code that walks the options must look at areOptionsValid(), not just the count.
    QVERIFY(device.isOpen());
    QCOMPARE(device.optionCount(), 5);

    // Options 0 to 2 were reloaded, option 4 was not.
    for (int i = 0; i <= 3; ++i)
        QVERIFY2(backend.count(QStringLiteral("get_option_descriptor %1").arg(i)) >= 1,
            qPrintable(QString::number(i)));
    QCOMPARE(backend.count(QStringLiteral("get_option_descriptor 4")), 0);

    // Each of the five options reports the changed pair in index order, even option 4, which the
    // reload never reached. The failure signal comes last, making 11 events. Lost values send no
    // value signals.
    QStringList expected;
    for (int i = 0; i < 5; ++i)
        expected << QStringLiteral("optionChanged %1").arg(i) << QStringLiteral("changed %1").arg(i);
    expected << QStringLiteral("reloadOptionsFailed");
    QCOMPARE(events.take(), expected);

    // The reset covers options 0 to 2 as well, although they were read without error, so new and
    // old states are never mixed.
    for (int i = 0; i < 5; ++i) {
        const DeviceOption* option = device.optionAt(i);
        QCOMPARE(option->type(), int(DeviceOption::Invalid));
        QVERIFY(option->name().isEmpty());
        QVERIFY(option->title().isEmpty());
        QCOMPARE(option->sizeInBytes(), 0);
        QVERIFY(option->constraint().isEmpty());
        QVERIFY(!option->value().isValid());
    }
    QCOMPARE(device.optionAt(3)->errorString(), QStringLiteral("Invalid option descriptor"));

    // A second failing reload: the options were not valid, so they do not signal again.
    QVERIFY(!device.reloadOptions());
    // Only the failure itself is reported this time: one event, not 11.
    QCOMPARE(events.take(), QStringList { QStringLiteral("reloadOptionsFailed") });
}

void TestDevice::reloadAfterFailureRecovers()
{
    // The third descriptor fails once (the reload after open), then is good again.
    FaultBackend backend(fourOptions("type INT ; value 3 ; null_from 2"));
    Device device(backend.deviceName());
    QCOMPARE(device.open(), OpenStatus::Ok);
    QVERIFY(!device.reloadOptions());
    QVERIFY(!device.areOptionsValid());

    // Rewritten description: the backend reads it at the next open only, so reopen.
    QVERIFY(backend.setDescription(fourOptions()));
    // The device is still open with emptied options, and open() is what brings them back: it
    // closes the old handle and loads everything anew.
    QCOMPARE(device.open(), OpenStatus::Ok);
    QVERIFY(device.areOptionsValid());
    QCOMPARE(device.optionAt(3)->value(), QVariant(3));
}

void TestDevice::writeAskingForReloadNotifies()
{
    // Writing source changes three others: depth goes inactive, pages gets the value 9 and count a
    // new title. Option 5 is left alone and must stay silent, so a signal too many shows up too.
    FaultBackend backend(
        "option source type STRING ; size 16 ; constraint strings Flatbed ADF ; value Flatbed\n"
        "  set_info reload_options\n"
        "  on_set 2 inactive\n"
        "  on_set 3 value 9\n"
        "  on_set 4 title \"Pages to scan\"\n"
        "option depth type INT ; value 8\n"
        "option pages type INT ; value 1\n"
        "option count type INT ; value 1\n"
        "option other type INT ; value 5\n");
    Device device(backend.deviceName());
    QCOMPARE(device.open(), OpenStatus::Ok);
    DeviceEvents events(&device);
    bool inexact = true;
    QVERIFY(device.optionAt(1)->setValue(QStringLiteral("ADF"), &inexact));
    QVERIFY(!inexact);
    // One load by open() and one by the write: a single reload serves all the changes.
    QCOMPARE(device.optionReloadsCount(), 2);
    // Descriptor changes give the changed pair only; value changes the value pair.
    QCOMPARE(events.take(),
        (QStringList { QStringLiteral("optionValueChanged 1"), QStringLiteral("valueChanged 1"),
            QStringLiteral("optionChanged 2"), QStringLiteral("changed 2"),
            QStringLiteral("optionValueChanged 3"), QStringLiteral("valueChanged 3"),
            QStringLiteral("optionChanged 4"), QStringLiteral("changed 4") }));
    QCOMPARE(device.optionAt(1)->value(), QVariant(QStringLiteral("ADF")));
    QVERIFY(!device.optionAt(2)->isActive());
    // Depth held 8 before. Going inactive takes the value away, yet only the changed pair is
    // expected for it, so observers must reread the value on that signal as well.
    QVERIFY(!device.optionAt(2)->value().isValid());
    QCOMPARE(device.optionAt(3)->value(), QVariant(9));
    QCOMPARE(device.optionAt(4)->title(), QStringLiteral("Pages to scan"));
    QCOMPARE(device.optionAt(4)->value(), QVariant(1));
}

void TestDevice::reloadOrderOnTestBackend()
{
    // The test backend refuses writes to options whose descriptors were not fetched again
    // after a write that asked for a reload.
    Device device(testDevice);
    QCOMPARE(device.open(), OpenStatus::Ok);
    // These pointers are fetched once and used across several reloads, so a reload has to update
    // the option objects in place and not replace them.
    DeviceOption* mode = findOption(&device, QStringLiteral("mode"));
    DeviceOption* threePass = findOption(&device, QStringLiteral("three-pass"));
    QVERIFY(mode && threePass);
    // Gray makes three-pass inactive, which gives the switch to Color a change to report.
    QVERIFY(mode->setValue(QStringLiteral("Gray")));
    QVERIFY(!threePass->isActive());

    DeviceEvents events(&device);
    QVERIFY2(mode->setValue(QStringLiteral("Color")), qPrintable(mode->errorString()));
    QVERIFY(threePass->isActive());
    const QStringList seen = events.take();
    QVERIFY(seen.contains(QStringLiteral("optionChanged %1").arg(threePass->index())));
    QVERIFY(seen.contains(QStringLiteral("optionValueChanged %1").arg(mode->index())));
    // Under the rule above, this write succeeds only if the reload after the mode change fetched
    // this descriptor again.
    QVERIFY2(threePass->setValue(true), qPrintable(threePass->errorString()));
    QCOMPARE(threePass->value(), QVariant(true));
    // The test backend keeps values from one open to the next, so both are put back. Three-pass
    // goes first because it is inactive, and so not writable, once the mode is Gray.
    QVERIFY(threePass->setValue(false));
    QVERIFY(mode->setValue(QStringLiteral("Gray")));
    QVERIFY(!threePass->isActive());
}

void TestDevice::movedDescriptorIsAccepted()
{
    FaultBackend backend(fourOptions("type INT ; value 3 ; moving"));
    Device device(backend.deviceName());
    QCOMPARE(device.open(), OpenStatus::Ok);
    DeviceEvents events(&device);
    QVERIFY(device.reloadOptions());
    QVERIFY(device.reloadOptions());
    QVERIFY(device.areOptionsValid());
    // Two reloads with the same content must bring no signals: what counts is what a descriptor
    // says.
    QCOMPARE(events.take(), QStringList());
    QCOMPARE(device.optionAt(3)->name(), QStringLiteral("gamma"));
    // A write and a read back after the reloads show that the option still works and was not just
    // kept by name.
    QVERIFY(device.optionAt(3)->setValue(7));
    QCOMPARE(device.optionAt(3)->value(), QVariant(7));
}

// In each row the observer's close() cuts the list short: the second signal of the pair, such as
// "valueChanged 1", never follows. The result still tells how the operation itself went.
void TestDevice::closedByObserver_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<QString>("action"); // "write" to option 1, "reload value" of option 2, "reload"
    QTest::addColumn<QString>("closeOn");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("write, closed on its value change")
        << QByteArray("option a type INT ; value 1\noption b type INT ; value 2") << "write"
        << "optionValueChanged" << true
        << QStringList { QStringLiteral("optionValueChanged 1"), QStringLiteral("aboutToClose") };
    // The write and its reload are done when the close happens, so the result stays true; signals
    // that were still due, such as "changed 2", are dropped.
    QTest::newRow("write asking for a reload, closed on a changed option")
        << QByteArray("option a type INT ; value 1 ; set_info reload_options ; on_set 2 title Other\n"
                      "option b type INT ; value 2\noption c type INT ; value 3")
        << "write"
        << "optionChanged" << true
        << QStringList { QStringLiteral("optionValueChanged 1"), QStringLiteral("valueChanged 1"),
               QStringLiteral("optionChanged 2"), QStringLiteral("aboutToClose") };
    // The reset starts at option 0, where the observer closes the device. The other options stay
    // silent, but reloadOptionsFailed is still sent because it concerns the device and not a lost
    // option.
    QTest::newRow("write asking for a reload that fails, closed on the reset")
        << QByteArray("option a type INT ; value 1 ; set_info reload_options\n"
                      "option b type INT ; value 2 ; null_from 2\noption c type INT ; value 3")
        << "write"
        << "optionChanged" << false
        << QStringList { QStringLiteral("optionChanged 0"), QStringLiteral("aboutToClose"),
               QStringLiteral("reloadOptionsFailed") };
    QTest::newRow("value reload, closed on its value change")
        << QByteArray("option a type INT ; value 1 ; on_set 2 value 9\noption b type INT ; value 2")
        << "reload value"
        << "optionValueChanged" << true
        << QStringList { QStringLiteral("optionValueChanged 2"), QStringLiteral("aboutToClose") };
    QTest::newRow("failing reload, closed on the reset")
        << QByteArray("option a type INT ; value 1\noption b type INT ; value 2 ; null_from 2") << "reload"
        << "optionChanged" << false
        << QStringList { QStringLiteral("optionChanged 0"), QStringLiteral("aboutToClose"),
               QStringLiteral("reloadOptionsFailed") };
}

// An application may close the device from any option signal: the running operation must
// not touch the options it has just lost, and stops reporting on them.
void TestDevice::closedByObserver()
{
    QFETCH(QByteArray, description);
    QFETCH(QString, action);
    QFETCH(QString, closeOn);
    QFETCH(bool, result);
    QFETCH(QStringList, events);

    FaultBackend backend(description);
    Device device(backend.deviceName());
    QCOMPARE(device.open(), OpenStatus::Ok);
    // Writing option 1 sets option 2 to 9 in the backend without asking for a reload, so the
    // device still holds 2. Done before the recorder is attached, so this write's own signals are
    // not in the list.
    if (action == QLatin1String("reload value")) {
        // Make option 2's value change behind the device's back.
        QVERIFY(device.optionAt(1)->setValue(5));
    }
    // Must be created before the close() connection below: Qt calls slots in the order they were
    // connected, so the signal is noted before the aboutToClose it causes.
    DeviceEvents recorder(&device);
    if (closeOn == QLatin1String("optionValueChanged"))
        connect(&device, &Device::optionValueChanged, &device, &Device::close);
    else
        connect(&device, &Device::optionChanged, &device, &Device::close);

    // Starts as the opposite of the expected result, so the check rests on what the operation
    // returned.
    bool ok = !result;
    if (action == QLatin1String("write"))
        ok = device.optionAt(1)->setValue(7);
    else if (action == QLatin1String("reload value"))
        ok = device.optionAt(2)->reloadValue();
    else
        ok = device.reloadOptions();
    QCOMPARE(ok, result);
    QVERIFY(!device.isOpen());
    QCOMPARE(device.optionCount(), 0);
    QVERIFY(!device.areOptionsValid());
    QCOMPARE(recorder.take(), events);
    // The close came from within a running operation; a second sane_close on the same handle, made
    // as that operation winds up, would be counted here.
    QCOMPARE(backend.count(QStringLiteral("close")), 1);

    // Removes the device's connection to its own close(), so no later option signal can shut it
    // again. Opening once more shows that closing in mid-operation left nothing behind that blocks
    // it.
    disconnect(&device, nullptr, &device, nullptr);
    QCOMPARE(device.open(), OpenStatus::Ok);
}

// Provides a main() with a QCoreApplication and no GUI, so the tests run without a display.
QTEST_GUILESS_MAIN(TestDevice)
#include "tst_device.moc"
