// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DEBUG_P_H
#define VELORSCAN_DEBUG_P_H

#include <QDebug>
#include <QLoggingCategory>

namespace VelorScan {

/// The verbosity read once from VELOR_SCAN_CORE_DEBUG_VERBOSITY when the library was loaded.
int debugVerbosity();

/// Parses a verbosity text as the environment variable is parsed: 2 unless it is a base-10 integer.
int parseDebugVerbosity(const QByteArray& text);

/// Turns a logger's debug stream into a library debug line: no automatic spaces, no quoting,
/// the library verbosity and "prefix: " already written (nothing for an empty prefix).
QDebug openDebugLine(QDebug debug, const QString& prefix);

/// "…" as a string: QDebug escapes a lone non-ASCII QChar.
inline QString ellipsis() { return QStringLiteral("\u2026"); }

} // namespace VelorScan

// A debug line of a subsystem's category, with the file, line and function of the call; formats
// nothing unless debug output of the category is enabled.
#define VELOR_DEBUG(category, prefix)                                                                        \
    for (bool velorDebugOnce = category().isDebugEnabled(); velorDebugOnce; velorDebugOnce = false)          \
    VelorScan::openDebugLine(QMessageLogger(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC,      \
                                 category().categoryName())                                                  \
                                 .debug(),                                                                   \
        prefix)

#define VELOR_WARNING(category) qCWarning(category).noquote().nospace()

#endif
