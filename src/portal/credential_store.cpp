// SPDX-License-Identifier: GPL-3.0-or-later
#include "credential_store.h"

#include "password_cipher.h"

#include <atomic_file.h>
#include <gbk_text.h>
#include <no_follow_file.h>
#include <profile_file.h>
#include <secret_store.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

// Compared over MagicSize bytes, which includes the string's terminating zero byte.
constexpr char Magic[] = "RUZI1.0.1";
constexpr int MagicSize = 10;
constexpr int LastUserNameOffset = 10;
constexpr int LastUserNameSize = 20;
constexpr int CountOffset = 30;
constexpr int RecordsOffset = 34;
// A 34-byte header, then up to Capacity records of SavedAccount::Size bytes each; readHead reads
// no more than this.
constexpr int MaxFileSize = RecordsOffset + CredentialStore::Capacity * SavedAccount::Size;

const QString Section = QStringLiteral("option");

QString flagText(bool flag)
{
    return flag ? QStringLiteral("1") : QStringLiteral("0");
}

// The password text that the login action would make of `password`.
void setCipheredPassword(SavedAccount &account, QByteArrayView password)
{
    // Clears the whole password field, marks the account as saving its password, copies in the
    // password and hands the field to EncryptSavedPassword.
    char *text = account.passwordText();
    std::memset(text, 0, SavedAccount::PasswordTextSize);
    account.setSavePassword(true);
    // At most 20 bytes are copied: a longer password is cut, and a shorter one leaves zeros after
    // it.
    std::memcpy(text, password.data(), static_cast<std::size_t>(std::min<qsizetype>(password.size(), 20)));
    EncryptSavedPassword(text);
}

// Empty passwords and passwords longer than this are never sent to the keyring.
constexpr qsizetype MaxPasswordBytes = 16;

} // namespace

CredentialStore::CredentialStore(QString folder, SecretStore *secrets)
    : m_folder(std::move(folder)), m_secrets(secrets)
{
}

QString CredentialStore::userDatPath() const
{
    return QDir(m_folder).filePath(QStringLiteral("user.dat"));
}

QString CredentialStore::settingsPath() const
{
    return QDir(m_folder).filePath(QStringLiteral("set.ini"));
}

LoadedCredentials CredentialStore::load()
{
    LoadedCredentials result;
    // Reset first, so that a load that fails keeps no accounts from an earlier one.
    m_count = 0;
    m_unreadableFile = false;

    // Only a regular file is read, and nothing past the largest valid one.
    const NoFollowFile::Result file = NoFollowFile::readHead(userDatPath(), MaxFileSize);
    // A missing file, or a path that is not a file, gives loaded false with m_unreadableFile
    // false, so the next save simply writes a new file.
    if (file.outcome == NoFollowFile::Outcome::Missing || file.outcome == NoFollowFile::Outcome::NotAFile)
        return result;
    if (!readAccounts(file.bytes, result)) {
        // An empty file holds nothing worth keeping; anything else that cannot be read may
        // hold the user's accounts, so the next save moves it aside instead of overwriting it.
        m_unreadableFile = !file.ok() || !file.bytes.isEmpty();
        return result;
    }

    // A settings file that cannot be read gives the defaults, as each key missing would.
    const ProfileText settings = ProfileFile(settingsPath()).contents().value_or(ProfileText());
    result.loaded = true;
    // Defaults: saveuser 1, so the user is remembered; savepwd 0, and only exactly 1 remembers the
    // password; select 1, the list. Any select other than 0 or 1 leaves the view unchanged.
    result.rememberUser = settings.readInt(Section, QStringLiteral("saveuser"), 1) != 0;
    result.rememberPassword = settings.readInt(Section, QStringLiteral("savepwd"), 0) == 1;
    // autorun reads as true whatever the settings file holds.
    result.autorun = true;
    switch (settings.readInt(Section, QStringLiteral("select"), 1)) {
    case 0:
        result.gameView = SavedGameView::Tree;
        break;
    case 1:
        result.gameView = SavedGameView::List;
        break;
    default:
        result.gameView = SavedGameView::Unchanged;
        break;
    }
    return result;
}

