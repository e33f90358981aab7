// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "hive_document.h"

#include <QString>
#include <QStringList>

#include <optional>

// The per-user registry: HKEY_CURRENT_USER kept in a hive file of our own, in the
// Windows registry export format. Key and value names compare case-insensitively and
// keep the case they were created with; values are strings only.
//
// Every write reads the file afresh, changes it and replaces it atomically under an
// exclusive file lock, so the client and installers (through quorlinhub-reg) can write
// at the same moment without losing each other's values.
//
// The key "SOFTWARE\Microsoft\Windows\CurrentVersion\Run" is not stored in the file:
// its values are the desktop session's autostart entries, and the key always exists.
//
// Key paths are relative to HKEY_CURRENT_USER and use backslashes ("Software\VivUv").
class RegistryHive
{
public:
    // Windows' own limits, checked before anything is written: a key name of at most 255
    // characters at each level, at most 512 levels, a value name of at most 16,383
    // characters. Keys already in the file are read whatever their size.
    static constexpr qsizetype MaxKeyNameLength = 255;
    static constexpr qsizetype MaxKeyDepth = 512;
    static constexpr qsizetype MaxValueNameLength = 16383;
    // The largest file that is read; a write that would make the file larger is refused. The
    // hive is read where it is asked, on the GUI thread too: this much parses in about a
    // tenth of a second, and is thousands of times what the client and its games write.
    static constexpr qint64 MaxFileBytes = 8 * 1024 * 1024;

    struct StringValue
    {
        QString name;
        QString data;
    };

    // The hive of the current user: $XDG_CONFIG_HOME/quorlinhub/HKCU.reg.
    static RegistryHive forCurrentUser();
    // A hive stored in an explicit file; autostart entries go to autostartDir.
    RegistryHive(QString hiveFile, QString autostartDir);

    QString hiveFile() const { return m_hiveFile; }

    // Whether the key exists (the opening of a key without creating it).
    bool keyExists(const QString &key) const;
    // The string value, or nothing when the key or value is missing.
    std::optional<QString> readString(const QString &key, const QString &name) const;
    // In the order they were added; values of other types included.
    QStringList valueNames(const QString &key) const;
    // The key's string values in one read, in the order they were added.
    QList<StringValue> stringValues(const QString &key) const;
    // The key's values of every type in one read, in the order they were added: others than
    // strings in their exported form ("dword:00000003", "hex(2):...").
    QList<HiveDocument::Value> values(const QString &key) const;
    // By name, case-insensitively.
    QStringList subKeyNames(const QString &key) const;

    // Each write returns false with a reason in *error when the hive cannot be written
    // (damaged file, a name beyond the limits, no permission, disk full, a file that would
    // grow too large); the file is then left as it was. A write that changes nothing leaves
    // the file untouched.
    bool createKey(const QString &key, QString *error = nullptr);
    // Creates the key (and its parents) when missing.
    bool writeString(const QString &key, const QString &name, const QString &data, QString *error = nullptr);
    bool deleteValue(const QString &key, const QString &name, QString *error = nullptr);
    // Deletes the key with its values and subkeys.
    bool deleteKey(const QString &key, QString *error = nullptr);

    // Whether the hive file can be parsed; a missing file is a valid, empty hive.
    bool isReadable(QString *error = nullptr) const;

private:
    QString m_hiveFile;
    QString m_autostartDir;
};
