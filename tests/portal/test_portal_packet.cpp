// SPDX-License-Identifier: GPL-3.0-or-later
#include "portal_packet.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A hello expected to be zero except for the given bytes.
std::array<char, HelloPacket::Size> expectedHello(std::initializer_list<std::pair<int, QByteArray>> parts)
{
    // Value-initialised, so every byte that no part names stays zero.
    std::array<char, HelloPacket::Size> bytes{};
    // Each text is copied without its terminator. A later part overwrites an earlier one where
    // they overlap.
    for (const auto &[offset, text] : parts)
        std::memcpy(bytes.data() + offset, text.constData(), static_cast<std::size_t>(text.size()));
    return bytes;
}

// 32 characters, the most that the digest field keeps.
const QByteArray Digest = "0123456789ABCDEF0123456789ABCDEF";

TEST(HelloPacket, AnonymousFirstHelloCarriesOnlyTheConstantsAndTheMachineId)
{
    HelloContent content;
    content.machineId = QStringLiteral("001A2B3D4E5F");
    const HelloPacket hello = buildHelloPacket(content);
    // Bytes 2 and 36 are 1 in every hello here. The machine id sits at 40 with no terminator of
    // its own.
    EXPECT_EQ(hello.bytes, expectedHello({{2, "\x01"}, {36, "\x01"}, {40, "001A2B3D4E5F"}}));
}

TEST(HelloPacket, MachineIdIsWrittenOnlyWhenExactlyTwelveCharacters)
{
    // Empty, 11-character and 13-character ids all leave the id field zero.
    for (const QString &id : {QString(), QStringLiteral("001A2B3D4E5"), QStringLiteral("001A2B3D4E5F0")}) {
        HelloContent content;
        content.machineId = id;
        EXPECT_EQ(buildHelloPacket(content).bytes, expectedHello({{2, "\x01"}, {36, "\x01"}}))
            << id.toStdString();
    }
}

TEST(HelloPacket, SignedInFlagIsIndependentOfPendingCredentials)
{
    HelloContent content;
    content.signedIn = true;
    content.userName = "alice";
    content.passwordDigest = Digest;
    // signedIn only sets byte 3. The name and digest stay out because credentialsPending is false.
    EXPECT_EQ(buildHelloPacket(content).bytes, expectedHello({{2, "\x01"}, {3, "\x01"}, {36, "\x01"}}));
}

TEST(HelloPacket, PendingCredentialsCarryNameAndDigest)
{
    HelloContent content;
    content.machineId = QStringLiteral("001A2B3D4E5F");
    content.credentialsPending = true;
    content.userName = "\xd5\xc5\xc8\xfd"
                       "abc";
    content.passwordDigest = Digest;
    // Pending credentials set byte 58, and the name bytes at 60 are copied as they are.
    EXPECT_EQ(buildHelloPacket(content).bytes, expectedHello({{2, "\x01"},
                                                              {36, "\x01"},
                                                              {40, "001A2B3D4E5F"},
                                                              {58, "\x01"},
                                                              {60, "\xd5\xc5\xc8\xfd"
                                                                   "abc"},
                                                              {80, Digest}}));
}

TEST(HelloPacket, OverlongFieldsKeepTheirTerminators)
{
    HelloContent content;
    content.credentialsPending = true;
    content.userName = QByteArray(30, 'u');
    content.passwordDigest = QByteArray(40, 'D');
    const HelloPacket hello = buildHelloPacket(content);
    EXPECT_EQ(
        hello.bytes,
        expectedHello(
            {{2, "\x01"}, {36, "\x01"}, {58, "\x01"}, {60, QByteArray(19, 'u')}, {80, QByteArray(32, 'D')}}));
}

} // namespace