bool CredentialStore::readAccounts(QByteArrayView data, LoadedCredentials &result)
{
    m_count = 0;
    // The whole header must be present and the magic must match.
    if (data.size() < RecordsOffset || qstrncmp(data.constData(), Magic, MagicSize) != 0)
        return false;
    const qint32 count = qFromLittleEndian<qint32>(data.constData() + CountOffset);
    // A count the table cannot hold says the file is not one of ours, or is damaged beyond
    // reading.
    if (count < 0 || count > Capacity)
        return false;
    // A file cut short keeps the whole records before the cut.
    const int whole =
        static_cast<int>(std::min<qsizetype>(count, (data.size() - RecordsOffset) / SavedAccount::Size));

    std::memcpy(result.lastUserName.data(), data.constData() + LastUserNameOffset, LastUserNameSize);
    m_count = whole;
    for (int i = 0; i < whole; ++i) {
        std::memcpy(m_accounts[static_cast<std::size_t>(i)].bytes.data(),
                    data.constData() + RecordsOffset + i * SavedAccount::Size, SavedAccount::Size);
        result.userNames.append(Gbk::decode(m_accounts[static_cast<std::size_t>(i)].userName()));
    }
    const QByteArray lastName = Gbk::fieldText(result.lastUserName.data(), LastUserNameSize);
    result.userNameText = Gbk::decode(lastName);
    // rememberedPassword takes the last record with that name.
    if (const auto password = rememberedPassword(lastName))
        result.passwordText = Gbk::decode(*password);
    // Must come after the records are copied into m_accounts, since it walks them.
    startKeyringTraffic(result);
    return true;
}

void CredentialStore::startKeyringTraffic(LoadedCredentials &result)
{
    // Answers to what an earlier load asked are stale now.
    m_keyring.clear();
    // Without a secret store, passwords stay only in the file.
    if (!m_secrets)
        return;
    const QByteArray lastName = Gbk::fieldText(result.lastUserName.data(), LastUserNameSize);
    for (int i = 0; i < m_count; ++i) {
        const SavedAccount &account = m_accounts[static_cast<std::size_t>(i)];
        const QByteArray name = account.userName();
        if (account.passwordInKeyring()) {
            fetchFromKeyring(name);
            // For the last user, a password from the file is dropped; the caller waits for the
            // keyring's answer instead.
            if (name == lastName) {
                result.passwordText.reset();
                result.passwordFromKeyring = true;
            }
        } else if (account.savePassword()) {
            // A password kept the old way moves to the keyring: once the keyring has it, the
            // next save leaves it out of the file.
            const QByteArray password = account.decipheredPassword();
            if (!password.isEmpty() && password.size() <= MaxPasswordBytes)
                storeInKeyring(name, password);
        }
    }
}

quint64 CredentialStore::nextGeneration(const QByteArray &userName)
{
    // Each request gets a new generation for that user and resets holdsPassword, so the answer to
    // any earlier request becomes stale.
    m_keyring[userName] = KeyringState{++m_generation, false};
    return m_generation;
}

bool CredentialStore::isCurrent(const QByteArray &userName, quint64 generation) const
{
    const auto state = m_keyring.constFind(userName);
    return state != m_keyring.constEnd() && state->generation == generation;
}

bool CredentialStore::keyringHoldsPassword(QByteArrayView userName) const
{
    return m_keyring.value(userName.toByteArray()).holdsPassword;
}

