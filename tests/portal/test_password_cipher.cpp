// SPDX-License-Identifier: GPL-3.0-or-later
#include "password_cipher.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>

#include <cstring>
#include <utility>

namespace {

// RC4 written out from its definition, to pin the key derivation independently of the
// implementation under test.
QByteArray referenceKeystream(const QByteArray &key, int length)
{
    // Key scheduling: the state starts as the identity permutation, and each position is swapped
    // with one picked by a running sum of state and key bytes. The key must be non-empty, since it
    // is indexed modulo its size.
    unsigned char s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        // The key repeats cyclically over the 256 steps, so a 16-byte key is read 16 times.
        j = (j + s[i] + static_cast<unsigned char>(key[i % key.size()])) % 256;
        std::swap(s[i], s[j]);
    }
    QByteArray stream;
    // Generation: each output byte advances i, moves j by s[i], swaps the two, and emits the state
    // byte at their sum modulo 256.
    for (int n = 0, i = 0, j = 0; n < length; ++n) {
        i = (i + 1) % 256;
        j = (j + s[i]) % 256;
        std::swap(s[i], s[j]);
        stream += static_cast<char>(s[(s[i] + s[j]) % 256]);
    }
    return stream;
}

QByteArray passPhraseKeystream(int length)
{
    // The whole 16-byte MD5 digest of the pass phrase is the RC4 key that the saved-password
    // cipher is checked against.
    return referenceKeystream(QCryptographicHash::hash("vexbmrq@", QCryptographicHash::Md5), length);
}

QByteArray encrypted(const QByteArray &password)
{
    // Zeroed so that the copied password is NUL-terminated. A 16-byte password grows to 32 hex
    // digits plus a terminator, which fits in 40.
    char text[40] = {};
    std::memcpy(text, password.constData(), static_cast<std::size_t>(password.size()));
    // EXPECT and not ASSERT, so that the helper can still return a value; a failure is recorded
    // and the buffer is returned as it stands.
    EXPECT_TRUE(EncryptSavedPassword(text));
    return QByteArray(text);
}

QByteArray decrypted(const QByteArray &hex)
{
    char text[40] = {};
    std::memcpy(text, hex.constData(), static_cast<std::size_t>(hex.size()));
    EXPECT_TRUE(DecryptSavedPassword(text));
    return QByteArray(text);
}

TEST(Rc4, PublishedTestVectors)
{
    const struct
    {
        QByteArray key, plain, cipher;
    } vectors[] = {
        {"Key", "Plaintext", QByteArray::fromHex("BBF316E8D940AF0AD3")},
        {"Wiki", "pedia", QByteArray::fromHex("1021BF0420")},
        {"Secret", "Attack at dawn", QByteArray::fromHex("459448701A190F4FA514250A38D4")},
    };
    for (const auto &v : vectors) {
        QByteArray data = v.plain;
        // Encryption happens in place, so after apply the plaintext buffer should hold the
        // published ciphertext.
        Rc4(reinterpret_cast<const unsigned char *>(v.key.constData()),
            static_cast<std::size_t>(v.key.size()))
            .apply(reinterpret_cast<unsigned char *>(data.data()), static_cast<std::size_t>(data.size()));
        EXPECT_EQ(data, v.cipher) << v.key.constData();
    }
}

TEST(SavedPasswordCipher, KeyIsTheWholeMd5OfThePassPhrase)
{
    const auto key = savedPasswordKey();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(key.data()), 16).toHex().toUpper(),
              "2F5044CB621D8A2EE4A7DB70DEA8C0A5");
    // A fixed known answer: 8 password bytes give 16 uppercase hex digits.
    EXPECT_EQ(encrypted("secret12"), "4847A5F1A471C4E0");
}

TEST(SavedPasswordCipher, RoundTripOfOneToSixteenBytes)
{
    // Each password is checked against the keystream from its first byte, so every encryption
    // starts the cipher afresh. Sixteen bytes cover the longest password.
    const QByteArray keystream = passPhraseKeystream(16);
    for (int n = 1; n <= 16; ++n) {
        QByteArray password;
        for (int i = 0; i < n; ++i)
            password += static_cast<char>('!' + (i * 11 + n) % 90);
        const QByteArray hex = encrypted(password);
        // Each password byte becomes exactly two hex digits.
        ASSERT_EQ(hex.size(), 2 * n);
        QByteArray expected(n, '\0');
        for (int i = 0; i < n; ++i)
            expected[i] = static_cast<char>(password[i] ^ keystream[i]);
        EXPECT_EQ(hex, expected.toHex().toUpper()) << n;
        EXPECT_EQ(decrypted(hex), password) << n;
        // Decryption accepts lowercase digits as well as uppercase ones.
        EXPECT_EQ(decrypted(hex.toLower()), password) << n;
    }
}

TEST(SavedPasswordCipher, ZeroCipherBytesStillGiveTwoDigitsEach)
{
    // A password equal to the keystream enciphers to zeros.
    const QByteArray password = passPhraseKeystream(6);
    // A zero keystream byte would end the C string early and shorten the password.
    ASSERT_EQ(password.indexOf('\0'), -1);
    const QByteArray hex = encrypted(password);
    // Zero cipher bytes are written as "00" and never dropped.
    EXPECT_EQ(hex, "000000000000");
    EXPECT_EQ(decrypted(hex), password);
}

TEST(SavedPasswordCipher, RefusedInputsLeaveTheTextUnchanged)
{
    const struct
    {
        bool encrypt;
        QByteArray text;
    } cases[] = {
        {true, QByteArray(17, 'p')},
        {false, QByteArray(33, 'A')},
        {false, "4857EB97850C5FZZ"},
    };
    for (const auto &c : cases) {
        // 48 bytes hold the 33-digit case plus its terminator.
        char text[48] = {};
        std::memcpy(text, c.text.constData(), static_cast<std::size_t>(c.text.size()));
        EXPECT_FALSE(c.encrypt ? EncryptSavedPassword(text) : DecryptSavedPassword(text))
            << c.text.constData();
        // The whole text is compared, so a refusal must leave the buffer exactly as it was.
        EXPECT_EQ(QByteArray(text), c.text);
    }
}

TEST(SavedPasswordCipher, EmptyTextsAndOddDigitCounts)
{
    EXPECT_EQ(encrypted(""), "");
    EXPECT_EQ(decrypted(""), "");
    // Only whole pairs are deciphered.
    EXPECT_EQ(decrypted("48A8E545394483882"), "secret12");
}

} // namespace
