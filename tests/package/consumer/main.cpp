// SPDX-License-Identifier: LGPL-2.1-or-later
// Prints the version the consumer was compiled against and the one of the library it runs with.
#include <VelorScan/Version>

#include <cstdio>

int main()
{
    std::printf("compiled %s running %s\n", VELORSCANCORE_VERSION_STRING, qPrintable(VelorScan::version()));
    return 0;
}
