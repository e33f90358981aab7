// SPDX-License-Identifier: GPL-3.0-or-later
#include "md5_hex.h"

#include <QCryptographicHash>

int HexEncode(char *out, const unsigned char *in, int n)
{
    // Each byte gives two digits, high half first. For example, 0xA7 gives "A7".
    static constexpr char Digits[] = "0123456789ABCDEF";
    int written = 0;
    for (int i = 0; i < n; ++i) {
        out[written++] = Digits[in[i] >> 4];
        out[written++] = Digits[in[i] & 0x0F];
    }
    out[written] = '\0';
    return written;
}

void Md5Hex(const char *data, int length, char out[33])
{
    // A negative length is treated as no data. The 16-byte MD5 then becomes 32 digits plus a zero,
    // which exactly fills `out`.
    const QByteArray digest =
        QCryptographicHash::hash(QByteArrayView(data, length > 0 ? length : 0), QCryptographicHash::Md5);
    HexEncode(out, reinterpret_cast<const unsigned char *>(digest.constData()),
              static_cast<int>(digest.size()));
}

QByteArray md5Hex(QByteArrayView data)
{
    const QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Md5);
    // toHex gives lower case, so the result is raised to match the digits that Md5Hex writes.
    return digest.toHex().toUpper();
}
