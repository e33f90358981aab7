// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <sys/types.h>

// Replacing a file whole: the one way every file the client and its tools keep is written.
namespace AtomicFile {

// The system calls a replacement makes, so that tests can make each of them fail.
struct SystemCalls
{
    ssize_t (*write)(int fd, const void *data, std::size_t size);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*rename)(const char *from, const char *to);

    static const SystemCalls &real();
};

enum class Access {
    // A new file gets the usual permissions; a replaced file keeps its own.
    Usual,
    // Files with account data: the file and its temporary are read and written by their
    // owner only (0600), whatever the old file allowed.
    OwnerOnly,
};

// Writes contents to a temporary file beside path, makes it durable, renames it over path
// and makes the rename durable. Any failure removes the temporary file, leaves path exactly
// as it was and returns false with the system's reason in *error. The temporaries of path
// that writers killed in the middle of a replacement left behind go at the next replacement.
bool replace(const QString &path, QByteArrayView contents, QString *error = nullptr,
             const SystemCalls &calls = SystemCalls::real(), Access access = Access::Usual);
// The same for a file that holds account data.
inline bool replacePrivate(const QString &path, QByteArrayView contents, QString *error = nullptr)
{
    return replace(path, contents, error, SystemCalls::real(), Access::OwnerOnly);
}

// Renames `from`, a file beside `to` that is already durable, over `to` and makes the rename
// durable. On failure `from` stays and *error gives the system's reason.
bool moveOver(const QString &from, const QString &to, QString *error = nullptr);

} // namespace AtomicFile
