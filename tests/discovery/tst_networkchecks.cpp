// SPDX-License-Identifier: LGPL-2.1-or-later
// Addresses and USB markers in device descriptions, address comparisons and the ping check.
#include <VelorScan/additiondeviceinfo.h>
#include <VelorScan/ipchecker.h>
#include <VelorScan/ipextractor.h>
#include <VelorScan/pingchecker.h>
#include <VelorScan/usbpathchecker.h>

#include "testsupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <functional>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace VelorScan;

namespace {

// What the function writes to standard error.
QByteArray standardErrorOf(const std::function<void()>& function)
{
    QTemporaryFile capture;
    // The returned text matches none of the messages the tests expect, so a capture that cannot
    // start shows up as a failed comparison and not as silence. The function is not run in that
    // case.
    if (!capture.open())
        return "cannot capture";
    // Text still buffered from before the call has to leave now; after the dup2 it would land in
    // the capture file and be taken for output of the function.
    fflush(stderr);
    // The swap is done on the descriptor, so everything written to descriptor 2 is caught,
    // whichever stream or child process writes it. The duplicate keeps the old target for the way
    // back.
    const int saved = dup(STDERR_FILENO);
    dup2(capture.handle(), STDERR_FILENO);
    function();
    // Flushed while descriptor 2 still points at the file; after the next dup2 the rest would go
    // to the real standard error and be missing from the result.
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // Descriptor 2 shared its file offset with the capture handle, so writing moved the offset to
    // the end. Reading has to start again from 0.
    capture.seek(0);
    return capture.readAll();
}

// Runs the check in a child process that has a network namespace of its own with the
// loopback interface down: nothing answers there, and nothing leaves the machine.
int pingInEmptyNamespace(const std::string& host)
{
    // unshare changes the process that calls it, so a child takes that step and the test process
    // keeps its own network. The result is 0 for no answer, 1 for an answer, 2 when the namespace
    // could not be made and -1 when the child could not be started or did not exit normally.
    const pid_t child = fork();
    if (child == 0) {
        // _exit is used here and below so that the child does not run the exit handlers or flush
        // the stdio buffers it inherited from the test process.
        if (unshare(CLONE_NEWNET) != 0)
            _exit(2);
        _exit(PingChecker::pingHost(host, 1, 1) ? 1 : 0);
    }
    int status = 0;
    // The fork result is tested first, because waitpid with -1 would wait for any child at all.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

// Qt Test runs the private slots in the order they are declared and calls a slot once for each row
// of its _data partner. The ping tests share the temporary directory and the PATH variable:
// installPing changes both, and cleanup puts PATH back before the next row or test starts.
class TestNetworkChecks : public QObject
{
    Q_OBJECT

private:
    // Holds bin/ping, the text it prints and the arguments it records; the directory goes away
    // with the test object.
    QTemporaryDir m_dir;
    // PATH as it was before the first test, the value that installPing builds on and cleanup
    // restores.
    QByteArray m_path;

    // A stand-in for ping, first on PATH, that records its arguments, prints the text and ends
    // with the exit code (a negative one: killed by that signal).
    void installPing(const QByteArray& output, int exitCode = 0)
    {
        // The output goes into a file that the script prints with cat, so it needs no shell
        // quoting, whatever bytes it holds.
        QFile text(m_dir.filePath(QStringLiteral("ping-output")));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write(output);
        text.close();
        // A record left by an earlier script would otherwise pass for a run of this one.
        QFile::remove(m_dir.filePath(QStringLiteral("ping-arguments")));
        QFile script(m_dir.filePath(QStringLiteral("bin/ping")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // Each argument is written on a line of its own, so "a b" stays one line while two
        // arguments make two. The last line depends on the sign of the code: 2 gives "exit 2", -9
        // gives "kill -9 $$", where the shell kills itself.
        script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
            + m_dir.filePath(QStringLiteral("ping-arguments")).toLocal8Bit() + "'\ncat '"
            + text.fileName().toLocal8Bit() + "'\necho 'ping: an error the check never reads' >&2\n"
            + (exitCode < 0 ? "kill -" + QByteArray::number(-exitCode) + " $$\n"
                            : "exit " + QByteArray::number(exitCode) + "\n"));
        // Closing writes out the buffered text and ends the write access; Linux can refuse to
        // execute a file that is still open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The old PATH stays behind the new entry because the script needs cat. It comes from
        // m_path and not from the current value, so repeated calls do not pile up entries.
        qputenv("PATH", m_dir.filePath(QStringLiteral("bin")).toLocal8Bit() + ':' + m_path);
    }

    void forgetArguments() { QFile::remove(m_dir.filePath(QStringLiteral("ping-arguments"))); }

    // A run without arguments would leave an empty file, so the marker for a missing file keeps
    // "not started" apart from "started with nothing".
    QByteArray recordedArguments()
    {
        QFile file(m_dir.filePath(QStringLiteral("ping-arguments")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<not run>");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("bin")));
        m_path = qgetenv("PATH");
    }

    // Runs after each data row as well as after each test function, also when one has failed, so
    // the emptied PATH of pingMissing does not reach realPing.
    void cleanup() { qputenv("PATH", m_path); }

    void additionDeviceInfo_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("ipAddress");
        QTest::addColumn<bool>("isIPv4");
        QTest::addColumn<QString>("usbPath");

        // "USB" stands in both the name and the model, yet the expected USB path is empty: an
        // address that was found takes precedence.
        QTest::newRow("address in parentheses, no USB test") << "airscan:e0:Canon USB MX920 (192.168.1.20)"
                                                             << "USB"
                                                             << "eSCL"
                                                             << "192.168.1.20" << true << "";
        QTest::newRow("net backend") << "net:127.0.0.2:test:0"
                                     << "frontend-tester"
                                     << "virtual device"
                                     << "127.0.0.2" << true << "";
        QTest::newRow("loopback only") << "net:127.0.0.1:test:0"
                                       << "frontend-tester"
                                       << "virtual device"
                                       << "" << false << "127.0.0.1";
        // The match may begin inside a word: "libusb:001:004" yields "usb:001:004".
        QTest::newRow("usb bus and device") << "epson2:libusb:001:004"
                                            << "Perfection V39"
                                            << "flatbed scanner"
                                            << "" << false << "usb:001:004";
        // The path ends at the marker; the model and the serial query after "/usb" are dropped.
        QTest::newRow("hpaio") << "hpaio:/usb/Deskjet_F4100_series?serial=CN"
                               << "Deskjet"
                               << "all-in-one"
                               << "" << false << "hpaio:/usb";
        // The name has a bare "libusb" without bus and device numbers, so the result comes from
        // the model.
        QTest::newRow("marker in the model") << "genesys:libusb"
                                             << "Canon LiDE 110 USB"
                                             << "flatbed scanner"
                                             << "" << false << "USB";
        QTest::newRow("nothing") << "test:0"
                                 << "frontend-tester"
                                 << "virtual device"
                                 << "" << false << "";
        QTest::newRow("first number above 255") << "pixma:300.1.2.3"
                                                << "MX920"
                                                << "multi-function peripheral"
                                                << "" << false << "";
        // Finding an address and judging it are separate steps: the text is extracted as it
        // stands, but isIPv4 is false for it.
        QTest::newRow("two-digit 00 group") << "pixma:00.1.2.3"
                                            << "MX920"
                                            << "multi-function peripheral"
                                            << "00.1.2.3" << false << "";
        QTest::newRow("address in the type") << "escl:scanner"
                                             << "model"
                                             << "network 10.1.2.3"
                                             << "10.1.2.3" << true << "";
        QTest::newRow("address in the model") << "escl:scanner"
                                              << "at 10.9.8.7"
                                              << "network"
                                              << "10.9.8.7" << true << "";
        QTest::newRow("IPv6") << "airscan:w0:HP [2001:db8:0:0:0:0:0:5]"
                              << "LaserJet"
                              << "eSCL"
                              << "2001:db8:0:0:0:0:0:5" << false << "";
        QTest::newRow("IPv4 beside loopback") << "net:127.0.0.1:net:10.0.0.9:pixma"
                                              << "MX920"
                                              << "mfp"
                                              << "" << false << "127.0.0.1";
    }

    void additionDeviceInfo()
    {
        QFETCH(QString, name);
        QFETCH(QString, model);
        QFETCH(QString, type);
        QFETCH(QString, ipAddress);
        QFETCH(bool, isIPv4);
        QFETCH(QString, usbPath);
        const DeviceInfo info { name, QStringLiteral("vendor"), model, type };
        // The second argument turns the ping off, which is why reachable is false in every row,
        // also for those with an address. pingArguments passes true.
        const AdditionDeviceInfo extra(info, false);
        QCOMPARE(extra.ipAddress, ipAddress);
        QCOMPARE(extra.isIPv4, isIPv4);
        QCOMPARE(extra.usbPath, usbPath);
        QCOMPARE(extra.reachable, false);
        QCOMPARE(extra.deviceInfo, info);
    }

    // The columns ipv4 and ipv6 hold what each single search finds; ip holds the choice between
    // them, where IPv4 comes first unless it is 127.0.0.1.
    void extractIP_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("ipv4");
        QTest::addColumn<QString>("ipv6");
        QTest::addColumn<QString>("ip");
        QTest::newRow("IPv4") << "net:10.0.0.1:x"
                              << "10.0.0.1"
                              << ""
                              << "10.0.0.1";
        QTest::newRow("loopback dropped") << "127.0.0.1"
                                          << "127.0.0.1"
                                          << ""
                                          << "";
        QTest::newRow("full IPv6") << "x 2001:0db8:85a3:0000:0000:8a2e:0370:7334 y"
                                   << ""
                                   << "2001:0db8:85a3:0000:0000:8a2e:0370:7334"
                                   << "2001:0db8:85a3:0000:0000:8a2e:0370:7334";
        // IPv4 is chosen by kind and not by position: the IPv6 address stands earlier in the text
        // and still loses.
        QTest::newRow("both, IPv4 first") << "fe80:0:0:0:0:0:0:1 192.168.0.1"
                                          << "192.168.0.1"
                                          << "fe80:0:0:0:0:0:0:1"
                                          << "192.168.0.1";
        // A dropped loopback address does not end the search; the IPv6 address takes its place.
        QTest::newRow("IPv6 beside loopback") << "127.0.0.1 fe80:0:0:0:0:0:0:1"
                                              << "127.0.0.1"
                                              << "fe80:0:0:0:0:0:0:1"
                                              << "fe80:0:0:0:0:0:0:1";
        QTest::newRow("first of two") << "1.1.1.1 2.2.2.2"
                                      << "1.1.1.1"
                                      << ""
                                      << "1.1.1.1";
        QTest::newRow("none") << "no address"
                              << ""
                              << ""
                              << "";
        // Shortened forms are taken whole, not cut after their "::".
        QTest::newRow("shortened IPv6") << "net:2001:db8::5:pixma"
                                        << ""
                                        << "2001:db8::5"
                                        << "2001:db8::5";
        // The zone "%eth0" belongs to the result, since a link-local address is ambiguous without
        // its interface.
        QTest::newRow("link-local with zone") << "escl:fe80::1%eth0 printer"
                                              << ""
                                              << "fe80::1%eth0"
                                              << "fe80::1%eth0";
        // The brackets and the port ":443" must stay out of the result, although a colon is also
        // what separates the groups.
        QTest::newRow("in brackets with port") << "airscan:https://[2001:db8:0:1::a]:443/eSCL"
                                               << ""
                                               << "2001:db8:0:1::a"
                                               << "2001:db8:0:1::a";
        // Looks like the start of an address, but inet_pton takes none of it.
        QTest::newRow("six groups") << "mac 00:11:22:33:44:55"
                                    << ""
                                    << ""
                                    << "";
    }

    void extractIP()
    {
        QFETCH(QString, text);
        QFETCH(QString, ipv4);
        QFETCH(QString, ipv6);
        QFETCH(QString, ip);
        QCOMPARE(QString::fromStdString(IPExtractor::extractIPv4(text.toStdString())), ipv4);
        QCOMPARE(QString::fromStdString(IPExtractor::extractIPv6(text.toStdString())), ipv6);
        QCOMPARE(QString::fromStdString(IPExtractor::extractIP(text.toStdString())), ip);
    }

    void conversions()
    {
        // The first group lands in the highest byte, so comparing the integers orders the
        // addresses.
        QCOMPARE(IPChecker::ipv4ToUint("1.2.3.4"), 0x01020304u);
        QCOMPARE(IPChecker::ipv4ToUint("255.255.255.254"), 0xfffffffeu);
        QCOMPARE(IPChecker::ipv6ToUintArray("::1"), (std::vector<unsigned int> { 0, 0, 0, 1 }));
        // Two groups make one word, highest first: 2001:db8 becomes 0x20010db8, the "::" fills the
        // second word and the upper half of the third, ff00 is the lower half of the third, and
        // 42:8329 becomes 0x00428329.
        QCOMPARE(IPChecker::ipv6ToUintArray("2001:db8::ff00:42:8329"),
            (std::vector<unsigned int> { 0x20010db8u, 0, 0xff00u, 0x00428329u }));
        try {
            IPChecker::ipv4ToUint("1.2.3");
            QFAIL("no exception for a bad IPv4 address");
        } catch (const std::invalid_argument& error) {
            QCOMPARE(QByteArray(error.what()), QByteArray("Incorrect IPv4 address format: 1.2.3"));
        }
        try {
            // A valid IPv4 address is still an error here; it is not converted to a mapped IPv6
            // form.
            IPChecker::ipv6ToUintArray("1.2.3.4");
            QFAIL("no exception for a bad IPv6 address");
        } catch (const std::invalid_argument& error) {
            QCOMPARE(QByteArray(error.what()), QByteArray("Incorrect IPv6 address format: 1.2.3.4"));
        }
        QVERIFY(IPChecker::isIPv4("10.0.0.1"));
        QVERIFY(!IPChecker::isIPv4("::1"));
        QVERIFY(IPChecker::isIPv6("::1"));
        QVERIFY(!IPChecker::isIPv6("10.0.0.1"));
    }

    void comparisons_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("lessOrEqual");
        QTest::addColumn<bool>("moreOrEqual");
        QTest::addColumn<bool>("inLess");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("IPv4 less") << "10.0.0.9"
                                   << "10.0.0.10" << true << false << true << QByteArray();
        QTest::newRow("IPv4 equal") << "10.0.0.9"
                                    << "10.0.0.9" << true << true << true << QByteArray();
        // 0x0a000100 is more than 0x0a0000ff, although the last group alone, 0 against 255, says
        // the opposite.
        QTest::newRow("IPv4 more, numerically") << "10.0.1.0"
                                                << "10.0.0.255" << false << true << false << QByteArray();
        // The addresses differ in the last word: 0x00000001 against 0x00010000.
        QTest::newRow("IPv6 less") << "2001:db8::1"
                                   << "2001:db8::1:0" << true << false << true << QByteArray();
        // Two spellings of one address, equal once both are converted to words.
        QTest::newRow("IPv6 equal") << "::ffff:1"
                                    << "0::ffff:1" << true << true << true << QByteArray();
        // The first words, 0xffff0000 and 0xfffeffff, settle the order; the last words, 0 and
        // 0xffff, would reverse it if they were allowed to count.
        QTest::newRow("IPv6 high word decides")
            << "ffff::"
            << "fffe:ffff::ffff" << false << true << false << QByteArray();
        QTest::newRow("mixed") << "10.0.0.1"
                               << "::1" << false << false << false
                               << QByteArray("Error: IP addresses must have same types (IPv4 or IPv6)\n");
    }

    void comparisons()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, lessOrEqual);
        QFETCH(bool, moreOrEqual);
        QFETCH(bool, inLess);
        QFETCH(QByteArray, message);
        const std::string x = a.toStdString();
        const std::string y = b.toStdString();
        // The mixed row enters neither branch, so its lessOrEqual and moreOrEqual values are not
        // used and isIPInLess alone is checked.
        if (IPChecker::isIPv4(x) && IPChecker::isIPv4(y)) {
            QCOMPARE(IPChecker::isIPv4LessOrEqual(x, y), lessOrEqual);
            QCOMPARE(IPChecker::isIPv4MoreOrEqual(x, y), moreOrEqual);
        } else if (IPChecker::isIPv6(x) && IPChecker::isIPv6(y)) {
            QCOMPARE(IPChecker::isIPv6LessOrEqual(x, y), lessOrEqual);
            QCOMPARE(IPChecker::isIPv6MoreOrEqual(x, y), moreOrEqual);
            // The overloads that take converted words have to agree with those that take strings.
            QCOMPARE(
                IPChecker::isIPv6LessOrEqual(IPChecker::ipv6ToUintArray(x), IPChecker::ipv6ToUintArray(y)),
                lessOrEqual);
            QCOMPARE(
                IPChecker::isIPv6MoreOrEqual(IPChecker::ipv6ToUintArray(x), IPChecker::ipv6ToUintArray(y)),
                moreOrEqual);
        }
        // Starts as the opposite of the expected value, so the comparison below fails if the call
        // never assigns it. Comparing all of standard error also checks that rows with an empty
        // message print nothing.
        bool result = !inLess;
        QCOMPARE(standardErrorOf([&] { result = IPChecker::isIPInLess(x, y); }), message);
        QCOMPARE(result, inLess);
    }

