// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_TESTEXPORT_P_H
#define VELORSCAN_TESTEXPORT_P_H

#include "velorscancore_export.h"

// Internal symbols that unit tests call directly are exported only from builds with tests.
#ifdef VELORSCANCORE_BUILD_TESTS
#define VELORSCANCORE_TESTS_EXPORT VELORSCANCORE_EXPORT
#else
#define VELORSCANCORE_TESTS_EXPORT
#endif

#endif
