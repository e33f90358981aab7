// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>

// Texts cross into GBK bytes only at packets, files and byte-length checks.
namespace Gbk {

// Characters GBK cannot hold become a substitute: for texts that are GBK by origin
// (decoded from a packet or file, or our own).
QByteArray encode(const QString &text);
// The GBK bytes of a text that GBK holds whole, or nothing when it cannot (an emoji, a
// broken surrogate): for text the user typed, whose bytes must be the ones typed.
std::optional<QByteArray> encodeExact(const QString &text);
QString decode(const QByteArray &bytes);
// The text of a fixed-width field: its bytes up to the first zero byte or to the end of
// the field, whichever comes first.
QByteArray fieldText(const char *field, std::size_t width);
QString decodeField(const char *field, std::size_t width);

} // namespace Gbk
