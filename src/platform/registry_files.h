// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// What the hive file and the Run key's autostart entries have in common: both are
// line-based text files that other programs read and write too.
namespace RegistryFiles {

void setError(QString *error, const QString &text);

// Key, value and entry names compare case-insensitively.
bool sameName(const QString &a, const QString &b);

// Control characters break the line-based formats; broken UTF-16 would not survive UTF-8.
bool hasControlCharacter(const QString &text);

} // namespace RegistryFiles
