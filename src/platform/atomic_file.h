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

// Writes contents to a temporary file beside path, makes it durable, renames it over path
// and makes the rename durable. Any failure removes the temporary file, leaves path exactly
// as it was and returns false with the system's reason in *error. A new file gets the
// usual permissions; a replaced file keeps its own. The temporaries of path that writers
// killed in the middle of a replacement left behind go at the next replacement.
bool replace(const QString &path, QByteArrayView contents, QString *error = nullptr,
             const SystemCalls &calls = SystemCalls::real());

} // namespace AtomicFile
