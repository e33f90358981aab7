// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The text of an INI profile file with the semantics of the Windows profile functions:
// section and key names compare case-insensitively and without surrounding blanks, an
// integer read parses the value's leading digits (an optional sign first), giving 0 for a
// value without them and the default only when the key is missing, and a write keeps every
// other line as it was.
class ProfileText
{
public:
    explicit ProfileText(QByteArray bytes = {});

    int readInt(const QString &section, const QString &key, int defaultValue) const;
    QString readString(const QString &section, const QString &key, const QString &defaultValue = {}) const;
    // Adds the section or key as needed. Text the GBK file cannot hold, and names that would
    // not read back as themselves, are refused with the reason in *error, and then the text
    // stays as it was.
    bool writeString(const QString &section, const QString &key, const QString &value,
                     QString *error = nullptr);

    const QByteArray &bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// A profile file on disk, read anew for every call as the Windows functions do. A missing
// or unreadable file reads as an empty one. Written for its owner only (0600): the client's
// profile says which accounts it remembers.
class ProfileFile
{
public:
    // Far past any settings file a client writes; a larger one is not read.
    static constexpr qsizetype MaxFileBytes = 4 * 1024 * 1024;

    explicit ProfileFile(QString path);

    int readInt(const QString &section, const QString &key, int defaultValue) const;
    QString readString(const QString &section, const QString &key, const QString &defaultValue = {}) const;
    // Creates the file, section or key as needed. The file is replaced whole; false with the
    // reason in *error when it cannot be written, and then it is left as it was.
    bool writeString(const QString &section, const QString &key, const QString &value,
                     QString *error = nullptr);

    // For several keys read or written together, one read and one replace: the file's text
    // (empty for a missing file; nothing, with the reason in *error, when it exists but cannot
    // be read, is no regular file or is larger than MaxFileBytes), and the text put in the
    // file's place whole.
    std::optional<ProfileText> contents(QString *error = nullptr) const;
    bool replace(const ProfileText &text, QString *error = nullptr);

private:
    QString m_path;
};
