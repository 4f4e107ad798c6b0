// SPDX-License-Identifier: LGPL-2.1-or-later
#include "faultbackend.h"

#include <QFile>

namespace TestSupport {

// Writes a device description to a configuration file and reads back the log of backend calls,
// passing both paths through environment variables. The log is read afresh on each query, and
// clearCalls() leaves the file alone: it only moves an offset that calls() skips.
FaultBackend::FaultBackend(const QByteArray& description, const QByteArray& name)
    : m_name(name)
{
    setDescription(description);
    qputenv("VELORFAULT_CONFIG", QFile::encodeName(configPath()));
    qputenv("VELORFAULT_LOG", QFile::encodeName(logPath()));
}

FaultBackend::~FaultBackend()
{
    qunsetenv("VELORFAULT_LOG");
    qunsetenv("VELORFAULT_CONFIG");
}

QString FaultBackend::deviceName() const
{
    return QStringLiteral("velorfault:") + QString::fromLatin1(m_name);
}

bool FaultBackend::setDescription(const QByteArray& description)
{
    QFile file(configPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The device line is written again each time, so the name stays fixed: "fault" gives "device
    // fault Velor Fault virtual".
    const QByteArray text = "device " + m_name + " Velor Fault virtual\n" + description + '\n';
    // A short write counts as failure, and flushing here brings out write errors that closing the
    // file would hide.
    return file.write(text) == text.size() && file.flush();
}

QStringList FaultBackend::allLines() const
{
    QFile file(logPath());
    QStringList lines;
    // A log that cannot be opened, as before the first call is logged, reads as no calls.
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    const QList<QByteArray> raw = file.readAll().split('\n');
    for (const QByteArray& line : raw) {
        // Splitting after a final newline leaves an empty piece, which would otherwise count as a
        // call.
        if (!line.isEmpty())
            lines.append(QString::fromLatin1(line));
    }
    return lines;
}

QStringList FaultBackend::calls() const { return allLines().mid(m_skipLines); }

QStringList FaultBackend::calls(const QString& prefix) const
{
    QStringList matching;
    for (const QString& line : calls()) {
        if (line.startsWith(prefix))
            matching.append(line);
    }
    return matching;
}

int FaultBackend::count(const QString& line) const { return calls().count(line); }

// Counts the same non-empty lines that calls() skips: after 5 logged lines, mid(5) is empty until
// a sixth arrives.
void FaultBackend::clearCalls() { m_skipLines = allLines().size(); }

QString FaultBackend::configPath() const { return m_dir.filePath(QStringLiteral("velorfault.conf")); }

QString FaultBackend::logPath() const { return m_dir.filePath(QStringLiteral("calls.log")); }

} // namespace TestSupport
