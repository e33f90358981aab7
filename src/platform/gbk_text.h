// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

// Texts cross into GBK bytes only at packets, files and byte-length checks.
namespace Gbk {

QByteArray encode(const QString &text);
QString decode(const QByteArray &bytes);
// The text of a fixed-width field: its bytes up to the first zero byte or to the end of
// the field, whichever comes first.
QByteArray fieldText(const char *field, std::size_t width);
QString decodeField(const char *field, std::size_t width);

} // namespace Gbk
