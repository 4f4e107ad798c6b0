// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_TESTS_SANEDSERVER_H
#define VELORSCAN_TESTS_SANEDSERVER_H

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

namespace TestSupport {

/**
 * A real network scanner: Debian's saned serving SANE's test backend on 127.0.0.2, inside a
 * private network namespace of the test process, and a client configuration that reaches it
 * only through SANE's net backend. saned runs in a process group of its own, so that the
 * children it forks for each connection can be stopped, killed and reaped with it.
 */
class SanedServer
{
public:
    SanedServer();
    /// Ends every process of saned's group.
    ~SanedServer();

    SanedServer(const SanedServer&) = delete;
    SanedServer& operator=(const SanedServer&) = delete;

    /// The name of the device served on @p address as the net backend lists it.
    static QString deviceName(const QString& address = QStringLiteral("127.0.0.2"));

    /**
     * Moves the calling thread (and the threads and processes it starts later) into a private
     * network namespace with its loopback up, and writes both configurations. Needs root or
     * CAP_SYS_ADMIN; false with the reason in @p error. Needs no application object, so that
     * a test can point SANE_CONFIG_DIR at clientConfig() before SANE starts.
     */
    bool prepare(QString* error);
    /**
     * Starts saned on @p address (any of 127.0.0.0/8; the client side lists 127.0.0.2) and waits
     * until it accepts connections; false with the reason. The net backend keeps its connection
     * to a server that went away until SANE stops, so a test that kills one and opens the device
     * again in the same process starts the next server on another address.
     */
    bool start(QString* error, const QString& address = QStringLiteral("127.0.0.2"));
    /// Sends @p signal to saned and to every child of its group (SIGKILL, SIGSTOP, SIGCONT).
    bool signalAll(int signal);
    /// Kills and reaps every process of the group; true when none is left.
    bool stop();

    /// The configuration folder of saned (test backend) and of the client side (net backend).
    QString serverConfig() const;
    QString clientConfig() const;
    /// saned's own log, for a failure message.
    QString log() const;

private:
    // saned in a process group of its own: the children it forks for each connection stay in it.
    class GroupProcess : public QProcess
    {
    protected:
        void setupChildProcess() override;
    };

    QTemporaryDir m_dir;
    GroupProcess m_saned;
    pid_t m_group = 0;
};

} // namespace TestSupport

#endif
