// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The bytes of user.dat as the tests expect them, built field by field.

#include <QByteArray>
#include <QtEndian>

#include <array>
#include <cstring>

namespace UserDatBytes {

inline std::array<char, 20> nameField(const QByteArray &name)
{
    std::array<char, 20> field{};
    // The name must be at most 20 bytes. A 20-byte name leaves no terminator.
    std::memcpy(field.data(), name.constData(), static_cast<std::size_t>(name.size()));
    return field;
}

inline QByteArray fileHeader(const QByteArray &lastUserName, qint32 count)
{
    // Header: a 10-byte tag with its NUL, a 20-byte zero-padded name and a 4-byte little-endian
    // count, 34 bytes in all.
    QByteArray bytes = QByteArray("RUZI1.0.1") + '\0';
    bytes += lastUserName + QByteArray(20 - lastUserName.size(), '\0');
    char countBytes[4];
    qToLittleEndian(count, countBytes);
    return bytes + QByteArray(countBytes, 4);
}

inline QByteArray accountRecord(char flag, const QByteArray &name, const QByteArray &passwordText)
{
    // One record is 1 + 20 + 40 = 61 bytes: a flag, a zero-padded name of at most 20 bytes and a
    // zero-padded password text of at most 40.
    return QByteArray(1, flag) + name + QByteArray(20 - name.size(), '\0') + passwordText +
           QByteArray(40 - passwordText.size(), '\0');
}

} // namespace UserDatBytes
