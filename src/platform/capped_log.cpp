// SPDX-License-Identifier: GPL-3.0-or-later
#include "capped_log.h"

#include <cerrno>
#include <string>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CappedLog {

namespace {

constexpr std::string_view kDroppedNote = "[... earlier output dropped ...]\n";

bool writeAllAt(int fd, std::string_view bytes, off_t offset)
{
    while (!bytes.empty()) {
        const ssize_t written = pwrite(fd, bytes.data(), bytes.size(), offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += written;
    }
    return true;
}

// Shrinks `into` to what could be read: a file cut meanwhile yields less.
void readAllAt(int fd, std::string &into, off_t offset)
{
    std::size_t done = 0;
    while (done < into.size()) {
        const ssize_t got =
            pread(fd, into.data() + done, into.size() - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    into.resize(done);
}

bool isRunStart(std::string_view text, std::size_t at)
{
    return (at == 0 || text[at - 1] == '\n') && text.substr(at, RunMarker.size()) == RunMarker;
}

// The first run header at or after `from`; npos when none.
std::size_t nextRunStart(std::string_view text, std::size_t from)
{
    for (std::size_t at = text.find(RunMarker, from); at != std::string_view::npos;
         at = text.find(RunMarker, at + 1)) {
        if (isRunStart(text, at))
            return at;
    }
    return std::string_view::npos;
}

// The last run header before `before`; npos when none.
std::size_t lastRunStart(std::string_view text, std::size_t before)
{
    std::size_t at = before;
    while (at > 0) {
        at = text.rfind(RunMarker, at - 1);
        if (at == std::string_view::npos)
            return at;
        if (isRunStart(text, at))
            return at;
    }
    return std::string_view::npos;
}

// What stays of `text` (old content and the new bytes together) when it must shrink to `keep`.
std::string trimmed(std::string_view text, std::size_t keep)
{
    const std::size_t cut = text.size() - keep;
    const std::size_t run = nextRunStart(text, cut);
    if (run != std::string_view::npos)
        return std::string(text.substr(run));

    // One run outgrew the cap on its own: its header stays, then its newest whole lines.
    std::string kept;
    const std::size_t header = lastRunStart(text, cut);
    if (header != std::string_view::npos) {
        const std::size_t headerEnd = text.find('\n', header);
        if (headerEnd != std::string_view::npos && headerEnd - header < keep / 2)
            kept.append(text.substr(header, headerEnd + 1 - header));
    }
    kept.append(kDroppedNote);
    std::size_t from = text.find('\n', cut);
    from = from == std::string_view::npos || from + 1 >= text.size() ? cut : from + 1;
    kept.append(text.substr(from));
    return kept;
}

class Lock
{
public:
    explicit Lock(int fd) : m_fd(fd)
    {
        while (flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~Lock() { flock(m_fd, LOCK_UN); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    int m_fd;
};

} // namespace

bool startRun(int fd, std::string_view header, std::size_t maxBytes)
{
    // A header is one only at the start of a line, and the last run may have ended mid-line.
    char last = '\n';
    struct stat info
    {
    };
    if (fstat(fd, &info) == 0 && info.st_size > 0 && pread(fd, &last, 1, info.st_size - 1) != 1)
        last = '\n';
    std::string line;
    if (last != '\n')
        line += '\n';
    line.append(header);
    line += '\n';
    return append(fd, line, maxBytes);
}

bool append(int fd, std::string_view bytes, std::size_t maxBytes)
{
    const Lock lock(fd);
    struct stat info
    {
    };
    if (fstat(fd, &info) != 0)
        return false;
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size + bytes.size() <= maxBytes)
        return writeAllAt(fd, bytes, info.st_size);

    // Only the newest cap's worth of the file can stay: a file planted far larger is not read whole.
    const std::size_t oldKept = size < maxBytes ? size : maxBytes;
    std::string text(oldKept, '\0');
    readAllAt(fd, text, static_cast<off_t>(size - oldKept));
    if (bytes.size() > maxBytes)
        bytes = bytes.substr(bytes.size() - maxBytes);
    text.append(bytes);
    const std::string kept = trimmed(text, maxBytes / 2);
    return writeAllAt(fd, kept, 0) && ftruncate(fd, static_cast<off_t>(kept.size())) == 0;
}

} // namespace CappedLog
