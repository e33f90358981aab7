// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "hive_document.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// The two forms in which wine gives out a prefix's HKEY_CURRENT_USER.
namespace WineRegistry {

// The largest file that is read: wine's own registry files of a busy prefix stay far below.
constexpr qsizetype MaxFileBytes = 256 * 1024 * 1024;
// What is kept of a file: a portal lists a hundred games at most and wine's environment is a
// few keys, and a file planted with millions of keys must not cost the session its memory.
// Keys and values past these bounds are left out.
constexpr qsizetype MaxKeptKeys = 4096;
constexpr qsizetype MaxKeptBytes = 4 * 1024 * 1024;
// A longer line (or value over continued lines) is passed over: wine wraps what it writes.
constexpr qsizetype MaxLineBytes = 1024 * 1024;

// A key to read from a file: a path below the hive's root ("Software\VivUv"), alone or with
// the keys below it.
struct WantedKey
{
    QString path;
    bool withSubKeys = true;
};

// The wanted keys of a file that the wine server keeps for a hive ("WINE REGISTRY Version 2":
// key paths relative to the hive, a time stamp after each key, "#" lines, "\x" escapes, typed
// values). Plain strings are string values; expandable ones (str(2)) take the export's form
// "hex(2):...", so that they read as the same value from every source; other types are kept
// as not strings in the file's own form ("dword:00000001"). Nothing when the text is not such
// a file.
std::optional<HiveDocument> parseServerFile(QByteArrayView bytes, const QList<WantedKey> &wanted);
// The keys at and below `under`.
std::optional<HiveDocument> parseServerFile(QByteArrayView bytes, QStringView under);

// A regedit export of HKEY_CURRENT_USER keys: UTF-16 with its byte-order mark, as wine's
// regedit writes it, or UTF-8.
std::optional<HiveDocument> parseExport(QByteArrayView bytes);

// What tells one state of a file from another: wine replaces its files by renaming a new one
// over them, which a time stamp alone may not show within its resolution.
struct FileStamp
{
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    bool operator==(const FileStamp &) const = default;
};
// Nothing when the file does not exist. A link is stamped as itself: it is never read.
std::optional<FileStamp> stampOf(const QString &path);

// The whole file when it exists, is a regular file and holds at most MaxFileBytes; it never
// reads more than that.
std::optional<QByteArray> readBounded(const QString &path);

// The wanted keys of one of wine's registry files, read again only when the file changed.
class ServerFileReader
{
public:
    explicit ServerFileReader(QList<WantedKey> wanted);

    enum class Refresh { Unchanged, Read, TooLarge };

    // Reads the file when it is not the one last read (Read). A missing or unreadable file,
    // or one that is not a regular file, reads as no keys. A file larger than maxBytes is
    // left unread, and the reader as it was, with TooLarge: a caller that must not wait
    // reads it elsewhere with a larger bound.
    Refresh refresh(const QString &path, qsizetype maxBytes = MaxFileBytes);
    const HiveDocument &document() const { return m_document; }
    // Whether the last read found the file.
    bool exists() const { return m_stamp.has_value(); }
    // The file's time when it was read, in nanoseconds since the epoch.
    qint64 modifiedNs() const { return m_stamp ? m_stamp->modifiedNs : 0; }

private:
    QList<WantedKey> m_wanted;
    QString m_path;
    std::optional<FileStamp> m_stamp;
    bool m_read = false;
    HiveDocument m_document;
};

} // namespace WineRegistry
