// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>

// MD5 written as 32 upper-case hexadecimal digits and a zero: the password digest of the
// hello and the check of a downloaded client update.

// Writes 2 * n digits from "0123456789ABCDEF", high half of each byte first, then a zero.
// Returns 2 * n (0 for a negative n, which writes only the zero).
int HexEncode(char *out, const unsigned char *in, int n);

// MD5 of `length` bytes (none when negative) into `out`: 32 digits and a zero.
void Md5Hex(const char *data, int length, char out[33]);

// The 32 digits without the zero.
QByteArray md5Hex(QByteArrayView data);
