// SPDX-License-Identifier: GPL-3.0-or-later
// Files that others may plant as something else: links, folders and FIFOs are refused
// without waiting, nothing is done through a link to what it points at, and a read is
// bounded whatever the file is.

#include "file_bytes.h"
#include "no_follow_file.h"
#include "profile_file.h"
#include "registry_hive.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <functional>

namespace {

using NoFollowFile::Outcome;

// Checks NoFollowFile, which opens, sizes, reads and removes a file by name without acting through
// a symbolic link, and which handles only regular files. Each test builds real entries in a
// temporary folder: a regular file, an absent name, a link, a dangling link, a folder, a FIFO, a
// link to /dev/zero, and a file past the bound. It then compares the outcome with a table. Further
// checks pin the read bound to the exact byte, show that readHead and readPieces respect it, and
// show that ProfileFile and RegistryHive refuse planted entries.
TEST(NoFollowFile, OnlyARegularFileItselfIsOpenedSizedOrKept)
{
    QTemporaryDir dir;
    const QString outside = dir.filePath(QStringLiteral("outside"));
    writeFileBytes(outside, "outside bytes");
    // at() turns a bare name into a path inside the temporary folder.
    const auto at = [&](const char *name) { return dir.filePath(QLatin1String(name)); };
    writeFileBytes(at("regular"), "regular");
    ASSERT_TRUE(QFile::link(outside, at("link")));
    ASSERT_TRUE(QFile::link(at("missing"), at("dangling")));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    // A FIFO made with mode 0600 has no writer, so a blocking open on it would hang; the test
    // needs every call on it to return.
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("fifo")).constData(), 0600), 0);

    // Only the 7-byte "regular" file has a size; every other kind reports -1, the absent name
    // included. Only a folder and a regular file are expected to survive removeUnlessRegular.
    const struct
    {
        const char *name;
        qint64 size;     // regularSize
        bool opens;      // for writing, truncating
        bool staysAfter; // removeUnlessRegular
    } cases[] = {
        {"regular", 7, true, true},     {"absent", -1, true, false}, {"link", -1, false, false},
        {"dangling", -1, false, false}, {"folder", -1, false, true}, {"fifo", -1, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = at(c.name);
        EXPECT_EQ(NoFollowFile::regularSize(path), c.size);
        for (const QIODevice::OpenMode mode :
             {QIODevice::OpenMode(QIODevice::ReadOnly), QIODevice::WriteOnly | QIODevice::Truncate,
              QIODevice::OpenMode(QIODevice::ReadWrite)}) {
            QFile file;
            // The expectation combines the row and the mode. An entry opens only where the row
            // allows it, and for ReadOnly only when it already exists (size ≥ 0). So "absent"
            // opens and is created for the two write modes but not for ReadOnly.
            const bool reading = mode == QIODevice::ReadOnly;
            // Reading creates nothing: an absent file stays absent.
            EXPECT_EQ(NoFollowFile::open(file, path, mode), c.opens && !(reading && c.size < 0))
                << mode.toInt();
            // Each write mode puts "x" at the start of the regular file. Truncate leaves "x", and
            // ReadWrite overwrites that same byte, which is why the file ends as "x".
            if (file.isOpen() && !reading)
                file.write("x");
            file.close();
            // A write-mode open of "absent" has created the file, so it is removed again. The next
            // mode and removeUnlessRegular then see the name absent, as the row describes.
            if (std::string(c.name) == "absent")
                QFile::remove(path);
        }
        // The isSymLink test counts a link that still exists even when it is dangling, which
        // QFileInfo::exists alone would report as absent.
        NoFollowFile::removeUnlessRegular(path);
        EXPECT_EQ(QFileInfo::exists(path) || QFileInfo(path).isSymLink(), c.staysAfter);
    }
    // The file the link points at must still hold its own bytes after every write-mode open
    // through the link.
    EXPECT_EQ(readFileBytes(outside), QByteArray("outside bytes")) << "nothing happened through a link";
    EXPECT_EQ(readFileBytes(at("regular")), QByteArray("x"));
}

// What can stand at a name the client reads; each kind made for real.
struct Planted
{
    const char *what;
    // make builds the entry at path. The folder is passed for the case that needs a second file
    // beside it as the link's target.
    std::function<void(const QString &path, const QTemporaryDir &dir)> make;
    Outcome outcome;
};

