// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_PINGCHECKER_H
#define VELORSCAN_PINGCHECKER_H

#include <VelorScan/velorscancore_export.h>

#include <string>

namespace VelorScan {

/// Tests whether a host answers, with the system's ping program.
class VELORSCANCORE_EXPORT PingChecker
{
public:
    /**
     * Runs "ping -c COUNT -W TIMEOUT HOST" without a shell and blocks until it ends; true when
     * its report shows no lost packet. A host beginning with '-' is refused (false) before
     * anything runs. Throws std::runtime_error when ping cannot be started.
     */
    static bool pingHost(const std::string& host, int count, int timeout);
};

} // namespace VelorScan

#endif
