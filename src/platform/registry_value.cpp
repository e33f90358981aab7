// SPDX-License-Identifier: GPL-3.0-or-later
#include "registry_value.h"

#include <QByteArray>
#include <QtEndian>

namespace RegistryValue {

namespace {

// Prefixes are matched case-insensitively; "hex(2):" is REG_EXPAND_SZ, while "dword:" and
// "hex(4):" are the two export forms of REG_DWORD.
const QLatin1String kExpandablePrefix("hex(2):");
const QLatin1String kDwordPrefix("dword:");
const QLatin1String kDwordBytesPrefix("hex(4):");

// The bytes of a "hex(N):" value: two hex digits each, separated by commas; blanks are allowed
// around them, as exports wrap long values.
std::optional<QByteArray> hexBytes(QStringView digits)
{
    QByteArray bytes;
    // Each byte takes two digits and a comma, so size / 3 + 1 covers it: "25,00" (5 characters)
    // reserves 2.
    bytes.reserve(digits.size() / 3 + 1);
    for (QStringView item : digits.split(u',')) {
        item = item.trimmed();
        // An empty item is accepted only when the whole text is blank, so "hex(2):" alone gives
        // zero bytes; an empty item among others ("25,,00", a trailing comma) fails the size check
        // below.
        if (item.isEmpty() && digits.trimmed().isEmpty())
            break;
        bool ok = false;
        const uint byte = item.toUInt(&ok, 16);
        // Exactly two digits each: "5" and "255" are refused even though toUInt reads them.
        if (!ok || item.size() != 2)
            return std::nullopt;
        bytes.append(static_cast<char>(byte));
    }
    return bytes;
}

std::optional<std::int32_t> dword(const QString &data)
{
    if (data.startsWith(kDwordPrefix, Qt::CaseInsensitive)) {
        const QStringView digits = QStringView(data).sliced(kDwordPrefix.size()).trimmed();
        bool ok = false;
        const uint number = digits.toUInt(&ok, 16);
        // At most eight hex digits; "dword:ffffffff" reads as 4294967295 and casts to -1.
        if (!ok || digits.size() > 8)
            return std::nullopt;
        return static_cast<std::int32_t>(number);
    }
    if (data.startsWith(kDwordBytesPrefix, Qt::CaseInsensitive)) {
        const std::optional<QByteArray> bytes = hexBytes(QStringView(data).sliced(kDwordBytesPrefix.size()));
        if (!bytes || bytes->size() != 4)
            return std::nullopt;
        // Four little-endian bytes: "hex(4):03,00,00,00" gives 3.
        return qFromLittleEndian<std::int32_t>(bytes->constData());
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> text(const HiveDocument::Value &value, const WindowsEnvironment &environment)
{
    // Plain strings come back unchanged; the dword forms are tried before "hex(2):".
    if (value.isString)
        return value.data;
    if (const std::optional<std::int32_t> number = dword(value.data))
        return QString::number(*number);
    if (!value.data.startsWith(kExpandablePrefix, Qt::CaseInsensitive))
        return std::nullopt;
    const std::optional<QByteArray> bytes =
        hexBytes(QStringView(value.data).sliced(kExpandablePrefix.size()));
    // An odd byte count cannot hold whole UTF-16 units.
    if (!bytes || bytes->size() % 2 != 0)
        return std::nullopt;
    QString decoded;
    decoded.reserve(bytes->size() / 2);
    for (qsizetype i = 0; i < bytes->size(); i += 2) {
        // Each byte pair is one little-endian UTF-16 unit; a surrogate pair is appended as its two
        // units.
        const char16_t unit = qFromLittleEndian<char16_t>(bytes->constData() + i);
        // A program reads the string up to its terminating zero.
        if (unit == 0)
            break;
        decoded += QChar(unit);
    }
    return environment.expand(decoded);
}

QString expandableForm(const QString &text)
{
    // One unit more than the text, left zero, gives the terminating zero: "%" becomes
    // "hex(2):25,00,00,00".
    QByteArray bytes((text.size() + 1) * 2, '\0');
    for (qsizetype i = 0; i < text.size(); ++i)
        qToLittleEndian<char16_t>(text[i].unicode(), bytes.data() + 2 * i);
    return kExpandablePrefix + QString::fromLatin1(bytes.toHex(','));
}

} // namespace RegistryValue
