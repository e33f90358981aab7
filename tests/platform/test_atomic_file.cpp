// SPDX-License-Identifier: GPL-3.0-or-later
#include "atomic_file.h"

#include "file_bytes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// OldBytes is short and readable, so a failed replace that left any new data behind would show in
// the read-back. NewBytes is 100000 bytes, so shortWrite's first call moves only 50000 of them.
const QByteArray OldBytes = "the last complete version\n";
const QByteArray NewBytes = QByteArray(100000, 'n');

// Failing stand-ins for the system calls, each failing as a full disk or a lost device would.
ssize_t shortWrite(int fd, const void *data, std::size_t size)
{
    // Half of the first chunk reaches the file, then the disk is full.
    static thread_local bool wroteOnce = false;
    // The thread_local flag alternates. The first call writes size / 2 and returns that count, so
    // replace sees a partial write and must call again. The second call fails with ENOSPC and
    // clears the flag, so the next fault case starts with a fresh half write.
    if (wroteOnce) {
        wroteOnce = false;
        errno = ENOSPC;
        return -1;
    }
    wroteOnce = true;
    return ::write(fd, data, size / 2);
}

// Returning 0 on every call means no progress at all. The expected "No space left on device" text
// shows that replace reports this as ENOSPC rather than retrying forever.
ssize_t writeNothing(int, const void *, std::size_t)
{
    return 0;
}

int failingSync(int)
{
    errno = EIO;
    return -1;
}

// The descriptor is really closed, so nothing leaks across cases. Only the result is reported as a
// failure, with EDQUOT.
int failingClose(int fd)
{
    ::close(fd);
    errno = EDQUOT;
    return -1;
}

int failingRename(const char *, const char *)
{
    errno = EXDEV;
    return -1;
}

// Pairs a full set of system calls, with one of them failing, with the system error text that
// replace's message must contain.
struct FaultCase
{
    const char *name;
    AtomicFile::SystemCalls calls;
    const char *expectedText;
};

class AtomicFileTest : public ::testing::Test
{
protected:
    QString target() const { return m_dir.filePath(QStringLiteral("user.dat")); }
    // Hidden entries are listed too, so a leftover temporary whose name starts with a dot would
    // still show up.
    QStringList folderEntries() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir m_dir;
};

TEST_F(AtomicFileTest, ReplacesTheFileWhole)
{
    writeFileBytes(target(), OldBytes);
    QString error;
    ASSERT_TRUE(AtomicFile::replace(target(), NewBytes, &error)) << error.toStdString();
    EXPECT_EQ(readFileBytes(target()), NewBytes);
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("user.dat")});

    // Empty content is a valid replacement: the result is an empty file, not a refusal.
    ASSERT_TRUE(AtomicFile::replace(target(), QByteArray(), &error));
    EXPECT_TRUE(readFileBytes(target()).isEmpty());
}

