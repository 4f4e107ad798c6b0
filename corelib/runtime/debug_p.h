// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DEBUG_P_H
#define VELORSCAN_DEBUG_P_H

#include "testexport_p.h"

#include <QDebug>
#include <QLoggingCategory>

namespace VelorScan {

/// The library's logging category "velor-scan.core": debug off, info and above on.
VELORSCANCORE_TESTS_EXPORT const QLoggingCategory& coreLog();

/// The verbosity read once from VELOR_SCAN_CORE_DEBUG_VERBOSITY when the library was loaded.
VELORSCANCORE_TESTS_EXPORT int debugVerbosity();

/// Parses a verbosity text as the environment variable is parsed: 2 unless it is a base-10 integer.
VELORSCANCORE_TESTS_EXPORT int parseDebugVerbosity(const QByteArray& text);

/// A debug stream of the library's category with no automatic spaces, no quoting,
/// the library verbosity and "prefix: " already written (nothing for an empty prefix).
VELORSCANCORE_TESTS_EXPORT QDebug openDebugLine(const QString& prefix);

/// "…" as a string: QDebug escapes a lone non-ASCII QChar.
inline QString ellipsis() { return QStringLiteral("\u2026"); }

} // namespace VelorScan

// Formats nothing unless debug output of the category is enabled.
#define VELOR_DEBUG(prefix)                                                                                  \
    for (bool velorDebugOnce = VelorScan::coreLog().isDebugEnabled(); velorDebugOnce;                        \
         velorDebugOnce = false)                                                                             \
    VelorScan::openDebugLine(prefix)

#define VELOR_WARNING() qCWarning(VelorScan::coreLog).noquote().nospace()

#endif