void CredentialStore::fetchFromKeyring(const QByteArray &userName)
{
    const quint64 generation = nextGeneration(userName);
    // The answer is ignored when a newer request for the same user came since, or when a later
    // load cleared m_keyring.
    m_secrets->read(Gbk::decode(userName), &m_answers,
                    [this, userName, generation](SecretStore::Outcome outcome, const QString &secret) {
                        if (!isCurrent(userName, generation))
                            return;
                        std::optional<QByteArray> password;
                        // The account is looked up again by name, because forgetAccount may have
                        // moved or removed it while the read was pending.
                        const int index = findAccount(userName);
                        if (index >= 0) {
                            SavedAccount &account = m_accounts[static_cast<std::size_t>(index)];
                            const std::optional<QByteArray> bytes = Gbk::encodeExact(secret);
                            if (outcome == SecretStore::Outcome::Done && bytes && !bytes->isEmpty() &&
                                bytes->size() <= MaxPasswordBytes) {
                                // Held in memory as the login action holds a password it was
                                // given; the file leaves it out again.
                                setCipheredPassword(account, *bytes);
                                m_keyring[userName].holdsPassword = true;
                                password = bytes;
                            } else if (outcome == SecretStore::Outcome::NotFound) {
                                // The user deleted the item: the account has no password any more.
                                account.setSavePassword(false);
                                std::memset(account.passwordText(), 0, SavedAccount::PasswordTextSize);
                            }
                            // A keyring that cannot answer now keeps the record as it was, so
                            // that a later start asks again.
                        }
                        // The callback gets nothing when the password was not found, the keyring
                        // failed, the secret did not fit or the account is gone.
                        if (m_keyringAnswer)
                            m_keyringAnswer(userName, password);
                    });
}

void CredentialStore::storeInKeyring(const QByteArray &userName, const QByteArray &password)
{
    const quint64 generation = nextGeneration(userName);
    m_secrets->write(Gbk::decode(userName), Gbk::decode(password), &m_answers,
                     [this, userName, generation](SecretStore::Outcome outcome, const QString &) {
                         if (outcome == SecretStore::Outcome::Done && isCurrent(userName, generation))
                             m_keyring[userName].holdsPassword = true;
                     });
}

void CredentialStore::removeFromKeyring(const QByteArray &userName)
{
    // The new generation makes any pending fetch or store for this name stale, so a late store
    // answer cannot mark a password as held.
    nextGeneration(userName);
    // A keyring that cannot remove the item now leaves it behind; no record refers to it.
    m_secrets->remove(Gbk::decode(userName), &m_answers, [](SecretStore::Outcome, const QString &) {});
}

QByteArray CredentialStore::fileBytes(const std::array<char, 20> &lastUserName) const
{
    QByteArray data(RecordsOffset + m_count * SavedAccount::Size, '\0');
    std::memcpy(data.data(), Magic, MagicSize);
    std::memcpy(data.data() + LastUserNameOffset, lastUserName.data(), LastUserNameSize);
    qToLittleEndian<qint32>(m_count, data.data() + CountOffset);
    for (int i = 0; i < m_count; ++i) {
        SavedAccount account = m_accounts[static_cast<std::size_t>(i)];
        // A copy of the record is written, marked with setPasswordInKeyring when the keyring has
        // confirmed it holds the password; the record in memory stays as it was.
        if (account.savePassword() && keyringHoldsPassword(account.userNameView()))
            account.setPasswordInKeyring();
        std::memcpy(data.data() + RecordsOffset + i * SavedAccount::Size, account.bytes.data(),
                    SavedAccount::Size);
    }
    return data;
}

bool CredentialStore::save(const std::array<char, 20> &lastUserName, const CredentialSettings &settings,
                           QString *error)
{
    // The unreadable file is moved aside first, so that it is never overwritten.
    if (m_unreadableFile && !moveUnreadableFileAside(error))
        return false;
    // user.dat is written before set.ini, and a failure here leaves set.ini as it was.
    if (!AtomicFile::replacePrivate(userDatPath(), fileBytes(lastUserName), error))
        return false;

    // The four settings replace the file at once: one write, and never some of them alone.
    ProfileFile profile(settingsPath());
    std::optional<ProfileText> text = profile.contents(error);
    // The chain stops at the first failure, and the file is replaced only once all four writes
    // have succeeded. select is written as "0" when the tree is visible, which load reads back as
    // Tree.
    return text &&
           text->writeString(Section, QStringLiteral("saveuser"), flagText(settings.rememberUser), error) &&
           text->writeString(Section, QStringLiteral("savepwd"), flagText(settings.rememberPassword),
                             error) &&
           text->writeString(Section, QStringLiteral("autorun"), flagText(settings.autorun), error) &&
           text->writeString(Section, QStringLiteral("select"), flagText(!settings.treeVisible), error) &&
           profile.replace(*text, error);
}

