// SPDX-License-Identifier: GPL-3.0-or-later
#include "no_follow_file.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace NoFollowFile {

namespace {

// The size of each read and of the one buffer reused for them, so a piece handed to consume never
// exceeds it.
constexpr qsizetype kPieceBytes = 256 * 1024;

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Owns a descriptor and closes it when it goes out of scope unless release() handed it on. Copying
// is deleted so that no descriptor is ever closed twice.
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
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// The one way in for every function here: the name itself, never a link's target, and
// only a regular file. O_NONBLOCK is for the open alone, so that a FIFO cannot hold it up
// waiting for a writer; a truncate of anything but a regular file is harmless and refused
// right after.
int openRegular(const QString &path, int flags, Outcome *outcome, QString *why)
{
    int fd = -1;
    do
        fd = ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // errno is saved at once, before anything else can change it.
        const int code = errno;
        // ELOOP is a link at the name itself.
        *outcome = code == ENOENT || code == ENOTDIR ? Outcome::Missing
                   : code == ELOOP                   ? Outcome::NotAFile
                                                     : Outcome::Failed;
        *why = code == ELOOP ? QStringLiteral("it is a link") : systemError(code);
        return -1;
    }
    // From here every early return closes the descriptor; only the success at the end releases it
    // to the caller.
    Descriptor file(fd);
    struct stat status = {};
    // fstat looks at what was actually opened, not at whatever the name may point to by now.
    if (::fstat(fd, &status) != 0) {
        *outcome = Outcome::Failed;
        *why = systemError(errno);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        *outcome = Outcome::NotAFile;
        *why = QStringLiteral("it is not a regular file");
        return -1;
    }
    // A regular file never blocks; clearing the flag keeps a read from ending early.
    if (const int fileFlags = ::fcntl(fd, F_GETFL);
        fileFlags < 0 || ::fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK) != 0) {
        *outcome = Outcome::Failed;
        *why = systemError(errno);
        return -1;
    }
    return file.release();
}

Result failure(Outcome outcome, const QString &path, const QString &why)
{
    Result result;
    result.outcome = outcome;
    result.error = QStringLiteral("%1: %2").arg(path, why);
    return result;
}

// Reads at most maxBytes + 1 bytes. With maxBytes 10 and an 11-byte file, the read asks for 11 and
// gets 11. Without cutAtBound that is TooLarge before anything is consumed; with it, 11 - 1 = 10
// bytes go to consume and the loop stops. A file of exactly 10 bytes consumes 10, then a 1-byte
// read returns 0 and the outcome is Read.
Result readFile(const QString &path, qsizetype maxBytes, bool cutAtBound,
                const std::function<void(QByteArrayView)> &consume)
{
    // Only a failing openRegular sets outcome and why.
    Outcome outcome = Outcome::Failed;
    QString why;
    const Descriptor file(openRegular(path, O_RDONLY, &outcome, &why));
    if (file.get() < 0)
        return failure(outcome, path, why);

    // consume gets a view into this buffer, which the next read overwrites, so consume must copy
    // what it keeps.
    QByteArray piece(kPieceBytes, Qt::Uninitialized);
    qsizetype total = 0;
    for (;;) {
        // One byte past the bound tells a file of exactly maxBytes from a longer one.
        const qsizetype wanted = std::min(kPieceBytes, maxBytes + 1 - total);
        const ssize_t got = ::read(file.get(), piece.data(), static_cast<size_t>(wanted));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return failure(Outcome::Failed, path, systemError(errno));
        }
        if (got == 0)
            break;
        total += got;
        if (total > maxBytes && !cutAtBound)
            return failure(Outcome::TooLarge, path, QStringLiteral("larger than %1 bytes").arg(maxBytes));
        // Only with cutAtBound can total pass maxBytes here, and then only the extra byte is
        // trimmed.
        consume(QByteArrayView(piece.constData(), got - std::max<qsizetype>(0, total - maxBytes)));
        if (total >= maxBytes && cutAtBound)
            break;
    }
    Result result;
    result.outcome = Outcome::Read;
    return result;
}

// The bytes go into the result only when the outcome is Read, so on any failure the result's bytes
// stay empty.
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

// lstat reports on the name itself, so a link gives -1 rather than its target's size, and nothing
// is opened.
qint64 regularSize(const QString &path)
{
    struct stat status = {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    return status.st_size;
}

void removeUnlessRegular(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status = {};
    // The unlink's result is not checked: whatever could not be removed simply stays.
    if (::lstat(name.constData(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
        ::unlink(name.constData());
}

bool open(QFile &file, const QString &path, QIODevice::OpenMode mode, QString *error)
{
    int flags = O_RDONLY;
    // ReadWrite is tested first because it contains the WriteOnly bit.
    if ((mode & QIODevice::ReadWrite) == QIODevice::ReadWrite)
        flags = O_RDWR | O_CREAT;
    else if (mode & QIODevice::WriteOnly)
        flags = O_WRONLY | O_CREAT;
    if (mode & QIODevice::Truncate)
        flags |= O_TRUNC;
    Outcome outcome = Outcome::Failed;
    QString why;
    Descriptor fd(openRegular(path, flags, &outcome, &why));
    // With AutoCloseHandle the QFile closes the descriptor itself, so it is released here to keep
    // it from being closed twice.
    if (fd.get() >= 0 && file.open(fd.get(), mode, QFileDevice::AutoCloseHandle)) {
        fd.release();
        return true;
    }
    // When the QFile refuses an open descriptor, its error text replaces the one from openRegular,
    // and Descriptor closes the descriptor.
    if (fd.get() >= 0)
        why = file.errorString();
    file.setFileName(path);
    if (error)
        *error = why;
    return false;
}

// Pieces are never cut at the bound: a longer file ends in TooLarge.
Result readPieces(const QString &path, qsizetype maxBytes, const std::function<void(QByteArrayView)> &consume)
{
    return readFile(path, maxBytes, false, consume);
}

Result read(const QString &path, qsizetype maxBytes)
{
    return readWhole(path, maxBytes, false);
}

// Stops quietly at maxBytes instead of failing.
Result readHead(const QString &path, qsizetype maxBytes)
{
    return readWhole(path, maxBytes, true);
}

} // namespace NoFollowFile
