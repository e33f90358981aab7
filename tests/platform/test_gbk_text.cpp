// SPDX-License-Identifier: GPL-3.0-or-later
#include "gbk_text.h"

#include <gtest/gtest.h>

#include <array>

TEST(GbkText, ChineseTextRoundTripsThroughGbkBytes)
{
    const QString text = QStringLiteral(u"登陆失败，请检查用户名和密码是否正确。QuorlinHub 123");
    const QByteArray bytes = Gbk::encode(text);
    // Each Chinese character and full-width sign is two bytes; ASCII stays one byte.
    EXPECT_EQ(bytes.size(), 19 * 2 + 14);
    EXPECT_EQ(bytes.left(4), QByteArray("\xB5\xC7\xC2\xBD"));
    EXPECT_EQ(Gbk::decode(bytes), text);
}

TEST(GbkText, UnmappableCharactersBecomeQuestionMarks)
{
    EXPECT_EQ(Gbk::encode(QStringLiteral(u"a😀b")), QByteArray("a?b"));
}

TEST(GbkText, CutDoubleByteCharacterDoesNotLeakIntoTheNextConversion)
{
    // A field cut after the first byte of "陆": the half character is dropped, and the
    // next conversion on the same thread starts clean.
    EXPECT_EQ(Gbk::decode(QByteArray("\xB5\xC7\xC2", 3)), QStringLiteral(u"登"));
    EXPECT_EQ(Gbk::decode(QByteArray("ab")), QStringLiteral("ab"));
}

TEST(GbkText, FieldEndsAtFirstZeroOrAtItsWidth)
{
    struct Case
    {
        std::array<char, 6> field;
        QByteArray text;
    };
    const Case cases[] = {
        {{'a', 'b', '\0', 'x', 'y', 'z'}, QByteArray("ab")},
        {{'\0', 'b', 'c', 'd', 'e', 'f'}, QByteArray()},
        {{'a', 'b', 'c', 'd', 'e', 'f'}, QByteArray("abcdef")},
        {{'\xB5', '\xC7', '\xC2', '\xBD', '\0', '\0'}, QByteArray("\xB5\xC7\xC2\xBD")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toHex().toStdString());
        EXPECT_EQ(Gbk::fieldText(c.field.data(), c.field.size()), c.text);
    }

    const std::array<char, 4> full{'\xB5', '\xC7', '\xC2', '\xBD'};
    EXPECT_EQ(Gbk::decodeField(full.data(), full.size()), QStringLiteral(u"登陆"));
    EXPECT_TRUE(Gbk::fieldText(nullptr, 4).isEmpty());
}
