// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_CLI_PROGRESSBAR_H
#define VELORSCAN_CLI_PROGRESSBAR_H

#include <QString>
#include <QTextStream>

/// A one-line progress bar on stderr: a bar when the length is known, a spinner when not.
/// When stderr is not a terminal, one line per page instead; with -q nothing.
class ProgressBar
{
public:
    explicit ProgressBar(QTextStream& stream);
    void startPage(int page);
    void update(int received, int expected);
    /// Ends the line, if one was drawn.
    void finish();

private:
    QTextStream& m_stream;
    QString m_label;
    int m_lastPercent = -1;
    int m_spinner = 0;
    bool m_drawn = false;
    const bool m_interactive;
    int m_received = 0;
};

#endif
