// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_TESTS_FAULTBACKEND_H
#define VELORSCAN_TESTS_FAULTBACKEND_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace TestSupport {

/// One device of the velorfault SANE backend, described by a text.
///
/// The description (the lines after the "device" line the helper writes itself) and
/// the backend's call log live in a private temporary directory. Construction sets
/// VELORFAULT_CONFIG and VELORFAULT_LOG for this process; destruction unsets them.
/// Only one instance should exist at a time. The backend reads the description at
/// every sane_open, so setDescription() takes effect at the next open.
class FaultBackend
{
public:
    explicit FaultBackend(const QByteArray& description = QByteArray(), const QByteArray& name = "fault");
    ~FaultBackend();

    FaultBackend(const FaultBackend&) = delete;
    FaultBackend& operator=(const FaultBackend&) = delete;

    /// The name to open, "velorfault:" followed by the device name.
    QString deviceName() const;

    /// Replaces the description (the device line is kept); false if it cannot be written.
    bool setDescription(const QByteArray& description);

    /// Lines of the call log since the last clearCalls(), e.g. "open fault",
    /// "control_option 3 SET_VALUE", "close".
    QStringList calls() const;
    /// The calls that start with prefix ("control_option 2 ", "close").
    QStringList calls(const QString& prefix) const;
    /// How many calls equal line exactly.
    int count(const QString& line) const;
    /// Forgets the calls logged so far.
    void clearCalls();

    QString configPath() const;
    QString logPath() const;

private:
    QStringList allLines() const;

    QTemporaryDir m_dir;
    QByteArray m_name;
    int m_skipLines = 0;
};

} // namespace TestSupport

#endif
