// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The values of the Run key, kept as XDG autostart entries in one folder so that the
// desktop session starts them at login. Each value is a desktop entry named after it whose
// Exec= line is the Windows command line requoted for the desktop; the command line itself
// is kept verbatim under a key of our own, so it reads back exactly as it was written.
// Entries without that key belong to other programs and are neither listed nor touched.
// Names compare case-insensitively, like the registry's.
class AutostartEntries
{
public:
    explicit AutostartEntries(QString dir);

    // In the order of the file names.
    QStringList names() const;
    std::optional<QString> read(const QString &name) const;
    // Creates or replaces the entry. False with a reason in *error when the name cannot name
    // a file, the command line holds control characters or names no program, or a file of
    // that name belongs to another program; nothing is written then.
    bool write(const QString &name, const QString &commandLine, QString *error) const;
    bool remove(const QString &name, QString *error) const;

private:
    struct Entry
    {
        QString name;
        QString fileName;
        QString data;
    };

    QList<Entry> entries() const;
    std::optional<Entry> find(const QString &name) const;

    QString m_dir;
};
