// SPDX-License-Identifier: LGPL-2.1-or-later
// The one loop that writes every byte to a descriptor, on real descriptors that take all, some
// or none of it.
#include "runtime/writeall_p.h"

#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

class TestWriteAll : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A pipe without a reader answers EPIPE instead of killing the test.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    }

    // More than a pipe holds at once: the loop goes on after each short write.
    void everyByteArrives()
    {
        int ends[2];
        QCOMPARE(pipe(ends), 0);
        QByteArray data(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(i * 31);
        QByteArray received;
        std::thread reader([&] {
            char piece[4096];
            ssize_t got = 0;
            while ((got = read(ends[0], piece, sizeof piece)) > 0)
                received.append(piece, int(got));
        });
        QCOMPARE(velorWriteAll(ends[1], data.constData(), size_t(data.size())), 0);
        close(ends[1]);
        reader.join();
        close(ends[0]);
        QCOMPARE(received, data);
        QCOMPARE(velorWriteAll(STDOUT_FILENO, "", 0), 0);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("error");
        QTest::newRow("full disk") << "full" << ENOSPC;
        QTest::newRow("opened for reading") << "read-only" << EBADF;
        QTest::newRow("no reader") << "no reader" << EPIPE;
    }

    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(int, error);
        int descriptor = -1;
        if (kind == QLatin1String("full")) {
            descriptor = open("/dev/full", O_WRONLY);
        } else if (kind == QLatin1String("read-only")) {
            descriptor = open("/dev/null", O_RDONLY);
        } else {
            int ends[2];
            QCOMPARE(pipe(ends), 0);
            close(ends[0]);
            descriptor = ends[1];
        }
        QVERIFY(descriptor >= 0);
        const QByteArray data(100000, 'x');
        QCOMPARE(velorWriteAll(descriptor, data.constData(), size_t(data.size())), error);
        close(descriptor);
    }
};

QTEST_GUILESS_MAIN(TestWriteAll)
#include "tst_writeall.moc"
