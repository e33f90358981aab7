// SPDX-License-Identifier: GPL-3.0-or-later
#include "md5_hex.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks Md5Hex, md5Hex and HexEncode. Both digest forms give uppercase hex for the listed
// messages, and Md5Hex hashes exactly the given length and writes 32 digits plus a NUL. HexEncode
// writes two uppercase digits per byte, high half first, returns the digit count and ends with a
// NUL.
TEST(Md5Hex, Rfc1321TestSuiteInUpperCase)
{
    const struct
    {
        const char *message;
        const char *digest;
    } suite[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto &entry : suite) {
        char out[40];
        // The 'x' filling shows where the NUL lands and that nothing from byte 33 on is touched.
        std::memset(out, 'x', sizeof out);
        Md5Hex(entry.message, static_cast<int>(std::strlen(entry.message)), out);
        EXPECT_STREQ(out, entry.digest) << entry.message;
        EXPECT_EQ(out[33], 'x') << "wrote past the 33-byte output";
        EXPECT_EQ(md5Hex(entry.message), QByteArray(entry.digest));
    }
}

TEST(Md5Hex, HashesExactlyTheGivenLength)
{
    // The embedded NUL shows that the length, not a terminator, decides what is hashed.
    const char data[] = "abc\0def";
    char whole[33];
    char part[33];
    Md5Hex(data, 7, whole);
    Md5Hex(data, 3, part);
    EXPECT_STREQ(part, "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_STRNE(whole, part);
}

TEST(HexEncode, UpperCaseDigitsHighHalfFirstThenZero)
{
    const unsigned char in[] = {0x00, 0x0F, 0xA5, 0xF0, 0xFF, 0x3C};
    char out[16];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(HexEncode(out, in, 6), 12);
    EXPECT_STREQ(out, "000FA5F0FF3C");
    // Twelve digits and a NUL fill out[0] to out[12]; out[13] shows nothing more was written.
    EXPECT_EQ(out[13], 'x');

    EXPECT_EQ(HexEncode(out, in, 0), 0);
    EXPECT_STREQ(out, "");
}

} // namespace