    // The string comparisons report a bad address instead of throwing.
    void comparisonsOfBadAddresses()
    {
        bool result = true;
        QCOMPARE(standardErrorOf([&] { result = IPChecker::isIPv4LessOrEqual("10.0.0.1", "10.0.0"); }),
            QByteArray("Error: Incorrect IPv4 address format: 10.0.0\n"));
        QVERIFY(!result);
        result = true;
        // Two "::" leave the number of omitted groups undecided, so the address is invalid; the
        // bad one is the second argument here, as in the IPv4 case.
        QCOMPARE(standardErrorOf([&] { result = IPChecker::isIPv6MoreOrEqual("::1", "fe80::1::2"); }),
            QByteArray("Error: Incorrect IPv6 address format: fe80::1::2\n"));
        QVERIFY(!result);
    }

    void pingOutput_data()
    {
        // An empty reason means that pingHost must return true; any other text means false with
        // exactly that explanation.
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("reason");
        QTest::newRow("answered") << QByteArray("1 packets transmitted, 1 received, 0% packet loss, time 0ms\n") << 0
                                  << QString();
        QTest::newRow("lost") << QByteArray("1 packets transmitted, 0 received, 100% packet loss, time 0ms\n")
                              << 1 << "100% of the packets were lost";
        // "50% packet loss" contains the text "0% packet loss".
        QTest::newRow("half lost") << QByteArray("2 packets transmitted, 1 received, 50% packet loss\n") << 0
                                   << "50% of the packets were lost";
        QTest::newRow("a fraction lost") << QByteArray("3 received, 33.3333% packet loss\n") << 0
                                         << "33.3333% of the packets were lost";
        // Damage outweighs the loss figure: 0% loss and exit status 0 are not enough.
        QTest::newRow("something wrong") << QByteArray("wrong data byte #8\n1 received, 0% packet loss\n") << 0
                                         << "ping reported damaged replies";
        // Exit status 0 alone does not count as an answer; the loss report has to be there.
        QTest::newRow("no report") << QByteArray() << 0 << "ping gave no packet loss report";
        // The reverse case: a good report does not make up for a failing exit status.
        QTest::newRow("report, but failed") << QByteArray("1 received, 0% packet loss\n") << 2
                                            << "ping ended with exit status 2";
        QTest::newRow("killed") << QByteArray("1 received, 0% packet loss\n") << -9
                                << "ping was ended by signal 9";
        // Longer than one read, with the report at the end.
        QTest::newRow("long output") << QByteArray(5000, 'x') + "\n3 received, 0% packet loss\n" << 0
                                     << QString();
    }

