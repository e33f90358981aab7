// SPDX-License-Identifier: GPL-3.0-or-later
#include "bounded_file.h"
#include "profile_file.h"
#include "registry_hive.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <functional>

namespace {

using BoundedFile::Outcome;

// The ASSERT_ macros only return from the current function, so they are legal here because the
// function returns void. A failure stops this helper but not the calling test.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// What can stand at a name the client reads; each kind made for real.
struct Planted
{
    const char *what;
    // Builds the entry at path. The folder is passed so a link can point at a second file inside
    // it.
    std::function<void(const QString &path, const QTemporaryDir &dir)> make;
    Outcome outcome;
};

// The expected outcome for each kind of entry at the read path. A symbolic link is NotAFile even
// when it points at a small regular file, so read does not follow links. A FIFO with no writer
// must be refused rather than waited on.
const Planted kPlanted[] = {
    {"a small regular file",
     [](const QString &path, const QTemporaryDir &) { writeBytes(path, "0123456789"); }, Outcome::Read},
    {"nothing", [](const QString &, const QTemporaryDir &) {}, Outcome::Missing},
    {"a link to a regular file",
     [](const QString &path, const QTemporaryDir &dir) {
         writeBytes(dir.filePath(QStringLiteral("elsewhere")), "0123456789");
         QFile::link(dir.filePath(QStringLiteral("elsewhere")), path);
     },
     Outcome::NotAFile},
    {"a link to /dev/zero",
     [](const QString &path, const QTemporaryDir &) { QFile::link(QStringLiteral("/dev/zero"), path); },
     Outcome::NotAFile},
    {"a FIFO with no writer",
     [](const QString &path, const QTemporaryDir &) { ::mkfifo(QFile::encodeName(path).constData(), 0600); },
     Outcome::NotAFile},
    {"a folder", [](const QString &path, const QTemporaryDir &) { QDir().mkdir(path); }, Outcome::NotAFile},
    {"a file past the bound",
     [](const QString &path, const QTemporaryDir &) { writeBytes(path, QByteArray(1000 * 1000 + 1, 'x')); },
     Outcome::TooLarge},
};

TEST(BoundedFile, ReadsOnlyRegularFilesWithinTheBound)
{
    for (const Planted &planted : kPlanted) {
        SCOPED_TRACE(planted.what);
        const QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("file"));
        planted.make(path, dir);
        // The bound is 1000 * 1000 bytes, so the 1000001-byte file is exactly one byte over.
        const BoundedFile::Result result = BoundedFile::read(path, 1000 * 1000);
        EXPECT_EQ(result.outcome, planted.outcome) << result.error.toStdString();
        // Only a Read result carries bytes. The error text is empty exactly when the outcome is
        // Read.
        EXPECT_EQ(result.bytes, planted.outcome == Outcome::Read ? QByteArray("0123456789") : QByteArray());
        EXPECT_EQ(result.error.isEmpty(), planted.outcome == Outcome::Read);
    }
}

TEST(BoundedFile, BoundIsExactAndTheHeadCanBeTaken)
{
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file"));
    // Across the reader's piece size, so that the bound falls inside a piece.
    const QByteArray bytes = QByteArray(700 * 1024, 'a') + QByteArray(10, 'b');
    writeBytes(path, bytes);
    EXPECT_EQ(BoundedFile::read(path, bytes.size()).bytes, bytes);
    // A bound equal to the size reads the whole file. One byte less, 716809, is already TooLarge.
    EXPECT_EQ(BoundedFile::read(path, bytes.size() - 1).outcome, Outcome::TooLarge);
    // readHead with a bound of 716805 takes the first 716805 bytes as Read instead of refusing the
    // file.
    const BoundedFile::Result head = BoundedFile::readHead(path, bytes.size() - 5);
    EXPECT_EQ(head.outcome, Outcome::Read);
    EXPECT_EQ(head.bytes, bytes.first(bytes.size() - 5));
    // Sums the bytes handed to the callback. Even though the read ends TooLarge, no more than the
    // bound may be delivered first.
    qsizetype pieces = 0;
    EXPECT_EQ(
        BoundedFile::readPieces(path, bytes.size() - 1, [&](QByteArrayView piece) { pieces += piece.size(); })
            .outcome,
        Outcome::TooLarge);
    EXPECT_LE(pieces, bytes.size() - 1);
}

// The settings file and the hive go through it: a FIFO or a device there reads as a file
// that cannot be read, at once.
TEST(BoundedFile, SettingsAndHiveRefusePlantedFiles)
{
    // One round plants a FIFO, the other a link to /dev/zero. Either would block or never end if
    // it were read as a plain file.
    for (const char *what : {"fifo", "device"}) {
        SCOPED_TRACE(what);
        const QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("planted"));
        if (QByteArray(what) == "fifo")
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else
            ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path));

        QString error;
        EXPECT_FALSE(ProfileFile(path).contents(&error));
        EXPECT_FALSE(error.isEmpty());
        // When the file cannot be read, readInt falls back to the given default, 7.
        EXPECT_EQ(ProfileFile(path).readInt(QStringLiteral("s"), QStringLiteral("k"), 7), 7);

        const RegistryHive hive(path, dir.filePath(QStringLiteral("autostart")));
        // The hive's file is the planted entry, so readString must find nothing rather than hang.
        EXPECT_FALSE(hive.readString(QStringLiteral("Software"), QStringLiteral("x")));
    }
}

} // namespace
