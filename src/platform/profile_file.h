// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// An INI profile file with the semantics of the Windows profile functions: section and
// key names compare case-insensitively and without surrounding blanks, an integer read
// parses the value's leading digits (an optional sign first), giving 0 for a value without
// them and the default only when the key is missing, and a write keeps every other line of
// the file as it was.
class ProfileFile
{
public:
    explicit ProfileFile(QString path);

    int readInt(const QString &section, const QString &key, int defaultValue) const;
    QString readString(const QString &section, const QString &key, const QString &defaultValue = {}) const;
    // Creates the file, section or key as needed. The file is replaced whole; false with the
    // reason in *error when it cannot be written, and then it is left as it was.
    // Text the GBK file cannot hold is refused, not altered.
    bool writeString(const QString &section, const QString &key, const QString &value,
                     QString *error = nullptr);

private:
    QString m_path;
};
