// SPDX-License-Identifier: GPL-3.0-or-later
#include "profile_file.h"

#include "file_bytes.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <climits>

namespace {

// CRLF lines, a comment line, names in mixed case, blanks around '=', values that probe number
// parsing, a line of bytes outside ASCII, a blank line and a second section that repeats saveuser;
// the write test expects every byte the write does not touch to stay as it is.
const QByteArray kSample = "; settings\r\n"
                           "[Option]\r\n"
                           "SaveUser = 0\r\n"
                           "savepwd=1\r\n"
                           "select=2abc\r\n"
                           "neg=-42\r\n"
                           "plus=+7\r\n"
                           "empty=\r\n"
                           "letters=abc\r\n"
                           "view=x\r\n"
                           "sign=-\r\n"
                           "quoted=\"12\"\r\n"
                           "big=99999999999\r\n"
                           "small=-99999999999\r\n"
                           "spaced=   5 \r\n"
                           "odd\x81\xff=\xfe\r\n"
                           "\r\n"
                           "[other]\r\n"
                           "saveuser=9\r\n";

TEST(ProfileFile, ReadsWithTheProfileRules)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("set.ini"));
    writeFileBytes(path, kSample);
    const ProfileFile profile(path);

    // One lookup: section and key as asked, the default passed to readInt, the number readInt must
    // give, and the text readString must give when its default is "fallback".
    struct Case
    {
        const char *section;
        const char *key;
        int defaultValue;
        int number;
        const char *text;
    };
    // Section and key match without regard to case or surrounding blanks; readInt takes the
    // leading digits and an optional sign ("2abc" gives 2) and clamps to the int range
    // ("99999999999" gives INT_MAX); readString gives the whole value with blanks and quotes
    // removed; the default is used only when the key or section is absent.
    const Case cases[] = {
        {"option", "saveuser", 1, 0, "0"},
        {"OPTION", "SAVEPWD", 0, 1, "1"},
        {"option", "select", 1, 2, "2abc"},
        {"option", "neg", 1, -42, "-42"},
        {"option", "plus", 1, 7, "+7"},
        // Present without digits: 0, never the default.
        {"option", "empty", 5, 0, ""},
        {"option", "letters", 3, 0, "abc"},
        {"option", "view", 1, 0, "x"},
        {"option", "sign", 1, 0, "-"},
        {" option ", " neg ", 1, -42, "-42"},
        {"option", "quoted", 0, 12, "12"},
        {"option", "big", 0, INT_MAX, "99999999999"},
        {"option", "small", 0, INT_MIN, "-99999999999"},
        {"option", "spaced", 0, 5, "5"},
        {"option", "missing", 1, 1, "fallback"},
        {"other", "saveuser", 1, 9, "9"},
        {"absent", "saveuser", 4, 4, "fallback"},
    };
    for (const Case &c : cases) {
        // Tags each failed expectation with its section/key, since all cases share the two lines
        // below.
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        const QString section = QString::fromLatin1(c.section);
        const QString key = QString::fromLatin1(c.key);
        EXPECT_EQ(profile.readInt(section, key, c.defaultValue), c.number);
        EXPECT_EQ(profile.readString(section, key, QStringLiteral("fallback")), QString::fromLatin1(c.text));
    }
    // A file that does not exist reads as defaults rather than failing.
    const ProfileFile missing(dir.filePath(QStringLiteral("none.ini")));
    EXPECT_EQ(missing.readInt(QStringLiteral("option"), QStringLiteral("select"), 1), 1);
}

TEST(ProfileFile, WriteChangesOnlyTheKeyItNames)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("set.ini"));
    writeFileBytes(path, kSample);
    ProfileFile profile(path);

    // Changes the existing savepwd line in place: its own spelling of the name and its CRLF end
    // are kept.
    ASSERT_TRUE(
        profile.writeString(QStringLiteral("OPTION"), QStringLiteral("SAVEPWD"), QStringLiteral("0")));
    // A new key in an existing section goes after that section's last line, here the line of bytes
    // outside ASCII, and before the blank line that separates it from [other].
    ASSERT_TRUE(
        profile.writeString(QStringLiteral("option"), QStringLiteral("autorun"), QStringLiteral("1")));
    // A new section is added at the end after a blank line, with the file's CRLF line ends.
    ASSERT_TRUE(profile.writeString(QStringLiteral("view"), QStringLiteral("select"), QStringLiteral("1")));

    QByteArray expected = kSample;
    expected.replace("savepwd=1\r\n", "savepwd=0\r\n");
    expected.replace("odd\x81\xff=\xfe\r\n", "odd\x81\xff=\xfe\r\nautorun=1\r\n");
    expected += "\r\n[view]\r\nselect=1\r\n";
    EXPECT_EQ(readFileBytes(path), expected);
    // Reads after the writes see the written values.
    EXPECT_EQ(profile.readInt(QStringLiteral("option"), QStringLiteral("savepwd"), 1), 0);
    EXPECT_EQ(profile.readInt(QStringLiteral("option"), QStringLiteral("autorun"), 0), 1);
}