// The bound used below is 1000 * 1000 bytes. The /dev/zero link would give bytes forever if it
// were followed, so it must come back as NotAFile.
const Planted kPlanted[] = {
    {"a small regular file",
     [](const QString &path, const QTemporaryDir &) { writeFileBytes(path, "0123456789"); }, Outcome::Read},
    {"nothing", [](const QString &, const QTemporaryDir &) {}, Outcome::Missing},
    {"a link to a regular file",
     [](const QString &path, const QTemporaryDir &dir) {
         writeFileBytes(dir.filePath(QStringLiteral("elsewhere")), "0123456789");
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
     [](const QString &path, const QTemporaryDir &) {
         // This is one byte more than the 1000 * 1000 bound, the smallest size that must read as
         // TooLarge.
         writeFileBytes(path, QByteArray(1000 * 1000 + 1, 'x'));
     },
     Outcome::TooLarge},
};

TEST(NoFollowFile, ReadsOnlyRegularFilesWithinTheBound)
{
    for (const Planted &planted : kPlanted) {
        SCOPED_TRACE(planted.what);
        const QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("file"));
        planted.make(path, dir);
        const NoFollowFile::Result result = NoFollowFile::read(path, 1000 * 1000);
        EXPECT_EQ(result.outcome, planted.outcome) << result.error.toStdString();
        // Bytes come back only with Read. Every other outcome carries no bytes and a non-empty
        // error text.
        EXPECT_EQ(result.bytes, planted.outcome == Outcome::Read ? QByteArray("0123456789") : QByteArray());
        EXPECT_EQ(result.error.isEmpty(), planted.outcome == Outcome::Read);
    }
}

TEST(NoFollowFile, BoundIsExactAndTheHeadCanBeTaken)
{
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file"));
    // Across the reader's piece size, so that the bound falls inside a piece.
    const QByteArray bytes = QByteArray(700 * 1024, 'a') + QByteArray(10, 'b');
    writeFileBytes(path, bytes);
    EXPECT_EQ(NoFollowFile::read(path, bytes.size()).bytes, bytes);
    EXPECT_EQ(NoFollowFile::read(path, bytes.size() - 1).outcome, Outcome::TooLarge);
    // Unlike read, readHead takes the first bound bytes of a longer file and still reports Read.
    // Here that is the first 716805 bytes.
    const NoFollowFile::Result head = NoFollowFile::readHead(path, bytes.size() - 5);
    EXPECT_EQ(head.outcome, Outcome::Read);
    EXPECT_EQ(head.bytes, bytes.first(bytes.size() - 5));
    qsizetype pieces = 0;
    // readPieces hands each piece to the callback. The sum shows that no more than the bound was
    // handed over before TooLarge was reported.
    EXPECT_EQ(NoFollowFile::readPieces(path, bytes.size() - 1,
                                       [&](QByteArrayView piece) { pieces += piece.size(); })
                  .outcome,
              Outcome::TooLarge);
    EXPECT_LE(pieces, bytes.size() - 1);
}

// The settings file and the hive go through it: a FIFO or a device there reads as a file
// that cannot be read, at once.
TEST(NoFollowFile, SettingsAndHiveRefusePlantedFiles)
{
    for (const PlantedFile planted : {PlantedFile::Fifo, PlantedFile::EndlessDevice}) {
        SCOPED_TRACE(nameOf(planted));
        const QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("planted"));
        plantFile(path, planted);
        // plantFile may stop with a fatal assertion; returning here keeps the checks from running
        // on a path that was never made.
        if (HasFatalFailure())
            return;

        QString error;
        EXPECT_FALSE(ProfileFile(path).contents(&error));
        EXPECT_FALSE(error.isEmpty());
        // An unreadable settings file gives readInt's default, 7 here.
        EXPECT_EQ(ProfileFile(path).readInt(QStringLiteral("s"), QStringLiteral("k"), 7), 7);

        // The hive is opened on the planted path, with a second path in the same folder; reading
        // any string from it must fail.
        const RegistryHive hive(path, dir.filePath(QStringLiteral("autostart")));
        EXPECT_FALSE(hive.readString(QStringLiteral("Software"), QStringLiteral("x")));
    }
}

} // namespace
