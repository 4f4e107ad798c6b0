// SPDX-License-Identifier: LGPL-2.1-or-later
// devlist: lists the SANE devices for the device list of libvelor-scan-core, in a process of
// its own so that a hanging or crashing backend cannot take an application down.
//
// Standard output: the header string, then per device its name, vendor, model and type, each
// a NUL-terminated UTF-8 string, followed by one separator byte. The exit code is 0 for a
// complete list, the failing SANE status when enumeration fails, and 255 when the program
// itself fails (bad arguments, output that cannot be written).
#include "runtime/writeall_p.h"

#include <sane/sane.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr int programFailure = 255;
constexpr char header[] = "This is scanner list from separate process";

void appendString(std::string* out, const char* text)
{
    if (text)
        out->append(text);
    out->push_back('\0');
}

} // namespace

int main(int argc, char** argv)
{
    (void)argv;
    if (argc > 1) {
        std::fputs("devlist: takes no arguments\n", stderr);
        return programFailure;
    }
    // A closed reader must end the program with a failure, not a signal.
    std::signal(SIGPIPE, SIG_IGN);

    // The list goes to a private copy of standard output; anything a backend prints lands on
    // standard error and cannot break the protocol.
    const int out = ::dup(STDOUT_FILENO);
    if (out < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::fprintf(stderr, "devlist: cannot set up standard output: %s\n", std::strerror(errno));
        return programFailure;
    }

    SANE_Int version = 0;
    SANE_Status status = sane_init(&version, nullptr);
    if (status != SANE_STATUS_GOOD) {
        std::fprintf(stderr, "devlist: sane_init failed: %s\n", sane_strstatus(status));
        return int(status);
    }
    // Once SANE runs, the program leaves with _exit and without sane_exit: the list is all it
    // owes, and a backend that hangs or crashes while shutting down must not keep the list
    // from its reader or turn a good enumeration into a failure.
    const SANE_Device** devices = nullptr;
    status = sane_get_devices(&devices, SANE_FALSE);
    if (status != SANE_STATUS_GOOD) {
        std::fprintf(stderr, "devlist: sane_get_devices failed: %s\n", sane_strstatus(status));
        std::fflush(stderr);
        ::_exit(int(status));
    }

    std::string output;
    appendString(&output, header);
    for (int i = 0; devices && devices[i]; ++i) {
        appendString(&output, devices[i]->name);
        appendString(&output, devices[i]->vendor);
        appendString(&output, devices[i]->model);
        appendString(&output, devices[i]->type);
        output.push_back('\n');
    }
    if (const int error = velorWriteAll(out, output.data(), output.size())) {
        std::fprintf(stderr, "devlist: cannot write the device list: %s\n", std::strerror(error));
        std::fflush(stderr);
        ::_exit(programFailure);
    }
    ::close(out);
    std::fflush(stderr);
    ::_exit(0);
}