TEST(ProfileFile, CreatesTheFileAndRefusesWritesThatWouldCorruptIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("set.ini"));
    // The file does not exist yet; the first write creates it.
    ProfileFile profile(path);
    ASSERT_TRUE(
        profile.writeString(QStringLiteral("option"), QStringLiteral("saveuser"), QStringLiteral("1")));
    ASSERT_TRUE(
        profile.writeString(QStringLiteral("option"), QStringLiteral("savepwd"), QStringLiteral("0")));
    // A new file gets LF line ends and the section name as given.
    EXPECT_EQ(readFileBytes(path), QByteArray("[option]\nsaveuser=1\nsavepwd=0\n"));

    // A last line without a line end: the write must end it before adding select=0, or the two
    // would join.
    writeFileBytes(path, "[option]\nsaveuser=1");
    ASSERT_TRUE(profile.writeString(QStringLiteral("option"), QStringLiteral("select"), QStringLiteral("0")));
    EXPECT_EQ(readFileBytes(path), QByteArray("[option]\nsaveuser=1\nselect=0\n"));

    // Values with a line break, keys with '=' and section names with ']' are refused, and the file
    // stays byte for byte as it was.
    const QByteArray before = readFileBytes(path);
    EXPECT_FALSE(
        profile.writeString(QStringLiteral("option"), QStringLiteral("select"), QStringLiteral("1\n[x]")));
    EXPECT_FALSE(profile.writeString(QStringLiteral("option"), QStringLiteral("a=b"), QStringLiteral("1")));
    EXPECT_FALSE(
        profile.writeString(QStringLiteral("op]tion"), QStringLiteral("select"), QStringLiteral("1")));
    EXPECT_EQ(readFileBytes(path), before);

    // Text GBK cannot hold would be written as other characters.
    QString error;
    EXPECT_FALSE(profile.writeString(QStringLiteral("option"), QStringLiteral("name"),
                                     QStringLiteral("smile \U0001F600"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("GBK"))) << error.toStdString();
    EXPECT_EQ(readFileBytes(path), before);
    // The blanks around the key are dropped and the value is stored in GBK, as the byte check
    // below shows.
    ASSERT_TRUE(profile.writeString(QStringLiteral("option"), QStringLiteral(" name "), QStringLiteral("玩家")));
    EXPECT_EQ(profile.readString(QStringLiteral("option"), QStringLiteral("name")), QStringLiteral("玩家"));
    EXPECT_TRUE(readFileBytes(path).endsWith("\nname=\xcd\xe6\xbc\xd2\n")) << "GBK, without the blanks";

    // A last line ending in a carriage return and a cut GBK character is no [option] header
    // (the cut character reads as a replacement); after the write it must not become one.
    writeFileBytes(path, "[option\xcd\r");
    // The key is found on reading back, so it went under a real [option] header rather than after
    // the cut one.
    ASSERT_TRUE(profile.writeString(QStringLiteral("option"), QStringLiteral("lect"), QStringLiteral("1")));
    EXPECT_EQ(profile.readString(QStringLiteral("option"), QStringLiteral("lect")), QStringLiteral("1"));
    EXPECT_TRUE(readFileBytes(path).startsWith("[option\xcd\r\r\n"));

    // A folder that does not exist cannot hold the file, so the write reports failure.
    ProfileFile unwritable(dir.filePath(QStringLiteral("no/such/folder/set.ini")));
    EXPECT_FALSE(
        unwritable.writeString(QStringLiteral("option"), QStringLiteral("select"), QStringLiteral("1")));
}

} // namespace