    void pingOutput()
    {
        QFETCH(QByteArray, output);
        QFETCH(int, exitCode);
        QFETCH(QString, reason);
        installPing(output, exitCode);
        // pingHost has to replace this text when it fails; after a success its content is not
        // checked.
        std::string why = "untouched";
        QCOMPARE(PingChecker::pingHost("192.0.2.7", 1, 1, &why), reason.isEmpty());
        if (!reason.isEmpty())
            QCOMPARE(QString::fromStdString(why), reason);
        // The script overwrites its record on each run, so this shows the latest call: count, then
        // timeout, then the host as the last argument.
        QCOMPARE(recordedArguments(), QByteArray("-c\n1\n-W\n1\n192.0.2.7\n"));
        // The reason pointer is optional, and leaving it out must not change the result.
        QCOMPARE(PingChecker::pingHost("192.0.2.7", 1, 1), reason.isEmpty());
    }

    void pingArguments()
    {
        installPing("0% packet loss\n");
        // The host has to arrive as one argument; if a shell read it, the semicolon would start a
        // second command and create the file looked for below. Using 3 and 7 makes swapped count
        // and timeout values visible.
        QVERIFY(PingChecker::pingHost("a b; touch pwned", 3, 7));
        QCOMPARE(recordedArguments(), QByteArray("-c\n3\n-W\n7\na b; touch pwned\n"));
        QVERIFY(!QFile::exists(QStringLiteral("pwned")));

        // The call above left a record, which would hide whether the next ones start ping.
        forgetArguments();
        // ping would read a host with a leading dash as an option, so such a host must be turned
        // down before the program is started.
        QVERIFY(!PingChecker::pingHost("-fhost", 1, 1));
        QCOMPARE(recordedArguments(), QByteArray("<not run>"));
        QVERIFY(!PingChecker::pingHost("-", 1, 1));
        QCOMPARE(recordedArguments(), QByteArray("<not run>"));

        AdditionDeviceInfo extra(DeviceInfo { QStringLiteral("net:10.1.1.1:x"), {}, {}, {} }, true);
        QVERIFY(extra.reachable);
        QCOMPARE(recordedArguments(), QByteArray("-c\n1\n-W\n1\n10.1.1.1\n"));
    }

