// SPDX-License-Identifier: GPL-3.0-or-later
#include "gbk_text.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <cstring>

namespace Gbk {
namespace {

// Opening an ICU converter costs more than a conversion of a short field, and the catalogue
// converts hundreds of them per rebuild, so each thread keeps one converter of each kind.
// Stateless: a field cut inside a double-byte character must not leak its half into the
// next conversion.
QStringEncoder &encoder()
{
    thread_local QStringEncoder converter("GBK", QStringConverter::Flag::Stateless);
    converter.resetState();
    return converter;
}

QStringDecoder &decoder()
{
    thread_local QStringDecoder converter("GBK", QStringConverter::Flag::Stateless);
    converter.resetState();
    return converter;
}

} // namespace

QByteArray encode(const QString &text)
{
    return encoder().encode(text);
}

std::optional<QByteArray> encodeExact(const QString &text)
{
    // A character GBK cannot hold comes back as another one; so does one the converter maps
    // one way only.
    QByteArray bytes = encode(text);
    if (decode(bytes) != text)
        return std::nullopt;
    return bytes;
}

QString decode(const QByteArray &bytes)
{
    return decoder().decode(bytes);
}

QByteArray fieldText(const char *field, std::size_t width)
{
    if (field == nullptr || width == 0)
        return {};
    const void *zero = std::memchr(field, 0, width);
    const std::size_t length =
        zero ? static_cast<std::size_t>(static_cast<const char *>(zero) - field) : width;
    return QByteArray(field, static_cast<qsizetype>(length));
}

QString decodeField(const char *field, std::size_t width)
{
    return decode(fieldText(field, width));
}

} // namespace Gbk
