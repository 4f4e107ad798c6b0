// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/pingchecker.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace VelorScan {

namespace {

/// What a program wrote to standard output and how it ended.
struct RunResult
{
    std::string output;
    /// The wait status; meaningful only when started.
    int status = 0;
    bool started = false;
    /// The errno of the failed start.
    int error = 0;
};

// Runs the program found on PATH with these arguments, no shell in between, and collects all
// it writes to standard output; standard error is not read.
RunResult runAndRead(const std::vector<std::string>& arguments)
{
    RunResult result;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        result.error = errno;
        return result;
    }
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
        result.error = spawned;
        return result;
    }
    result.started = true;
    char piece[999];
    for (;;) {
        const ssize_t got = read(pipeEnds[0], piece, sizeof piece);
        if (got > 0)
            result.output.append(piece, size_t(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    close(pipeEnds[0]);
    while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) { }
    return result;
}

bool refuse(std::string* reason, const std::string& text)
{
    if (reason)
        *reason = text;
    return false;
}

} // namespace

bool PingChecker::pingHost(const std::string& host, int count, int timeout)
{
    return pingHost(host, count, timeout, nullptr);
}

bool PingChecker::pingHost(const std::string& host, int count, int timeout, std::string* reason)
{
    // ping would read such a host as an option.
    if (!host.empty() && host[0] == '-')
        return refuse(reason, "a host name may not begin with '-'");
    const RunResult run = runAndRead({ "ping", "-c", std::to_string(count), "-W", std::to_string(timeout), host });
    if (!run.started)
        return refuse(reason, std::string("ping could not be started: ") + std::strerror(run.error));
    if (WIFSIGNALED(run.status))
        return refuse(reason, "ping was ended by signal " + std::to_string(WTERMSIG(run.status)));
    // Replies that came back changed ("wrong data byte") are no answer of a working host.
    if (run.output.find("wrong") != std::string::npos)
        return refuse(reason, "ping reported damaged replies");
    // The whole figure: "50% packet loss" is no "0% packet loss".
    static const std::regex lossReport(R"((?:^|[^0-9.])([0-9]+(?:\.[0-9]+)?)% packet loss)");
    std::smatch loss;
    const bool reported = std::regex_search(run.output, loss, lossReport);
    const int exitCode = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
    if (reported && std::strtod(loss.str(1).c_str(), nullptr) > 0)
        return refuse(reason, loss.str(1) + "% of the packets were lost");
    if (exitCode != 0)
        return refuse(reason, "ping ended with exit status " + std::to_string(exitCode));
    if (!reported)
        return refuse(reason, "ping gave no packet loss report");
    return true;
}

} // namespace VelorScan