TEST_F(AtomicFileTest, KeepsTheModeOfAReplacedFile)
{
    writeFileBytes(target(), OldBytes);
    // Setting a mode that differs from what a fresh file would get makes the check show that the
    // replaced file's mode is carried over.
    ASSERT_EQ(::chmod(QFile::encodeName(target()).constData(), 0600), 0);
    ASSERT_TRUE(AtomicFile::replace(target(), NewBytes));
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(target()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(AtomicFileTest, ANewFileFollowsTheUmaskWhichStaysAsItWas)
{
    // With umask 027, a new file asked for as 0666 gets 0666 & ~027 = 0640. umask(before) returns
    // the mask that is in effect, so reading back 027 proves replace put the mask back as it found
    // it.
    const mode_t before = ::umask(027);
    ASSERT_TRUE(AtomicFile::replace(target(), NewBytes));
    EXPECT_EQ(::umask(before), 027u);
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(target()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

mode_t g_modeWhileWriting = 0;

ssize_t writeNotingMode(int fd, const void *data, std::size_t size)
{
    struct stat info
    {
    };
    // Records the temporary's mode while its bytes go in. 07777 marks a failed fstat and can never
    // equal the expected 0600.
    g_modeWhileWriting = ::fstat(fd, &info) == 0 ? info.st_mode & 07777 : 07777;
    return ::write(fd, data, size);
}

// Account data is never readable by others: not in a new file whatever the umask, not in a
// file that was readable before, not in the temporary while it is written.
TEST_F(AtomicFileTest, APrivateFileAndItsTemporaryAreForTheOwnerOnly)
{
    const AtomicFile::SystemCalls &real = AtomicFile::SystemCalls::real();
    // Only write is swapped out; fsync, close and rename stay real, so the file is written and
    // renamed as usual.
    const AtomicFile::SystemCalls noting{writeNotingMode, real.fsync, real.close, real.rename};
    struct stat info
    {
    };
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing);
        QFile::remove(target());
        if (existing) {
            writeFileBytes(target(), OldBytes);
            ASSERT_EQ(::chmod(QFile::encodeName(target()).constData(), 0666), 0);
        }
        // The mode is reset every round so a value left over from the previous round cannot pass
        // the check.
        g_modeWhileWriting = 07777;
        // Umask 0 would leave a plain new file at 0666. The existing file is also set to 0666, so
        // 0600 in both rounds can only come from OwnerOnly.
        const mode_t before = ::umask(0);
        const bool written = AtomicFile::replace(target(), NewBytes, nullptr, noting, AtomicFile::Access::OwnerOnly);
        ::umask(before);
        ASSERT_TRUE(written);
        EXPECT_EQ(g_modeWhileWriting, 0600u);
        ASSERT_EQ(::stat(QFile::encodeName(target()).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
    }
}

TEST_F(AtomicFileTest, AnyFailedStepLeavesTheOldFileAndNoTemporary)
{
    const AtomicFile::SystemCalls &real = AtomicFile::SystemCalls::real();
    const FaultCase cases[] = {
        {"short write", {shortWrite, real.fsync, real.close, real.rename}, "No space left on device"},
        {"write without progress",
         {writeNothing, real.fsync, real.close, real.rename},
         "No space left on device"},
        {"failed sync", {real.write, failingSync, real.close, real.rename}, "Input/output error"},
        {"failed close", {real.write, real.fsync, failingClose, real.rename}, "Disk quota exceeded"},
        {"failed rename", {real.write, real.fsync, real.close, failingRename}, "Invalid cross-device link"},
    };
    for (const FaultCase &fault : cases) {
        SCOPED_TRACE(fault.name);
        writeFileBytes(target(), OldBytes);
        QString error;
        // Each case must fail, leave user.dat byte for byte as before with no extra entry, and
        // name both the target path and the system error text.
        EXPECT_FALSE(AtomicFile::replace(target(), NewBytes, &error, fault.calls));
        EXPECT_EQ(readFileBytes(target()), OldBytes);
        EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("user.dat")});
        EXPECT_TRUE(error.contains(target())) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(fault.expectedText))) << error.toStdString();
    }
}

TEST_F(AtomicFileTest, RemovesTheTemporariesNoLivingWriterHoldsAndNothingElse)
{
    writeFileBytes(target(), OldBytes);
    // Left by a writer that was killed: nobody holds it.
    writeFileBytes(target() + QStringLiteral(".a1B2c3.new"), "cut short");
    // Another writer's, being written right now.
    const QString held = target() + QStringLiteral(".Z9y8X7.new");
    writeFileBytes(held, "half");
    QFile writer(held);
    ASSERT_TRUE(writer.open(QIODevice::ReadOnly));
    // An exclusive non-blocking flock on the held temporary is what marks a living writer. replace
    // must leave that file and its contents alone.
    ASSERT_EQ(::flock(writer.handle(), LOCK_EX | LOCK_NB), 0);
    // The user's own files, some of them close in shape.
    const QStringList usersFiles{
        QStringLiteral("user.dat.backup"),     QStringLiteral("user.dat.abcdef"),
        QStringLiteral("user.dat.abc.new"),    QStringLiteral("user.dat.abcdefg.new"),
        QStringLiteral("user.dat.a-b_c3.new"), QStringLiteral("set.ini.a1B2c3.new")};
    // These names are each close to a temporary's shape: a different suffix, no .new, three or
    // seven characters, punctuation, another base name. None may be removed.
    for (const QString &name : usersFiles)
        writeFileBytes(m_dir.filePath(name), "mine");

    ASSERT_TRUE(AtomicFile::replace(target(), NewBytes));
    // Of all the planted names, only the unlocked user.dat.a1B2c3.new is expected to disappear.
    QStringList expected = usersFiles + QStringList{QStringLiteral("user.dat"), QFileInfo(held).fileName()};
    QStringList left = folderEntries();
    expected.sort();
    left.sort();
    EXPECT_EQ(left, expected);
    EXPECT_EQ(readFileBytes(target()), NewBytes);
    EXPECT_EQ(readFileBytes(held), "half");
}

TEST_F(AtomicFileTest, AFolderThatCannotBeWrittenInIsReported)
{
    QString error;
    // The parent folder does not exist, so the failure comes from creating the temporary, and the
    // error carries ENOENT's text.
    EXPECT_FALSE(AtomicFile::replace(m_dir.filePath(QStringLiteral("missing/user.dat")), NewBytes, &error));
    EXPECT_TRUE(error.contains(QLatin1String("No such file or directory"))) << error.toStdString();
}

} // namespace
