// SPDX-License-Identifier: GPL-3.0-or-later
// Remembered passwords with a keyring: what user.dat keeps, what the keyring is asked, and
// what happens when it fails or never answers. The keyring here is a stand-in that answers
// when the test says so; the real one is driven by the client's end-to-end test.
#include "credential_store.h"
#include "user_dat_bytes.h"

#include <gtest/gtest.h>

#include <secret_store.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstring>
#include <vector>

#include <sys/stat.h>

namespace {

using namespace UserDatBytes;

// Each read, write and remove is logged in calls and queued with its work, and nothing reaches the
// caller until answerAll runs the queue. A test therefore decides when the store hears back, and
// whether it ever does. items is the keyring's content, and mode picks how queued calls are
// answered.
class FakeKeyring final : public SecretStore
{
public:
    // Mode affects two places. Silent is checked when a call is asked: the call is logged but
    // never queued. Unavailable is checked when answerAll runs: each queued call then gets
    // Outcome::Unavailable and items is left as it was.
    enum class Mode {
        Answers,
        Unavailable,
        Silent, // a stopped daemon: asked, never answers
    };

    void read(const QString &account, QObject *context, Answer answer) override
    {
        // The lookup happens when answerAll runs, not when asked. A read therefore sees items as
        // they are at answer time, and an account missing then answers NotFound with an empty
        // secret.
        queue("read " + account, context, answer, [this, account, answer] {
            if (items.contains(account))
                answer(Outcome::Done, items.value(account));
            else
                answer(Outcome::NotFound, {});
        });
    }
    void write(const QString &account, const QString &secret, QObject *context, Answer answer) override
    {
        // The secret only enters items when this is answered in Answers mode. Until then a test
        // sees the account as absent.
        queue("write " + account, context, answer, [this, account, secret, answer] {
            items.insert(account, secret);
            answer(Outcome::Done, {});
        });
    }
    void remove(const QString &account, QObject *context, Answer answer) override
    {
        // Removing an account that is not there still answers Done, because QHash::remove on a
        // missing key changes nothing.
        queue("remove " + account, context, answer, [this, account, answer] {
            items.remove(account);
            answer(Outcome::Done, {});
        });
    }

    // Answers what was asked so far, in order.
    void answerAll()
    {
        // Moving the queue out before running it means a call that an answer triggers waits for
        // the next answerAll instead of joining this loop. The clear is needed because a
        // moved-from vector is only valid, not guaranteed empty.
        const std::vector<Pending> pending = std::move(m_pending);
        m_pending.clear();
        for (const Pending &call : pending) {
            // The QPointer goes null once the asking QObject is destroyed. Such a call is skipped,
            // so the store never gets an answer after it is gone.
            if (!call.context)
                continue;
            // The mode is read here, at answer time. A call queued under Answers and answered
            // after a switch to Unavailable is therefore refused.
            if (mode == Mode::Unavailable)
                call.answer(Outcome::Unavailable, {});
            else
                call.succeed();
        }
    }

    Mode mode = Mode::Answers;
    QHash<QString, QString> items;
    // calls holds every request as "verb account", in order, including Silent ones that are never
    // answered. Tests clear it to check only the requests that follow.
    QStringList calls;

private:
    struct Pending
    {
        QPointer<QObject> context;
        Answer answer;
        // succeed changes items and answers Done or NotFound. Only Answers mode runs it.
        std::function<void()> succeed;
    };
    void queue(const QString &call, QObject *context, Answer answer, std::function<void()> succeed)
    {
        calls.append(call);
        if (mode != Mode::Silent)
            m_pending.push_back({context, std::move(answer), std::move(succeed)});
    }
    std::vector<Pending> m_pending;
};


// "secret12" as the cipher keeps it.
const QByteArray Secret12Text = "4847A5F1A471C4E0";

class CredentialKeyringTest : public ::testing::Test
{
protected:
    // The store under test keeps user.dat and set.ini in this per-test temporary folder.
    QString path(const QString &name) const { return QDir(m_dir.path()).filePath(name); }

