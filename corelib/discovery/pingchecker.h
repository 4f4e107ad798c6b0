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
     * ping ends with success and its report shows no lost packet. A host beginning with '-' is
     * refused (false) before anything runs. Never throws: a ping that cannot be started is false.
     */
    static bool pingHost(const std::string& host, int count, int timeout);
    /**
     * As pingHost(host, count, timeout); when the result is false and reason is not null, reason
     * receives why in English: ping could not be started, ended with an error or by a signal,
     * reported damaged replies, lost packets (with the share), or gave no report.
     */
    static bool pingHost(const std::string& host, int count, int timeout, std::string* reason);
};

} // namespace VelorScan

#endif
