// SPDX-License-Identifier: LGPL-2.1-or-later
#include "progressbar.h"

#include "commandline.h"

#include <unistd.h>

// The terminal test looks at the stderr descriptor, not at the stream handed in, so the two agree
// only when that stream writes to stderr.
ProgressBar::ProgressBar(QTextStream& stream)
    : m_stream(stream)
    , m_interactive(::isatty(STDERR_FILENO) == 1)
{ }

void ProgressBar::startPage(int page)
{
    // -q: errors only.
    if (verbosity() == Verbosity::Quiet)
        return;
    // Must come before the label changes: finish() may still print the previous page's byte count
    // under the old label.
    finish();
    m_label = QStringLiteral("page %1").arg(page);
    // No percentage equals -1, so the first update of a page is drawn even at 0%.
    m_lastPercent = -1;
    if (!m_interactive) {
        m_stream << m_label << ": scanning\n";
        m_stream.flush();
    }
}

void ProgressBar::update(int received, int expected)
{
    if (verbosity() == Verbosity::Quiet)
        return;
    // A log file gets one line per page, written by finish().
    m_received = received;
    if (!m_interactive)
        return;
    constexpr int width = 30;
    if (expected > 0) {
        // The product is 64-bit because an int would overflow above some 21 million bytes. The cap
        // at 100 keeps width - filled from going negative when more arrives than expected; 50%
        // fills 15 of 30 cells.
        const int percent = int(qMin<qint64>(100, qint64(received) * 100 / expected));
        if (percent == m_lastPercent)
            return;
        m_lastPercent = percent;
        const int filled = percent * width / 100;
        m_stream << "\r" << m_label << " [" << QString(filled, QLatin1Char('#'))
                 << QString(width - filled, QLatin1Char(' ')) << "] " << qSetFieldWidth(3) << percent
                 << qSetFieldWidth(0) << "% " << received << "/" << expected << " bytes";
    } else {
        static const char spinner[] = { '|', '/', '-', '\\' };
        m_spinner = (m_spinner + 1) % 4;
        m_stream << "\r" << m_label << " [" << spinner[m_spinner] << "] " << received << " bytes";
    }
    m_stream.flush();
    m_drawn = true;
}

void ProgressBar::finish()
{
    if (!m_interactive && m_received > 0) {
        m_stream << m_label << ": " << m_received << " bytes\n";
        m_stream.flush();
        // Cleared so that a second finish() does not repeat the line.
        m_received = 0;
    }
    if (m_drawn) {
        m_stream << "\n";
        m_stream.flush();
    }
    m_drawn = false;
}
