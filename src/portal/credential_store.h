// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "saved_account.h"

#include <QByteArrayView>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

class SecretStore;

// The game view that set.ini asks for.
enum class SavedGameView {
    Unchanged, // a value other than 0 or 1: the form's view stays
    Tree,
    List,
};

// What the login fields and the window show after the remembered accounts are loaded.
struct LoadedCredentials
{
    // False when user.dat is missing or cannot be read at all (a foreign or cut header, a
    // count out of range). Then nothing below applies: the check boxes and the game view stay
    // as the form has them and autorun stays clear. A file cut inside its records loads the
    // whole records before the cut.
    bool loaded = false;
    std::array<char, 20> lastUserName{};
    // The list of the user-name box, in table order.
    QStringList userNames;
    // The text of the user-name box: the last user name.
    QString userNameText;
    // Set when a remembered account has the last user name: the text for the password box
    // (empty for an account kept without its password).
    std::optional<QString> passwordText;
    // Set when the last user's password is in the keyring and has been asked for: the answer
    // comes later, to the keyring handler, and passwordText is unset until then.
    bool passwordFromKeyring = false;
    bool rememberUser = true;
    bool rememberPassword = false;
    bool autorun = false;
    SavedGameView gameView = SavedGameView::Unchanged;
};

// The settings written beside the accounts at exit.
struct CredentialSettings
{
    bool rememberUser = true;
    bool rememberPassword = false;
    bool autorun = false;
    bool treeVisible = false;
};

// The remembered accounts (user.dat) and the login settings (set.ini) in one folder,
// normally the executable's. Remembered passwords go to the desktop's keyring where one
// answers: user.dat then keeps the record, marked as remembered, without the password. Where
// none answers they stay enciphered in user.dat. Which of the two a record gets is decided
// when it is written: what the keyring has confirmed holding by then is left out of the file.
class CredentialStore
{
public:
    static constexpr int Capacity = 20;

    enum class RememberResult {
        Updated,
        Added,
        TableFull, // a new name while 20 are remembered: nothing changes
    };

    // Without `secrets` every password stays in user.dat, and records whose password is in the
    // keyring are kept as they are.
    explicit CredentialStore(QString folder, SecretStore *secrets = nullptr);

    // Answers to the keyring reads that a load starts, one per account whose password is in
    // the keyring: the password, or nothing when the keyring has none or cannot give it. The
    // store has taken the password into its table before the handler runs.
    using KeyringAnswer =
        std::function<void(const QByteArray &userName, const std::optional<QByteArray> &password)>;
    void setKeyringAnswerHandler(KeyringAnswer handler) { m_keyringAnswer = std::move(handler); }

    QString userDatPath() const;
    QString settingsPath() const;

    // Reads both files into the table; the table is empty when user.dat cannot be used.
    LoadedCredentials load();
    // Writes user.dat whole, through a temporary file renamed over the old one, then
    // set.ini. When user.dat cannot be written neither file changes. False on any failure,
    // with the reason in *error.
    // A user.dat that the last load could not read is never overwritten: it is first moved
    // aside to "user.dat.bad" (or "user.dat.bad.1", ... when that is taken) with a line on
    // stderr, and nothing is written when it cannot be moved.
    bool save(const std::array<char, 20> &lastUserName, const CredentialSettings &settings,
              QString *error = nullptr);

    // What load and save do with the bytes of user.dat, without the files: fills the table
    // and the account fields of `result`, or empties the table and returns false when the
    // bytes cannot be read; and the bytes that save writes.
    bool readAccounts(QByteArrayView data, LoadedCredentials &result);
    QByteArray fileBytes(const std::array<char, 20> &lastUserName) const;

    int count() const { return m_count; }
    const SavedAccount &account(int index) const { return m_accounts.at(static_cast<std::size_t>(index)); }

    // The first account with this name, or -1.
    int findAccount(QByteArrayView userName) const;
    // Removes the first account with this name, moving the later ones up, and its keyring
    // item. False when none has it.
    bool forgetAccount(QByteArrayView userName);
    // Finds or adds the account and sets its password: enciphered when `savePassword`, and
    // handed to the keyring too; otherwise none, and the keyring's item goes.
    // `password` is at most 16 bytes (the login checks it).
    RememberResult rememberAccount(QByteArrayView userName, QByteArrayView password, bool savePassword);
    // The deciphered password of the accounts with this name (the last one wins), or
    // nothing when no account has the name.
    std::optional<QByteArray> rememberedPassword(QByteArrayView userName) const;

    // Whether the keyring has confirmed holding the account's current password, so that
    // user.dat leaves it out.
    bool keyringHoldsPassword(QByteArrayView userName) const;

private:
    // What the keyring is known to hold for a name. Every request for a name gets a new
    // generation; an answer to an older one is stale and changes nothing.
    struct KeyringState
    {
        quint64 generation = 0;
        bool holdsPassword = false;
    };

    bool moveUnreadableFileAside(QString *error);
    void startKeyringTraffic(LoadedCredentials &result);
    quint64 nextGeneration(const QByteArray &userName);
    bool isCurrent(const QByteArray &userName, quint64 generation) const;
    void fetchFromKeyring(const QByteArray &userName);
    void storeInKeyring(const QByteArray &userName, const QByteArray &password);
    void removeFromKeyring(const QByteArray &userName);

    QString m_folder;
    SecretStore *m_secrets = nullptr;
    KeyringAnswer m_keyringAnswer;
    QHash<QByteArray, KeyringState> m_keyring;
    quint64 m_generation = 0;
    // Answers come only while the store lives.
    QObject m_answers;
    bool m_unreadableFile = false;
    std::array<SavedAccount, Capacity> m_accounts{};
    qint32 m_count = 0;
};
