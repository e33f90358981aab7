// SPDX-License-Identifier: GPL-3.0-or-later
// quorlinhub-log: copies what a game or installer prints (its standard input) into the game's
// log, keeping the log under its cap.
//
// A program of its own rather than a thread of the client: games outlive the client, and a
// pipe whose reader is gone kills its writer with SIGPIPE, while one nobody drains blocks it.
// This process leaves the client's session at once and reads until the last writer (the game,
// wine's server) closes the pipe. Writing the program's output straight into the file would
// need no helper, but nothing could then hold the file to its cap while the program runs on.

#include "capped_log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kDefaultMaxBytes = 1024 * 1024;

const char kUsage[] = "Usage: quorlinhub-log [--max-bytes N] LOGFILE HEADER\n"
                      "Appends HEADER as a line, then standard input until its end, to LOGFILE,\n"
                      "dropping its oldest runs so that it stays below N bytes (1 MiB by default).\n"
                      "Returns at once; a process of its own goes on reading.\n";

// Copies standard input to the log until its end. Without a log, or once it cannot be
// written (a full disk), reads on all the same: the writer must never block or get SIGPIPE.
void copyToLog(int fd, std::string_view header, std::size_t maxBytes)
{
    bool writable = fd >= 0 && CappedLog::startRun(fd, header, maxBytes);
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        if (writable)
            writable =
                CappedLog::append(fd, std::string_view(buffer, static_cast<std::size_t>(got)), maxBytes);
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::size_t maxBytes = kDefaultMaxBytes;
    int first = 1;
    if (argc > 2 && std::string_view(argv[1]) == "--max-bytes") {
        char *end = nullptr;
        const unsigned long long value = std::strtoull(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0' || value < 256) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        maxBytes = static_cast<std::size_t>(value);
        first = 3;
    }
    if (argc - first != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    // The parent returns at once, so the client reaps it without waiting and this process
    // is nobody's child that could become a zombie.
    const pid_t child = fork();
    if (child < 0) {
        std::perror("quorlinhub-log: fork");
        return 1;
    }
    if (child > 0)
        return 0;
    setsid();
    // The client's own output may be a pipe that someone reads to its end (a terminal's
    // pager, a test runner): a reader that lives on with the game must not hold it open.
    const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere >= 0) {
        dup2(nowhere, STDOUT_FILENO);
        dup2(nowhere, STDERR_FILENO);
        close(nowhere);
    }

    const int fd = open(argv[first], O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    copyToLog(fd, argv[first + 1], maxBytes);
    if (fd < 0)
        return 1;
    close(fd);
    return 0;
}