    // A missing or unopenable user.dat reads as an empty array, so a byte comparison fails instead
    // of the test crashing.
    QByteArray userDat() const
    {
        QFile file(path("user.dat"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void writeUserDat(const QByteArray &bytes) const
    {
        QFile file(path("user.dat"));
        // A fatal assertion here ends only this helper; the calling test carries on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    mode_t modeOf(const QString &name) const
    {
        struct stat info
        {
        };
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits, so a regular file can be compared with 0600. A failed stat, such as for
        // a missing file, gives 0.
        return ::stat(QFile::encodeName(path(name)).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
    }
    // The last user name goes through nameField, and the settings are the defaults.
    bool save(CredentialStore &store, const QByteArray &lastUserName = "alice")
    {
        return store.save(nameField(lastUserName), CredentialSettings{});
    }

    QTemporaryDir m_dir;
    // Every store built in one test shares this keyring, so a second store on the same folder
    // finds what the first one wrote, as after a restart.
    FakeKeyring m_keyring;
};

TEST_F(CredentialKeyringTest, ARememberedPasswordGoesToTheKeyringAndTheRecordKeepsOnlyItsMark)
{
    CredentialStore store(m_dir.path(), &m_keyring);
    // Checking "remember" queues a keyring write that stays unanswered until answerAll.
    store.rememberAccount("alice", "secret12", true);
    // Saved before the keyring confirmed: the cipher is all the file can count on.
    ASSERT_TRUE(save(store));
    // Before any confirmation the record is written with 1 and the cipher text.
    EXPECT_EQ(userDat(), fileHeader("alice", 1) + accountRecord(1, "alice", Secret12Text));

    // Answering the write confirms it, so the next save may drop the cipher from the file.
    m_keyring.answerAll();
    EXPECT_EQ(m_keyring.items.value("alice"), "secret12");
    ASSERT_TRUE(save(store));
    // Once confirmed, the record is written with 2 and an empty password field.
    EXPECT_EQ(userDat(), fileHeader("alice", 1) + accountRecord(2, "alice", {}));
    // Although the file no longer holds it, the store still has the password in memory.
    EXPECT_EQ(store.rememberedPassword("alice"), QByteArray("secret12"));

    // The next start asks the keyring and signs in with its answer.
    CredentialStore next(m_dir.path(), &m_keyring);
    // Each answer arrives as the account name plus the keyring's password, or nullopt when there
    // is none.
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> answers;
    next.setKeyringAnswerHandler([&](const QByteArray &name, const std::optional<QByteArray> &password) {
        answers.emplace_back(name, password);
    });
    // load cannot return a password held only by the keyring. It reports passwordFromKeyring and
    // delivers the password later, through the handler, once the read is answered.
    const LoadedCredentials loaded = next.load();
    EXPECT_TRUE(loaded.passwordFromKeyring);
    EXPECT_FALSE(loaded.passwordText.has_value());
    m_keyring.answerAll();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, "alice");
    EXPECT_EQ(answers[0].second, QByteArray("secret12"));
    EXPECT_EQ(next.rememberedPassword("alice"), QByteArray("secret12"));
    ASSERT_TRUE(save(next));
    // Saving with the keyring's answer leaves the record at 2, and no cipher is written back.
    EXPECT_EQ(userDat(), fileHeader("alice", 1) + accountRecord(2, "alice", {}));
}

TEST_F(CredentialKeyringTest, ForgettingOrUncheckingRemovesTheItem)
{
    m_keyring.items = {{"alice", "secret12"}, {"bob", "pw"}};
    CredentialStore store(m_dir.path(), &m_keyring);
    store.rememberAccount("alice", "secret12", true);
    store.rememberAccount("bob", "pw", true);
    // Both writes are confirmed, so both accounts count as held by the keyring; clearing calls
    // leaves only the requests under test.
    m_keyring.answerAll();
    m_keyring.calls.clear();

    store.forgetAccount("alice");
    // Saving with false is the unchecking, and it asks the keyring to remove the item just as
    // forgetting does.
    store.rememberAccount("bob", "pw", false);
    EXPECT_EQ(m_keyring.calls, (QStringList{"remove alice", "remove bob"}));
    m_keyring.answerAll();
    EXPECT_TRUE(m_keyring.items.isEmpty());
    ASSERT_TRUE(save(store));
    // Only bob remains, at 0 with no password. The header still names alice because save is given
    // "alice" as the last user name.
    EXPECT_EQ(userDat(), fileHeader("alice", 1) + accountRecord(0, "bob", {}));
}

TEST_F(CredentialKeyringTest, AConfirmationOvertakenByALaterChangeDoesNotCount)
{
    CredentialStore store(m_dir.path(), &m_keyring);
    store.rememberAccount("alice", "first", true);
    // A new password that the keyring never confirms: the first one's confirmation must not
    // let the new password leave the file.
    m_keyring.mode = FakeKeyring::Mode::Silent;
    // In Silent mode this second write is logged but never queued, so it is never confirmed.
    store.rememberAccount("alice", "secret12", true);
    m_keyring.mode = FakeKeyring::Mode::Answers;
    // Only the write of "first" gets its Done. The store must not take it as confirming
    // "secret12", so the cipher stays in the file.
    m_keyring.answerAll();
    ASSERT_TRUE(save(store));
    EXPECT_EQ(userDat(), fileHeader("alice", 1) + accountRecord(1, "alice", Secret12Text));
}

// Without a keyring, with one that refuses and with one that never answers, the password
// stays in user.dat with the cipher; a record already in the keyring keeps its mark.
TEST_F(CredentialKeyringTest, WithoutAnAnsweringKeyringTheCipherStays)
{
    // For both modes the store keeps alice's 2 as it was read, and carol, whose write is refused
    // or never answered, is saved at 1 with the cipher.
    for (const auto mode : {FakeKeyring::Mode::Unavailable, FakeKeyring::Mode::Silent}) {
        SCOPED_TRACE(static_cast<int>(mode));
        writeUserDat(fileHeader("alice", 2) + accountRecord(2, "alice", {}) + accountRecord(1, "bob", Secret12Text));
        m_keyring.mode = mode;
        CredentialStore store(m_dir.path(), &m_keyring);
        const LoadedCredentials loaded = store.load();
        // This is true in both modes and follows from alice's record being at 2, not from any
        // answer.
        EXPECT_TRUE(loaded.passwordFromKeyring);
        store.rememberAccount("carol", "secret12", true);
        m_keyring.answerAll();
        ASSERT_TRUE(save(store));
        // The header count rises to 3 with carol appended.
        EXPECT_EQ(userDat(), fileHeader("alice", 3) + accountRecord(2, "alice", {}) +
                                 accountRecord(1, "bob", Secret12Text) + accountRecord(1, "carol", Secret12Text));
    }

    CredentialStore noKeyring(m_dir.path());
    const LoadedCredentials loaded = noKeyring.load();
    EXPECT_FALSE(loaded.passwordFromKeyring);
    // An account whose password only the keyring has shows as one kept without it.
    EXPECT_EQ(loaded.passwordText, QString());
    // bob's cipher still decodes without any keyring.
    EXPECT_EQ(noKeyring.rememberedPassword("bob"), QByteArray("secret12"));
}

TEST_F(CredentialKeyringTest, AnOldStyleFileIsMigratedOnTheNextSave)
{
    // alice is at 1 with the cipher and bob is at 0.
    writeUserDat(fileHeader("alice", 2) + accountRecord(1, "alice", Secret12Text) + accountRecord(0, "bob", {}));
    CredentialStore store(m_dir.path(), &m_keyring);
    // load decodes alice's cipher and also queues a keyring write for it.
    const LoadedCredentials loaded = store.load();
    EXPECT_EQ(loaded.passwordText, QString("secret12"));
    EXPECT_FALSE(loaded.passwordFromKeyring);
    m_keyring.answerAll();
    // Only alice is written; bob, at 0, has no password to move.
    EXPECT_EQ(m_keyring.items, (QHash<QString, QString>{{"alice", "secret12"}}));
    ASSERT_TRUE(save(store));
    EXPECT_EQ(userDat(), fileHeader("alice", 2) + accountRecord(2, "alice", {}) + accountRecord(0, "bob", {}));
    // Beyond the exact comparison, this checks that the cipher text appears nowhere in the file.
    EXPECT_FALSE(userDat().contains(Secret12Text));
}

TEST_F(CredentialKeyringTest, AnItemDeletedFromTheKeyringLeavesTheAccountWithoutPassword)
{
    // alice is at 2 but the keyring starts empty, so the read answers NotFound.
    writeUserDat(fileHeader("alice", 1) + accountRecord(2, "alice", {}));
    CredentialStore store(m_dir.path(), &m_keyring);
    // Starting from "unset" lets the test tell a nullopt answer apart from the handler never being
    // called.
    std::optional<QByteArray> answer = QByteArray("unset");
    store.setKeyringAnswerHandler([&](const QByteArray &, const std::optional<QByteArray> &password) {
        answer = password;
    });
    store.load();
    m_keyring.answerAll();
    EXPECT_FALSE(answer.has_value());
    ASSERT_TRUE(save(store));
    // With the item gone, the save demotes alice's record to 0.
    EXPECT_EQ(userDat(), fileHeader("alice", 1) + accountRecord(0, "alice", {}));
}

// The store is destroyed while its write is still queued. answerAll then finds a null context and
// skips the call, so items stays empty.
TEST_F(CredentialKeyringTest, AnswersAfterTheStoreIsGoneAreDropped)
{
    {
        CredentialStore store(m_dir.path(), &m_keyring);
        store.rememberAccount("alice", "secret12", true);
    }
    m_keyring.answerAll();
    EXPECT_TRUE(m_keyring.items.isEmpty());
}

TEST_F(CredentialKeyringTest, AccountFilesAreForTheirOwnerOnly)
{
    // Both files are made readable by everyone first, so the save has to tighten existing files,
    // not only new ones.
    for (const char *name : {"user.dat", "set.ini"}) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(::chmod(QFile::encodeName(path(name)).constData(), 0644), 0);
    }
    CredentialStore store(m_dir.path());
    store.rememberAccount("alice", "secret12", true);
    ASSERT_TRUE(save(store));
    EXPECT_EQ(modeOf("user.dat"), 0600u);
    EXPECT_EQ(modeOf("set.ini"), 0600u);

    QFile::remove(path("user.dat"));
    QFile::remove(path("set.ini"));
    // A umask of 022 would leave new files at 0644, so this half checks that freshly created files
    // come out 0600 as well.
    const mode_t before = ::umask(022);
    const bool saved = save(store);
    ::umask(before);
    ASSERT_TRUE(saved);
    EXPECT_EQ(modeOf("user.dat"), 0600u);
    EXPECT_EQ(modeOf("set.ini"), 0600u);
}

} // namespace
