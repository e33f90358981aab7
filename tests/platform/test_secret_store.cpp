// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop's keyring through the real Secret Service: GNOME Keyring on a private bus, and
// the same keyring stopped. The client's end-to-end test covers a session without one.
// Before Qt's headers: GIO has members named as Qt's keyword macros.
#include <gio/gio.h>

#include "secret_store.h"

#include "gnome_keyring.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <QObject>

#include <memory>
#include <optional>

namespace {

struct Answered
{
    SecretStore::Outcome outcome;
    QString secret;
};

class SecretStoreTest : public ::testing::Test
{
protected:
    // One bus and keyring for all the cases: the store's library keeps its session bus
    // connection for the life of the program.
    static void SetUpTestSuite()
    {
        if (!GnomeKeyring::missingTools().isEmpty())
            return;
        s_keyring = new GnomeKeyring;
        if (!s_keyring->startBus() || !s_keyring->startKeyring())
            return;
        qputenv("DBUS_SESSION_BUS_ADDRESS",
                s_keyring->session().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")).toUtf8());
        // That connection would end the program when the test's bus goes at the end.
        GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (bus) {
            g_dbus_connection_set_exit_on_close(bus, FALSE);
            g_object_unref(bus);
        }
        s_ready = bus != nullptr;
    }

    static void TearDownTestSuite()
    {
        delete s_keyring;
        s_keyring = nullptr;
    }

    void SetUp() override
    {
        const QString missing = GnomeKeyring::missingTools();
        if (!missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        ASSERT_TRUE(s_ready) << "the keyring on the test's bus did not come up";
    }

    // Runs one call to its answer; nothing when none came.
    template<typename Call>
    std::optional<Answered> answerTo(Call call, int timeoutMs = 20000)
    {
        std::optional<Answered> answer;
        call(&m_context, [&](SecretStore::Outcome outcome, const QString &secret) {
            answer = Answered{outcome, secret};
        });
        waitUntil([&] { return answer.has_value(); }, timeoutMs);
        return answer;
    }
    std::optional<Answered> read(const QString &account)
    {
        return answerTo([&](QObject *context, SecretStore::Answer answer) {
            m_store->read(account, context, std::move(answer));
        });
    }
    std::optional<Answered> write(const QString &account, const QString &secret)
    {
        return answerTo([&](QObject *context, SecretStore::Answer answer) {
            m_store->write(account, secret, context, std::move(answer));
        });
    }
    std::optional<Answered> remove(const QString &account)
    {
        return answerTo([&](QObject *context, SecretStore::Answer answer) {
            m_store->remove(account, context, std::move(answer));
        });
    }

    static inline GnomeKeyring *s_keyring = nullptr;
    static inline bool s_ready = false;
    std::unique_ptr<SecretStore> m_store = SecretStore::desktopKeyring(QStringLiteral("QuorlinHub"));
    QObject m_context;
};

#define EXPECT_ANSWER(answer, expectedOutcome, expectedSecret)                                          \
    do {                                                                                                \
        const std::optional<Answered> got = (answer);                                                   \
        ASSERT_TRUE(got.has_value()) << "no answer";                                                    \
        EXPECT_EQ(got->outcome, (expectedOutcome));                                                     \
        EXPECT_EQ(got->secret, (expectedSecret));                                                       \
    } while (false)

TEST_F(SecretStoreTest, KeepsReplacesAndRemovesAnItemPerAccount)
{
    using Outcome = SecretStore::Outcome;
    EXPECT_ANSWER(read(QStringLiteral("alice")), Outcome::NotFound, QString());
    EXPECT_ANSWER(write(QStringLiteral("alice"), QStringLiteral("first")), Outcome::Done, QString());
    EXPECT_ANSWER(write(QStringLiteral("alice"), QStringLiteral("secret12")), Outcome::Done, QString());
    EXPECT_ANSWER(write(QStringLiteral("张三"), QStringLiteral("密码")), Outcome::Done, QString());
    EXPECT_ANSWER(read(QStringLiteral("alice")), Outcome::Done, QStringLiteral("secret12"));
    EXPECT_ANSWER(read(QStringLiteral("张三")), Outcome::Done, QStringLiteral("密码"));

    // One item for the account, named so that a person finds it in a keyring manager.
    const QByteArray items = s_keyring->items(QStringLiteral("alice")).value_or(QByteArray());
    EXPECT_EQ(items.count("secret = "), 1) << items.toStdString();
    EXPECT_TRUE(items.contains("label = QuorlinHub: alice")) << items.toStdString();

    EXPECT_ANSWER(remove(QStringLiteral("alice")), Outcome::Done, QString());
    EXPECT_ANSWER(read(QStringLiteral("alice")), Outcome::NotFound, QString());
    EXPECT_ANSWER(remove(QStringLiteral("alice")), Outcome::Done, QString());
    EXPECT_ANSWER(read(QStringLiteral("张三")), Outcome::Done, QStringLiteral("密码"));
    EXPECT_ANSWER(remove(QStringLiteral("张三")), Outcome::Done, QString());
}

// A stopped keyring leaves the call unanswered; once its context is gone, an answer that
// comes after all is dropped.
TEST_F(SecretStoreTest, AnAnswerAfterItsContextIsGoneIsDropped)
{
    ASSERT_TRUE(s_keyring->pause());
    bool answered = false;
    {
        QObject context;
        m_store->write(QStringLiteral("bob"), QStringLiteral("secret12"), &context,
                       [&](SecretStore::Outcome, const QString &) { answered = true; });
        EXPECT_FALSE(waitUntil([&] { return answered; }, 1000)) << "a stopped keyring answered";
    }
    ASSERT_TRUE(s_keyring->resume());
    // The keyring catches up with the write; only then is it certain that no answer is owed.
    EXPECT_TRUE(waitUntil(
        [&] { return s_keyring->items(QStringLiteral("bob")).value_or(QByteArray()).contains("secret12"); }));
    waitUntil([] { return false; }, 500);
    EXPECT_FALSE(answered);
    EXPECT_ANSWER(remove(QStringLiteral("bob")), SecretStore::Outcome::Done, QString());
}

} // namespace
