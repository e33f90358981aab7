// SPDX-License-Identifier: GPL-3.0-or-later
#include "atomic_file.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AtomicFile {

namespace {

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool fail(QString *error, const QString &path, const QString &step, int code)
{
    if (error)
        *error = QStringLiteral("Cannot write %1: %2: %3").arg(path, step, systemText(code));
    return false;
}

bool writeAll(const SystemCalls &calls, int fd, QByteArrayView contents, int *code)
{
    const char *data = contents.data();
    qsizetype left = contents.size();
    while (left > 0) {
        const ssize_t written = calls.write(fd, data, static_cast<std::size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write that makes no progress without an error is a full disk in all but name.
            *code = written < 0 ? errno : ENOSPC;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// Read without setting it: umask() can only be read by changing it for the whole process,
// and another thread may be creating a file at that moment.
mode_t processUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return static_cast<mode_t>(mask);
            }
        }
    }
    // Kernels before 4.7 do not say.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// A new file gets what open() would have given it; a replaced one keeps its mode.
mode_t modeFor(const QByteArray &target)
{
    struct stat existing
    {
    };
    if (::stat(target.constData(), &existing) == 0)
        return existing.st_mode & 07777;
    return 0666 & ~processUmask();
}

void syncDirectory(const QByteArray &dir)
{
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

ssize_t systemWrite(int fd, const void *data, std::size_t size)
{
    return ::write(fd, data, size);
}

// A temporary is "<name>.XXXXXX.new" beside its file: a shape no one gives a file of their
// own, so that a later write can tell the temporaries of writers that died from the files
// of the user.
constexpr char TemporaryEnd[] = ".new";
constexpr int TemporaryEndLength = sizeof(TemporaryEnd) - 1;
constexpr int TemporaryRandomLength = 6;
// Attempts at a temporary that a cleaner of another writer removed before it was locked.
constexpr int TemporaryAttempts = 8;

bool isTemporaryOf(const QByteArray &entry, const QByteArray &name)
{
    if (entry.size() != name.size() + 1 + TemporaryRandomLength + TemporaryEndLength ||
        !entry.startsWith(name) || entry.at(name.size()) != '.' || !entry.endsWith(TemporaryEnd))
        return false;
    for (qsizetype i = name.size() + 1; i < name.size() + 1 + TemporaryRandomLength; ++i) {
        const char c = entry.at(i);
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

// Whether the name still stands for the open file.
bool namesFile(const char *path, int fd)
{
    struct stat named
    {
    };
    struct stat open
    {
    };
    return ::lstat(path, &named) == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

// A writer holds a lock on its temporary from just after creating it until it has renamed
// it, and the kernel drops the lock when the writer dies: a temporary nobody holds is left
// over from a writer that was killed.
void removeStaleTemporaries(const QByteArray &target)
{
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash);
    const QByteArray name = target.mid(slash + 1);
    DIR *entries = ::opendir(folder.constData());
    if (!entries)
        return;
    while (const dirent *entry = ::readdir(entries)) {
        if (!isTemporaryOf(QByteArray(entry->d_name), name))
            continue;
        const QByteArray path = folder + '/' + entry->d_name;
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // The name is checked again under the lock: the writer may have renamed it meanwhile.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && namesFile(path.constData(), fd))
            ::unlink(path.constData());
        ::close(fd);
    }
    ::closedir(entries);
}

// A new temporary beside target, locked; its name in *temporary. -1 with errno set when
// none could be made.
int createLockedTemporary(const QByteArray &target, QByteArray *temporary)
{
    for (int attempt = 0; attempt < TemporaryAttempts; ++attempt) {
        *temporary = target + '.' + QByteArray(TemporaryRandomLength, 'X') + TemporaryEnd;
        const int fd = ::mkostemps(temporary->data(), TemporaryEndLength, O_CLOEXEC);
        if (fd < 0)
            return -1;
        // Between its creation and this lock another writer's clean-up may take it for stale.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && namesFile(temporary->constData(), fd))
            return fd;
        ::close(fd);
    }
    errno = EBUSY;
    return -1;
}

} // namespace

const SystemCalls &SystemCalls::real()
{
    static const SystemCalls calls{systemWrite, ::fsync, ::close, ::rename};
    return calls;
}

bool replace(const QString &path, QByteArrayView contents, QString *error, const SystemCalls &calls,
             Access access)
{
    const QByteArray target = QFile::encodeName(path);
    removeStaleTemporaries(target);
    QByteArray temporary;
    const int fd = createLockedTemporary(target, &temporary);
    if (fd < 0)
        return fail(error, path, QStringLiteral("create"), errno);
    // mkostemps makes the temporary 0600, so account data is never readable by others, not
    // even for the moment before the mode below is set.
    const mode_t mode = access == Access::OwnerOnly ? 0600 : modeFor(target);
    // Holds the lock past the checked close below, until the temporary has its final name.
    const int lock = ::dup(fd);

    int code = 0;
    QString step;
    if (lock < 0) {
        code = errno;
        step = QStringLiteral("create");
    } else if (::fchmod(fd, mode) != 0) {
        code = errno;
        step = QStringLiteral("permissions");
    } else if (!writeAll(calls, fd, contents, &code)) {
        step = QStringLiteral("write");
    } else if (calls.fsync(fd) != 0) {
        code = errno;
        step = QStringLiteral("sync");
    }
    // Close is checked too: some file systems report a lost write only there.
    if (calls.close(fd) != 0 && code == 0) {
        code = errno;
        step = QStringLiteral("close");
    }
    if (code == 0 && calls.rename(temporary.constData(), target.constData()) != 0) {
        code = errno;
        step = QStringLiteral("rename");
    }
    if (code != 0)
        ::unlink(temporary.constData());
    if (lock >= 0)
        ::close(lock);
    if (code != 0)
        return fail(error, path, step, code);
    syncDirectory(QFile::encodeName(QFileInfo(path).absolutePath()));
    return true;
}

bool moveOver(const QString &from, const QString &to, QString *error)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return fail(error, to, QStringLiteral("rename"), errno);
    syncDirectory(QFile::encodeName(QFileInfo(to).absolutePath()));
    return true;
}

} // namespace AtomicFile
