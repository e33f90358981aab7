// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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
    // The hive of the current user: $XDG_CONFIG_HOME/quorlinhub/HKCU.reg.
    static RegistryHive forCurrentUser();
    // A hive stored in an explicit file; autostart entries go to autostartDir.
    RegistryHive(QString hiveFile, QString autostartDir);

    QString hiveFile() const { return m_hiveFile; }

    // Whether the key exists (the opening of a key without creating it).
    bool keyExists(const QString &key) const;
    // The string value, or nothing when the key or value is missing.
    std::optional<QString> readString(const QString &key, const QString &name) const;
    QStringList valueNames(const QString &key) const;
    QStringList subKeyNames(const QString &key) const;

    // Each write returns false with a reason in *error when the hive cannot be written
    // (damaged file, no permission, disk full); the file is then left as it was.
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
