// SPDX-License-Identifier: GPL-3.0-or-later
// Files that others may plant as something else: links, folders and FIFOs are refused
// without waiting, and nothing is done through a link to what it points at.

#include "file_bytes.h"
#include "no_follow_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

TEST(NoFollowFile, OnlyARegularFileItselfIsOpenedSizedOrKept)
{
    QTemporaryDir dir;
    const QString outside = dir.filePath(QStringLiteral("outside"));
    writeFileBytes(outside, "outside bytes");
    const auto at = [&](const char *name) { return dir.filePath(QLatin1String(name)); };
    writeFileBytes(at("regular"), "regular");
    ASSERT_TRUE(QFile::link(outside, at("link")));
    ASSERT_TRUE(QFile::link(at("missing"), at("dangling")));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("fifo")).constData(), 0600), 0);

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
            const bool reading = mode == QIODevice::ReadOnly;
            // Reading creates nothing: an absent file stays absent.
            EXPECT_EQ(NoFollowFile::open(file, path, mode), c.opens && !(reading && c.size < 0))
                << mode.toInt();
            if (file.isOpen() && !reading)
                file.write("x");
            file.close();
            if (std::string(c.name) == "absent")
                QFile::remove(path);
        }
        NoFollowFile::removeUnlessRegular(path);
        EXPECT_EQ(QFileInfo::exists(path) || QFileInfo(path).isSymLink(), c.staysAfter);
    }
    EXPECT_EQ(readFileBytes(outside), QByteArray("outside bytes")) << "nothing happened through a link";
    EXPECT_EQ(readFileBytes(at("regular")), QByteArray("x"));
}

} // namespace
