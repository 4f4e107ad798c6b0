// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_VERSION_H
#define VELORSCAN_VERSION_H

#include <VelorScan/velorscancore_export.h>
#include <VelorScan/velorscancore_version.h>

#include <QString>

namespace VelorScan {

/**
 * The version of the library in use ("0.1.0"). It can be newer than
 * VELORSCANCORE_VERSION_STRING, the version an application was compiled against.
 */
VELORSCANCORE_EXPORT QString version();

} // namespace VelorScan

#endif
