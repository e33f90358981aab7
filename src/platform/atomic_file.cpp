// SPDX-License-Identifier: GPL-3.0-or-later
#include "atomic_file.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdlib.h>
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

} // namespace

const SystemCalls &SystemCalls::real()
{
    static const SystemCalls calls{systemWrite, ::fsync, ::close, ::rename};
    return calls;
}

bool replace(const QString &path, QByteArrayView contents, QString *error, const SystemCalls &calls)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(error, path, QStringLiteral("create"), errno);

    int code = 0;
    QString step;
    if (::fchmod(fd, modeFor(target)) != 0) {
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
    if (code != 0) {
        ::unlink(temporary.constData());
        return fail(error, path, step, code);
    }
    syncDirectory(QFile::encodeName(QFileInfo(path).absolutePath()));
    return true;
}

} // namespace AtomicFile
