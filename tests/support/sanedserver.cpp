// SPDX-License-Identifier: LGPL-2.1-or-later
#include "sanedserver.h"

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTest>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace TestSupport {

namespace {

// The size comparison catches a short write as well as an error, for which write() returns -1.
// Existing content is replaced, because WriteOnly truncates.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Probes by opening a real TCP connection and closing it at once. start() repeats this until the
// first connection succeeds.
bool saneListens(const QString& hostAddress)
{
    const QByteArray host = hostAddress.toLatin1();
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // saned's standard port, put in network byte order as sockaddr_in requires.
    address.sin_port = htons(6566);
    inet_pton(AF_INET, host.constData(), &address.sin_addr);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// Reaps what has ended, then asks whether the group still exists. Signal 0 delivers nothing and
// only tests for a target; ESRCH means that no process is left. A zombie still counts as a member,
// so without the reaping first the group would never look gone.
bool groupGone(pid_t group)
{
    // The loop ends on 0 (children left, none finished yet) and on -1 (no child of ours in the
    // group), so it never blocks.
    while (waitpid(-group, nullptr, WNOHANG) > 0) { }
    return ::kill(-group, 0) == -1 && errno == ESRCH;
}

// As "ip link set lo up", without a program, so that it works before the application object.
bool loopbackUp()
{
    // The socket carries no traffic; the interface ioctls just need a descriptor to work on.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The current flags are read first, so that adding IFF_UP keeps the others. If the read fails,
    // the short circuit below leaves the interface untouched.
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return up;
}

// Does the work once per process and remembers the outcome: later servers share the first one's
// namespace, and a failure is reported again without another attempt. On success the error text is
// set to empty.
bool enterPrivateNetwork(QString* error)
{
    static const QString failure = [] {
        if (unshare(CLONE_NEWNET) != 0)
            return QStringLiteral(
                "cannot make a private network namespace (unshare -n needs root or CAP_SYS_ADMIN)");
        if (!loopbackUp())
            return QStringLiteral("cannot bring the loopback interface up: ")
                + QString::fromLocal8Bit(strerror(errno));
        // saned's children that outlive it become ours, so that they are reaped here.
        if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
            return QStringLiteral("cannot become the reaper of saned's children");
        return QString();
    }();
    *error = failure;
    return failure.isEmpty();
}

} // namespace

// Runs in the child between fork and exec, so saned leads its own group before it can fork
// anything. The group's id is therefore saned's process id, which start() relies on.
void SanedServer::GroupProcess::setupChildProcess() { setpgid(0, 0); }

SanedServer::SanedServer() = default;

// Must run before the members go: destroying the QProcess would deal with saned alone, not with
// its forked children.
SanedServer::~SanedServer() { stop(); }

QString SanedServer::deviceName(const QString& address)
{
    return QStringLiteral("net:") + address + QStringLiteral(":test:0");
}

QString SanedServer::serverConfig() const { return m_dir.filePath(QStringLiteral("server")); }

QString SanedServer::clientConfig() const { return m_dir.filePath(QStringLiteral("client")); }

QString SanedServer::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("saned.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

// Call it once per object, before start(). QFile::copy does not overwrite, so a second call fails
// at test.conf.
bool SanedServer::prepare(QString* error)
{
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    if (!enterPrivateNetwork(error))
        return false;
    if (findProgram(QStringLiteral("saned")).isEmpty()) {
        *error = QStringLiteral("saned (sane-utils) is not installed");
        return false;
    }
    const QString server = serverConfig();
    const QString client = clientConfig();
    const QString testConfig = binaryDir() + QStringLiteral("/tests/sane-config/test.conf");
    // The two dll.conf files keep the sides apart: the server loads only the test backend, the
    // client only net. The chain stops at the first step that fails.
    const bool written = QDir().mkpath(server) && QDir().mkpath(client)
        && QFile::copy(testConfig, server + QStringLiteral("/test.conf"))
        && writeFile(server + QStringLiteral("/dll.conf"), "test\n")
        && writeFile(server + QStringLiteral("/saned.conf"), "127.0.0.0/8\n")
        && writeFile(client + QStringLiteral("/dll.conf"), "net\n")
        && writeFile(client + QStringLiteral("/net.conf"), "connect_timeout = 10\n127.0.0.2\n");
    if (!written)
        *error = QStringLiteral("cannot write the SANE configurations in ") + m_dir.path();
    return written;
}

bool SanedServer::start(QString* error, const QString& address)
{
    // The group is checked too, because forked children can outlive saned: after saned has died,
    // stop() must still be called before the next start.
    if (m_saned.state() != QProcess::NotRunning || m_group > 0) {
        *error = QStringLiteral("saned is running already");
        return false;
    }
    m_saned.setProcessEnvironment(environmentWith(
        QStringList { QStringLiteral("SANE_CONFIG_DIR=") + serverConfig() } + sanePeerEnvironment()));
    // Its log stays in the test's folder.
    const QString logPath = m_dir.filePath(QStringLiteral("saned.log"));
    m_saned.setStandardOutputFile(logPath, QIODevice::Append);
    m_saned.setStandardErrorFile(logPath, QIODevice::Append);
    m_saned.start(QStringLiteral("saned"),
        { QStringLiteral("-l"), QStringLiteral("-e"), QStringLiteral("-b"), address });
    if (!m_saned.waitForStarted(10000)) {
        *error = QStringLiteral("saned does not start: ") + m_saned.errorString();
        return false;
    }
    // Recorded before the wait below, so that stop() can clean up even when saned never listens.
    // After such a failure a new start needs stop() first.
    m_group = pid_t(m_saned.processId());
    // The wait also ends when saned exits early, which saves the full ten seconds; the second
    // state check then tells that exit from success.
    if (!QTest::qWaitFor(
            [this, &address] { return saneListens(address) || m_saned.state() != QProcess::Running; }, 10000)
        || m_saned.state() != QProcess::Running) {
        *error = QStringLiteral("saned does not listen: ") + log();
        return false;
    }
    return true;
}

// The guard matters: with a group of 0, kill() would signal the test's own process group.
bool SanedServer::signalAll(int signal) { return m_group > 0 && ::kill(-m_group, signal) == 0; }

bool SanedServer::stop()
{
    if (m_group <= 0)
        return true;
    // A child forked for a connection may hang after the fork (in the C library's locale
    // lock) and never end by itself: every process of the group is killed, stopped ones too.
    ::kill(-m_group, SIGKILL);
    // saned itself is reaped by its QProcess, the children left over here.
    if (m_saned.state() != QProcess::NotRunning)
        m_saned.waitForFinished(30000);
    // saned's QProcess has had its turn by now. Had groupGone() run earlier, its waitpid could
    // have taken saned's exit status away from it.
    const pid_t group = m_group;
    const bool gone = QTest::qWaitFor([group] { return groupGone(group); }, 30000);
    // After a timeout the id is kept, so a later stop() tries again and start() refuses until it
    // succeeds.
    if (gone)
        m_group = 0;
    return gone;
}

} // namespace TestSupport