bool CredentialStore::moveUnreadableFileAside(QString *error)
{
    const QString path = userDatPath();
    if (QFile::exists(path)) {
        // An older unreadable file may already stand aside; it is kept too.
        QString aside = path + QLatin1String(".bad");
        // For example, with user.dat.bad and user.dat.bad.1 already present, the file goes to
        // user.dat.bad.2.
        for (int n = 1; QFile::exists(aside); ++n)
            aside = path + QLatin1String(".bad.") + QString::number(n);
        QFile file(path);
        if (!file.rename(aside)) {
            if (error)
                *error = QStringLiteral("Cannot move the unreadable %1 aside to %2: %3")
                             .arg(path, aside, file.errorString());
            return false;
        }
        qWarning("%s",
                 qUtf8Printable(QStringLiteral("%1 could not be read; it was moved aside to %2 and a new "
                                               "one is written.")
                                    .arg(path, aside)));
    }
    // Also cleared when the file is gone by now, as there is nothing left to move.
    m_unreadableFile = false;
    return true;
}

int CredentialStore::findAccount(QByteArrayView userName) const
{
    for (int i = 0; i < m_count; ++i) {
        if (m_accounts[static_cast<std::size_t>(i)].hasUserName(userName))
            return i;
    }
    return -1;
}

bool CredentialStore::forgetAccount(QByteArrayView userName)
{
    const int index = findAccount(userName);
    if (index < 0)
        return false;
    // The later records shift down one place and keep their order; the freed last slot is reset.
    std::move(m_accounts.begin() + index + 1, m_accounts.begin() + m_count, m_accounts.begin() + index);
    --m_count;
    m_accounts[static_cast<std::size_t>(m_count)] = SavedAccount{};
    if (m_secrets)
        removeFromKeyring(userName.toByteArray());
    return true;
}

CredentialStore::RememberResult CredentialStore::rememberAccount(QByteArrayView userName,
                                                                 QByteArrayView password, bool savePassword)
{
    RememberResult result = RememberResult::Updated;
    int index = findAccount(userName);
    if (index < 0) {
        // A new account goes at the end; when all Capacity slots are used, nothing changes and
        // TableFull is returned.
        if (m_count >= Capacity)
            return RememberResult::TableFull;
        index = m_count++;
        m_accounts[static_cast<std::size_t>(index)] = SavedAccount{};
        result = RememberResult::Added;
    }
    SavedAccount &account = m_accounts[static_cast<std::size_t>(index)];
    if (savePassword) {
        setCipheredPassword(account, password);
    } else {
        account.setSavePassword(false);
        std::memset(account.passwordText(), 0, SavedAccount::PasswordTextSize);
    }
    account.setUserName(userName);
    if (m_secrets) {
        const QByteArray name = account.userName();
        // A password that is empty or longer than MaxPasswordBytes is taken out of the keyring,
        // even though the file may still keep it.
        if (savePassword && !password.isEmpty() && password.size() <= MaxPasswordBytes)
            storeInKeyring(name, password.toByteArray());
        else
            removeFromKeyring(name);
    }
    return result;
}

// Gives what decipheredPassword returns for the last record with that name, or nothing when no
// record matches.
std::optional<QByteArray> CredentialStore::rememberedPassword(QByteArrayView userName) const
{
    std::optional<QByteArray> password;
    for (int i = 0; i < m_count; ++i) {
        const SavedAccount &account = m_accounts[static_cast<std::size_t>(i)];
        if (account.hasUserName(userName))
            password = account.decipheredPassword();
    }
    return password;
}
