// SPDX-License-Identifier: GPL-3.0-or-later
#include "password_cipher.h"

#include "md5_hex.h"

#include <QCryptographicHash>

#include <cstring>
#include <utility>

namespace {

constexpr char PassPhrase[] = "vexbmrq@";
constexpr std::size_t MaxPasswordBytes = 16;
// Two hexadecimal digits per byte, so the longest text decodes to MaxPasswordBytes bytes and a
// 16-byte password fills 32 digits plus a zero, the 33 bytes the header asks for.
constexpr std::size_t MaxCipherDigits = 32;

// Either case is accepted, e.g. 'b' and 'B' both give 11; -1 lets DecryptSavedPassword reject the
// text before anything is written.
int hexDigitValue(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    return -1;
}

// A new Rc4 on each call restarts the keystream, so every text is enciphered from its first byte.
// Enciphering and deciphering are the same XOR, which is why both directions share this helper.
void applySavedPasswordKey(unsigned char *data, std::size_t length)
{
    const auto key = savedPasswordKey();
    Rc4(key.data(), key.size()).apply(data, length);
}

} // namespace

// The state starts as the identity permutation; an empty key leaves it there and avoids the modulo
// by zero below.
Rc4::Rc4(const unsigned char *key, std::size_t keyLength)
{
    for (std::size_t i = 0; i < m_state.size(); ++i)
        m_state[i] = static_cast<std::uint8_t>(i);
    if (keyLength == 0)
        return;
    std::uint8_t j = 0;
    for (std::size_t i = 0; i < m_state.size(); ++i) {
        // The uint8_t cast wraps j modulo 256, so it always indexes inside the 256-entry state.
        j = static_cast<std::uint8_t>(j + m_state[i] + key[i % keyLength]);
        std::swap(m_state[i], m_state[j]);
    }
}

void Rc4::apply(unsigned char *data, std::size_t length)
{
    for (std::size_t k = 0; k < length; ++k) {
        // m_i and m_j live in the object, so a second apply on the same Rc4 continues the
        // keystream where the first stopped.
        m_i = static_cast<std::uint8_t>(m_i + 1);
        m_j = static_cast<std::uint8_t>(m_j + m_state[m_i]);
        std::swap(m_state[m_i], m_state[m_j]);
        data[k] ^= m_state[static_cast<std::uint8_t>(m_state[m_i] + m_state[m_j])];
    }
}

std::array<unsigned char, 16> savedPasswordKey()
{
    // Only the characters of the pass phrase are hashed; sizeof - 1 leaves out its terminating
    // zero.
    const QByteArray digest =
        QCryptographicHash::hash(QByteArrayView(PassPhrase, sizeof PassPhrase - 1), QCryptographicHash::Md5);
    std::array<unsigned char, 16> key{};
    std::memcpy(key.data(), digest.constData(), key.size());
    return key;
}

bool EncryptSavedPassword(char *text)
{
    const std::size_t n = std::strlen(text);
    if (n > MaxPasswordBytes)
        return false;
    unsigned char cipher[MaxPasswordBytes];
    std::memcpy(cipher, text, n);
    applySavedPasswordKey(cipher, n);
    HexEncode(text, cipher, static_cast<int>(n));
    return true;
}

bool DecryptSavedPassword(char *text)
{
    const std::size_t n = std::strlen(text);
    if (n > MaxCipherDigits)
        return false;
    // An odd digit count drops the last digit: "ABC" decodes one byte and the zero goes to
    // text[1].
    const std::size_t count = n / 2;
    unsigned char bytes[MaxCipherDigits / 2];
    for (std::size_t i = 0; i < count; ++i) {
        const int high = hexDigitValue(text[2 * i]);
        const int low = hexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
    applySavedPasswordKey(bytes, count);
    // The password, at most 16 bytes, overwrites the front of the digits it came from.
    std::memcpy(text, bytes, count);
    text[count] = '\0';
    return true;
}
