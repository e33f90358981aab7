// SPDX-License-Identifier: GPL-3.0-or-later
#include "bounded_file.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace BoundedFile {

namespace {

// This is the size of the one buffer reused by every read, and the most that consume receives in a
// single call.
constexpr qsizetype kPieceBytes = 256 * 1024;

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// This closes the descriptor on every return path of readFile after the open succeeds. A negative
// descriptor is ignored.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

Result failure(Outcome outcome, const QString &path, const QString &why)
{
    Result result;
    result.outcome = outcome;
    result.error = QStringLiteral("%1: %2").arg(path, why);
    return result;
}

// The steps run in order: open without following a link at the name, check with fstat that it is a
// regular file, clear O_NONBLOCK, then read. Nothing reaches consume before the file has passed
// the checks.
Result readFile(const QString &path, qsizetype maxBytes, bool cutAtBound,
                const std::function<void(QByteArrayView)> &consume)
{
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer that may never come.
    int fd = -1;
    do {
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR)
            return failure(Outcome::Missing, path, systemError(code));
        // ELOOP is a link at the name itself.
        return failure(code == ELOOP ? Outcome::NotAFile : Outcome::Failed, path, systemError(code));
    }
    const Descriptor file(fd);
    struct stat status = {};
    if (::fstat(fd, &status) != 0)
        return failure(Outcome::Failed, path, systemError(errno));
    if (!S_ISREG(status.st_mode))
        return failure(Outcome::NotAFile, path, QStringLiteral("not a regular file"));
    // A regular file never blocks; clearing the flag keeps a read from ending early.
    if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return failure(Outcome::Failed, path, systemError(errno));

    QByteArray piece(kPieceBytes, Qt::Uninitialized);
    qsizetype total = 0;
    for (;;) {
        // One byte past the bound tells a file of exactly maxBytes from a longer one.
        const qsizetype wanted = std::min(kPieceBytes, maxBytes + 1 - total);
        const ssize_t got = ::read(fd, piece.data(), static_cast<size_t>(wanted));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return failure(Outcome::Failed, path, systemError(errno));
        }
        if (got == 0)
            break;
        total += got;
        // Without the cut, TooLarge is returned before the overflowing piece is consumed. Only
        // earlier pieces have been given.
        if (total > maxBytes && !cutAtBound)
            return failure(Outcome::TooLarge, path, QStringLiteral("larger than %1 bytes").arg(maxBytes));
        // Bytes past maxBytes are held back. In readHead with maxBytes 10, a read of 11 gives
        // total 11, so consume receives 11 - 1 = 10 bytes and the loop ends just below.
        consume(QByteArrayView(piece.constData(), got - std::max<qsizetype>(0, total - maxBytes)));
        if (total >= maxBytes && cutAtBound)
            break;
    }
    Result result;
    result.outcome = Outcome::Read;
    return result;
}

// The bytes are moved into the result only on success, so any failure comes back with empty bytes.
Result readWhole(const QString &path, qsizetype maxBytes, bool cutAtBound)
{
    QByteArray bytes;
    Result result =
        readFile(path, maxBytes, cutAtBound, [&bytes](QByteArrayView piece) { bytes.append(piece); });
    if (result.ok())
        result.bytes = std::move(bytes);
    return result;
}

} // namespace

Result readPieces(const QString &path, qsizetype maxBytes, const std::function<void(QByteArrayView)> &consume)
{
    return readFile(path, maxBytes, false, consume);
}

Result read(const QString &path, qsizetype maxBytes)
{
    return readWhole(path, maxBytes, false);
}

Result readHead(const QString &path, qsizetype maxBytes)
{
    return readWhole(path, maxBytes, true);
}

} // namespace BoundedFile
