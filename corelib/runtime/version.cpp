// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/version.h>

// Returns the version string fixed when the library itself was compiled.
QString VelorScan::version() { return QStringLiteral(VELORSCANCORE_VERSION_STRING); }
