// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Remembered passwords are enciphered with RC4 and kept as hexadecimal text. The key is the
// one the default Windows provider for PROV_RSA_FULL (the Strong provider) derives from
// the MD5 hash of the pass phrase: all 16 bytes of the digest, no salt, so user.dat files
// stay readable on both systems.

class Rc4
{
public:
    Rc4(const unsigned char *key, std::size_t keyLength);

    // Enciphers or deciphers in place; the keystream continues across calls.
    void apply(unsigned char *data, std::size_t length);

private:
    std::array<std::uint8_t, 256> m_state{};
    std::uint8_t m_i = 0;
    std::uint8_t m_j = 0;
};

// The 16-byte RC4 key of remembered passwords.
std::array<unsigned char, 16> savedPasswordKey();

// Replaces a zero-terminated password of at most 16 bytes by its enciphered bytes as 2 * n
// upper-case hexadecimal digits and a zero; the buffer must hold 33 bytes. False, with the
// text unchanged, for a longer password.
bool EncryptSavedPassword(char *text);

// Turns such a text (at most 32 digits; 0-9, A-F and a-f) back into the zero-terminated
// password in place. False, with the text unchanged, for a longer text or one with a
// character that is not a hexadecimal digit among its pairs.
bool DecryptSavedPassword(char *text);
