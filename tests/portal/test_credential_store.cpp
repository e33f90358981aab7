// SPDX-License-Identifier: GPL-3.0-or-later
#include "credential_store.h"
#include "file_bytes.h"
#include "password_cipher.h"
#include "user_dat_bytes.h"

#include <gtest/gtest.h>

#include <profile_file.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstring>

namespace {

using namespace UserDatBytes;

// m_store is declared after m_dir, and members are built in declaration order, so the store
// receives an existing temporary path.
class CredentialStoreTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return QDir(m_dir.path()).filePath(name); }

    void writeFile(const QString &name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QByteArray readFile(const QString &name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // False, with the folder writable again, where permissions do not bind this user (root).
    bool makeFolderReadOnly() const
    {
        // Write permission is removed, then a probe file is created. If the probe can still be
        // written, permissions do not bind this user: the probe is deleted, the folder restored
        // and false returned so the test can skip.
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::ExeOwner);
        QFile probe(path("probe"));
        if (!probe.open(QIODevice::WriteOnly))
            return true;
        probe.remove();
        makeFolderWritable();
        return false;
    }
    void makeFolderWritable() const
    {
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QTemporaryDir m_dir;
    CredentialStore m_store{m_dir.path()};
};

TEST_F(CredentialStoreTest, SavesUserDatByteForByteAndLoadsItBack)
{
    // "张三" in GBK.
    const QByteArray zhang = "\xd5\xc5\xc8\xfd";
    // alice keeps her password, so her record is written at 1 with the cipher. The GBK name does
    // not keep one, so it is written at 0 with an empty field.
    EXPECT_EQ(m_store.rememberAccount("alice", "secret12", true), CredentialStore::RememberResult::Added);
    EXPECT_EQ(m_store.rememberAccount(zhang, "pw", false), CredentialStore::RememberResult::Added);
    CredentialSettings settings;
    settings.rememberUser = false;
    settings.rememberPassword = true;
    settings.autorun = true;
    settings.treeVisible = true;
    // In set.ini, rememberUser false is written as saveuser=0, rememberPassword as savepwd=1,
    // autorun as 1, and treeVisible true as select=0.
    ASSERT_TRUE(m_store.save(nameField("alice"), settings));

    EXPECT_EQ(readFile("user.dat"), fileHeader("alice", 2) + accountRecord(1, "alice", "4857EB97850C5F59") +
                                        accountRecord(0, zhang, {}));
    const ProfileFile ini(path("set.ini"));
    EXPECT_EQ(ini.readString("option", "saveuser"), "0");
    EXPECT_EQ(ini.readString("option", "savepwd"), "1");
    EXPECT_EQ(ini.readString("option", "autorun"), "1");
    EXPECT_EQ(ini.readString("option", "select"), "0");

    CredentialStore reloaded(m_dir.path());
    const LoadedCredentials loaded = reloaded.load();
    EXPECT_TRUE(loaded.loaded);
    // On load, the GBK bytes come back as Unicode text.
    EXPECT_EQ(loaded.userNames, (QStringList{"alice", QStringLiteral("张三")}));
    EXPECT_EQ(loaded.userNameText, "alice");
    EXPECT_EQ(loaded.lastUserName, nameField("alice"));
    EXPECT_EQ(loaded.passwordText, QString("secret12"));
    EXPECT_FALSE(loaded.rememberUser);
    EXPECT_TRUE(loaded.rememberPassword);
    EXPECT_TRUE(loaded.autorun);
    EXPECT_EQ(loaded.gameView, SavedGameView::Tree);
    EXPECT_EQ(reloaded.count(), 2);
    // An account saved without a password gives an empty array.
    EXPECT_EQ(reloaded.rememberedPassword(zhang), QByteArray());
}

TEST_F(CredentialStoreTest, CountZeroStillRestoresTheLastUserName)
{
    // With count zero there are no records, but the header alone still counts as loaded and yields
    // bob.
    writeFile("user.dat", fileHeader("bob", 0));
    const LoadedCredentials loaded = m_store.load();
    EXPECT_TRUE(loaded.loaded);
    EXPECT_TRUE(loaded.userNames.isEmpty());
    EXPECT_EQ(loaded.userNameText, "bob");
    // With no account, no password text is present at all.
    EXPECT_FALSE(loaded.passwordText.has_value());
    EXPECT_EQ(m_store.count(), 0);
}

TEST_F(CredentialStoreTest, LastUserNameFillingItsFieldHasNoTerminator)
{
    // The last user name fills its whole field with no zero byte, and the read stops at the
    // field's end instead of running on.
    writeFile("user.dat", fileHeader(QByteArray(20, 'n'), 1) + accountRecord(0, QByteArray(20, 'n'), {}));
    const LoadedCredentials loaded = m_store.load();
    EXPECT_EQ(loaded.userNameText, QString(20, 'n'));
    // The header's user has a record without a password, so the text is present but empty, unlike
    // the count-zero case.
    EXPECT_EQ(loaded.passwordText, QString());
}

QByteArray fixture(const QString &name)
{
    // The file is read from the source tree named by QUORLINHUB_SOURCE_DIR. If the variable is
    // unset or the file is missing, the result is an empty array.
    QFile file(qEnvironmentVariable("QUORLINHUB_SOURCE_DIR") +
               QStringLiteral("/tests/data/credential_store/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The warnings the store prints while it is alive.
class WarningRecorder
{
public:
    // A Qt message handler is a plain function pointer with no context, so the recorder keeps its
    // state in statics and restores the previous handler when it is destroyed.
    WarningRecorder() { s_previous = qInstallMessageHandler(record); }
    ~WarningRecorder()
    {
        qInstallMessageHandler(s_previous);
        // Clearing here lets the next recorder start empty.
        s_warnings.clear();
    }
    static const QStringList &warnings() { return s_warnings; }

private:
    static void record(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        // Only warnings are kept. Other messages are not passed on to the previous handler, so
        // they are dropped while a recorder is alive.
        if (type == QtWarningMsg)
            s_warnings.append(message);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QStringList s_warnings;
};

TEST_F(CredentialStoreTest, AFileCutInsideItsRecordsKeepsTheWholeOnes)
{
    const QByteArray one = accountRecord(0, "alice", {});
    const struct
    {
        const char *what;
        QByteArray bytes;
        QStringList names;
    } cases[] = {
        {"third record cut", fixture("user-cut-in-third-record.dat"), {"alice", QStringLiteral("张三")}},
        {"fewer records than counted", fileHeader("bob", 2) + one, {"alice"}},
        {"first record cut", fileHeader("bob", 1) + one.left(60), {}},
    };
    writeFile("set.ini", fixture("set.ini"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeFile("user.dat", c.bytes);
        const LoadedCredentials loaded = m_store.load();
        // A file cut inside its records still counts as loaded, keeps every whole record, and has
        // its set.ini read as usual.
        EXPECT_TRUE(loaded.loaded);
        EXPECT_EQ(loaded.userNames, c.names);
        EXPECT_EQ(m_store.count(), c.names.size());
        EXPECT_FALSE(loaded.rememberUser);
        EXPECT_TRUE(loaded.rememberPassword);
        EXPECT_TRUE(loaded.autorun);
        EXPECT_EQ(loaded.gameView, SavedGameView::Tree);
    }

    writeFile("user.dat", fixture("user-cut-in-third-record.dat"));
    const LoadedCredentials loaded = m_store.load();
    EXPECT_EQ(loaded.passwordText, QString("secret12"));
    WarningRecorder recorder;
    ASSERT_TRUE(m_store.save(loaded.lastUserName, CredentialSettings{}));
    // The save writes back the fixture's first 34 + 2 * 61 bytes, the two whole records, with the
    // byte at offset 30 set to 2. A cut file is not treated as unreadable: nothing is moved aside
    // and no warning is printed.
    EXPECT_EQ(readFile("user.dat"),
              fixture("user-cut-in-third-record.dat").left(34 + 2 * 61).replace(30, 1, "\x02"));
    EXPECT_FALSE(QFile::exists(path("user.dat.bad")));
    EXPECT_TRUE(recorder.warnings().isEmpty());
}

// A user.dat that is a FIFO or a link to a device holds no accounts and is not read.
TEST_F(CredentialStoreTest, APlantedFileIsNotRead)
{
    for (const PlantedFile planted : {PlantedFile::Fifo, PlantedFile::EndlessDevice}) {
        SCOPED_TRACE(nameOf(planted));
        // If planting the FIFO or device link fails, the test stops.
        plantFile(path("user.dat"), planted);
        if (HasFatalFailure())
            return;
        // With no writer, opening a FIFO for reading blocks, and the device never ends. The test
        // finishing therefore shows that load neither waits nor reads forever.
        const LoadedCredentials loaded = m_store.load();
        EXPECT_FALSE(loaded.loaded);
        EXPECT_EQ(m_store.count(), 0);
    }
}

TEST_F(CredentialStoreTest, AnUnreadableFileLoadsNothingAndIsMovedAsideBeforeTheSave)
{
    const QByteArray one = accountRecord(0, "alice", {});
    const struct
    {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        {"foreign header", fixture("user-foreign-header.dat")},
        {"short magic", "RUZI1"},
        {"header cut", fileHeader("bob", 1).left(32)},
        {"negative count", fileHeader("bob", -1) + one},
        {"count above 20", fileHeader("bob", 21) + one.repeated(21)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // This guards against a missing fixture, which would read as empty and be handled as a
        // missing file instead.
        ASSERT_FALSE(c.bytes.isEmpty());
        writeFile("user.dat", c.bytes);
        // The previous case's copy is removed so each case checks its own bytes.
        QFile::remove(path("user.dat.bad"));
        // An account remembered before load shows that an unreadable file discards what the store
        // held.
        m_store.rememberAccount("old", "pw", true);
        const LoadedCredentials loaded = m_store.load();
        EXPECT_FALSE(loaded.loaded);
        EXPECT_EQ(m_store.count(), 0);
        EXPECT_TRUE(loaded.userNames.isEmpty());
        EXPECT_TRUE(loaded.userNameText.isEmpty());
        EXPECT_FALSE(loaded.autorun);

        WarningRecorder recorder;
        m_store.rememberAccount("new", "pw", false);
        ASSERT_TRUE(m_store.save(nameField("new"), CredentialSettings{}));
        // The save moves the original bytes aside unchanged, writes a fresh user.dat, and prints
        // exactly one warning naming the moved file.
        EXPECT_EQ(readFile("user.dat.bad"), c.bytes);
        EXPECT_EQ(readFile("user.dat"), fileHeader("new", 1) + accountRecord(0, "new", {}));
        ASSERT_EQ(recorder.warnings().size(), 1);
        EXPECT_TRUE(recorder.warnings().first().contains(path("user.dat.bad")))
            << recorder.warnings().first().toStdString();
        // What was written is ours and is replaced as usual.
        ASSERT_TRUE(m_store.save(nameField("new"), CredentialSettings{}));
        EXPECT_EQ(readFile("user.dat.bad"), c.bytes);
        // The second save neither moves anything nor warns again.
        EXPECT_EQ(recorder.warnings().size(), 1);
    }
}

TEST_F(CredentialStoreTest, AnEarlierUnreadableFileAsideIsKeptToo)
{
    writeFile("user.dat.bad", "first");
    writeFile("user.dat.bad.1", "second");
    writeFile("user.dat", "third");
    m_store.load();
    // "third" is unreadable, and the existing copies are kept, so it goes to the next free suffix,
    // .bad.2.
    ASSERT_TRUE(m_store.save(nameField("bob"), CredentialSettings{}));
    EXPECT_EQ(readFile("user.dat.bad"), "first");
    EXPECT_EQ(readFile("user.dat.bad.1"), "second");
    EXPECT_EQ(readFile("user.dat.bad.2"), "third");
    EXPECT_EQ(readFile("user.dat"), fileHeader("bob", 0));
}

TEST_F(CredentialStoreTest, AnUnreadableFileThatCannotBeMovedAsideIsNotOverwritten)
{
    writeFile("user.dat", "foreign");
    m_store.load();
    // With the folder read-only, moving the file aside fails.
    if (!makeFolderReadOnly())
        GTEST_SKIP() << "folder permissions are not enforced for this user";
    QString error;
    // The save fails, and its error names user.dat.bad. The foreign user.dat is left untouched and
    // set.ini is never created.
    EXPECT_FALSE(m_store.save(nameField("bob"), CredentialSettings{}, &error));
    makeFolderWritable();
    EXPECT_TRUE(error.contains(QStringLiteral("user.dat.bad"))) << error.toStdString();
    EXPECT_EQ(readFile("user.dat"), "foreign");
    EXPECT_FALSE(QFile::exists(path("set.ini")));
}

TEST_F(CredentialStoreTest, AMissingOrEmptyFileIsSimplyReplaced)
{
    // A missing file and an empty one are both not loaded, yet neither is moved aside or warned
    // about.
    EXPECT_FALSE(m_store.load().loaded);
    writeFile("user.dat", {});
    EXPECT_FALSE(m_store.load().loaded);
    WarningRecorder recorder;
    ASSERT_TRUE(m_store.save(nameField("bob"), CredentialSettings{}));
    EXPECT_EQ(readFile("user.dat"), fileHeader("bob", 0));
    EXPECT_FALSE(QFile::exists(path("user.dat.bad")));
    EXPECT_TRUE(recorder.warnings().isEmpty());
}

TEST_F(CredentialStoreTest, SettingsDefaultsAndReadRules)
{
    // A valid user.dat makes each load succeed, so only set.ini varies between cases.
    writeFile("user.dat", fileHeader("bob", 0));
    const struct
    {
        QByteArray ini;
        bool rememberUser, rememberPassword;
        SavedGameView view;
    } cases[] = {
        {{}, true, false, SavedGameView::List},
        {"[option]\n", true, false, SavedGameView::List},
        {"[option]\nsaveuser=0\nsavepwd=1\nselect=0\n", false, true, SavedGameView::Tree},
        {"[option]\nsaveuser=2\nsavepwd=2\nselect=2\n", true, false, SavedGameView::Unchanged},
        {"[option]\nsaveuser=1\nsavepwd=0\nselect=1\n", true, false, SavedGameView::List},
    };
    for (const auto &c : cases) {
        writeFile("set.ini", c.ini);
        const LoadedCredentials loaded = m_store.load();
        EXPECT_EQ(loaded.rememberUser, c.rememberUser) << c.ini.constData();
        EXPECT_EQ(loaded.rememberPassword, c.rememberPassword) << c.ini.constData();
        EXPECT_EQ(loaded.gameView, c.view) << c.ini.constData();
        // No row has an autorun key, yet autorun comes out true each time; with an unreadable
        // user.dat it is false.
        EXPECT_TRUE(loaded.autorun);
    }
}

TEST_F(CredentialStoreTest, FailedSaveWritesNeitherFile)
{
    // A directory named user.dat makes writing the file fail.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("user.dat"));
    m_store.rememberAccount("alice", "pw", true);
    EXPECT_FALSE(m_store.save(nameField("alice"), CredentialSettings{}));
    EXPECT_TRUE(QFileInfo(path("user.dat")).isDir());
    // After that failure, set.ini is not written either.
    EXPECT_FALSE(QFile::exists(path("set.ini")));
}

TEST_F(CredentialStoreTest, FailedSaveKeepsTheOldFile)
{
    m_store.rememberAccount("alice", "pw", true);
    ASSERT_TRUE(m_store.save(nameField("alice"), CredentialSettings{}));
    const QByteArray before = readFile("user.dat");
    if (!makeFolderReadOnly())
        GTEST_SKIP() << "folder permissions are not enforced for this user";
    m_store.rememberAccount("bob", "pw", true);
    // With the folder read-only the save fails, and the bytes saved earlier stay as they were.
    EXPECT_FALSE(m_store.save(nameField("bob"), CredentialSettings{}));
    makeFolderWritable();
    EXPECT_EQ(readFile("user.dat"), before);
}

TEST_F(CredentialStoreTest, RememberForgetAndCapacity)
{
    for (int i = 0; i < CredentialStore::Capacity; ++i)
        ASSERT_EQ(m_store.rememberAccount(QByteArray("user").append(QByteArray::number(i)), "pw", true),
                  CredentialStore::RememberResult::Added);
    // When the table is full, a new name is refused and not added.
    EXPECT_EQ(m_store.rememberAccount("extra", "pw", true), CredentialStore::RememberResult::TableFull);
    EXPECT_EQ(m_store.findAccount("extra"), -1);

    // An existing name is updated in place, also when the table is full.
    EXPECT_EQ(m_store.rememberAccount("user3", "new", true), CredentialStore::RememberResult::Updated);
    EXPECT_EQ(m_store.rememberedPassword("user3"), QByteArray("new"));
    EXPECT_EQ(m_store.rememberAccount("user3", "new", false), CredentialStore::RememberResult::Updated);
    EXPECT_FALSE(m_store.account(3).savePassword());
    // Unchecking zeroes the whole 40-byte password field, not just its first byte.
    EXPECT_EQ(QByteArray(m_store.account(3).passwordText(), 40), QByteArray(40, '\0'));

    EXPECT_TRUE(m_store.forgetAccount("user3"));
    EXPECT_FALSE(m_store.forgetAccount("user3"));
    // Names are matched by case: "User4" does not find "user4".
    EXPECT_FALSE(m_store.forgetAccount("User4"));
    EXPECT_EQ(m_store.count(), CredentialStore::Capacity - 1);
    // Forgetting shifts the later entries down one place, so user4 moves to index 3 and user19 to
    // index 18.
    EXPECT_EQ(m_store.account(3).userName(), "user4");
    EXPECT_EQ(m_store.account(18).userName(), "user19");
    EXPECT_EQ(m_store.rememberAccount("extra", "pw", true), CredentialStore::RememberResult::Added);
    // The freed slot takes the new name at the end of the table.
    EXPECT_EQ(m_store.findAccount("extra"), 19);
}

TEST_F(CredentialStoreTest, ForgettingTheOnlyAccountKeepsTheLastUserNameInTheFile)
{
    m_store.rememberAccount("alice", "pw", true);
    EXPECT_TRUE(m_store.forgetAccount("alice"));
    ASSERT_TRUE(m_store.save(nameField("alice"), CredentialSettings{}));
    // With no accounts left, the header still keeps the last user name, with count 0.
    EXPECT_EQ(readFile("user.dat"), fileHeader("alice", 0));
}

} // namespace
