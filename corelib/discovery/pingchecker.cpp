// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/pingchecker.h>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace VelorScan {

namespace {

// Runs the program found on PATH with these arguments, no shell in between, and returns all
// it writes to standard output; standard error is not read.
bool runAndRead(const std::vector<std::string>& arguments, std::string* output)
{
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        return false;
    }
    char piece[999];
    for (;;) {
        const ssize_t got = read(pipeEnds[0], piece, sizeof piece);
        if (got > 0)
            output->append(piece, size_t(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    close(pipeEnds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return true;
}

} // namespace

bool PingChecker::pingHost(const std::string& host, int count, int timeout)
{
    // ping would read such a host as an option.
    if (!host.empty() && host[0] == '-')
        return false;
    std::string output;
    if (!runAndRead({ "ping", "-c", std::to_string(count), "-W", std::to_string(timeout), host }, &output))
        throw std::runtime_error("popen() failed!");
    if (output.find("wrong") != std::string::npos)
        return false;
    if (output.find("100% packet loss") != std::string::npos)
        return false;
    return output.find("0% packet loss") != std::string::npos;
}

} // namespace VelorScan