    // No ping program: a false result with the reason, no exception.
    void pingMissing()
    {
        // No test creates the directory "empty", so the search along PATH finds no ping at all.
        qputenv("PATH", m_dir.filePath(QStringLiteral("empty")).toLocal8Bit());
        std::string reason;
        QVERIFY(!PingChecker::pingHost("127.0.0.1", 1, 1, &reason));
        QCOMPARE(QString::fromStdString(reason), QStringLiteral("ping could not be started: No such file or directory"));
        // The same failure without a reason pointer, so the error route has to cope with a null
        // one too.
        QVERIFY(!PingChecker::pingHost("127.0.0.1", 1, 1));
        AdditionDeviceInfo extra(DeviceInfo { QStringLiteral("net:10.1.1.1:x"), {}, {}, {} }, true);
        QVERIFY(!extra.reachable);
    }

    void realPing()
    {
        QVERIFY2(!TestSupport::findProgram(QStringLiteral("ping")).isEmpty(),
            "ping (iputils-ping) is not installed");
        QVERIFY(PingChecker::pingHost("127.0.0.1", 1, 1));
        AdditionDeviceInfo extra(DeviceInfo { QStringLiteral("net:127.0.0.5:test:0"), {}, {}, {} }, true);
        QCOMPARE(extra.ipAddress, QStringLiteral("127.0.0.5"));
        QVERIFY(extra.reachable);
        // The same host and arguments that succeeded above must fail here, which shows that the
        // result depends on a real answer.
        const int result = pingInEmptyNamespace("127.0.0.1");
        // Code 2 is tested first to give a missing privilege its own message; after that 1
        // (answered) and -1 (child failed) both fail the comparison with 0.
        QVERIFY2(
            result != 2, "cannot make a private network namespace (unshare -n needs root or CAP_SYS_ADMIN)");
        QCOMPARE(result, 0);
        QVERIFY(!PingChecker::pingHost("-c1", 1, 1));
    }
};

// Creates a QCoreApplication, so no display is needed. The include after it brings in the moc code
// that Q_OBJECT requires for a class defined in a source file.
QTEST_GUILESS_MAIN(TestNetworkChecks)
#include "tst_networkchecks.moc"
