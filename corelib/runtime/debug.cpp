// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runtime/debug_p.h"

#include <cstdlib>

namespace VelorScan {

namespace {

int readVerbosityFromEnvironment() { return parseDebugVerbosity(qgetenv("VELOR_SCAN_CORE_DEBUG_VERBOSITY")); }

// Fixed when the library is loaded: changing the environment later has no effect.
const int verbosityLevel = readVerbosityFromEnvironment();

} // namespace

int debugVerbosity() { return verbosityLevel; }

int parseDebugVerbosity(const QByteArray& text)
{
    bool ok = false;
    const int value = QString::fromLocal8Bit(text).toInt(&ok, 10);
    return ok ? value : 2;
}

QDebug openDebugLine(QDebug debug, const QString& prefix)
{
    debug.noquote().nospace();
    debug.setVerbosity(verbosityLevel & 7);
    if (!prefix.isEmpty())
        debug << prefix << ": ";
    return debug;
}

} // namespace VelorScan
