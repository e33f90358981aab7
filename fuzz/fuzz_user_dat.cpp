// SPDX-License-Identifier: GPL-3.0-or-later
// The remembered accounts "user.dat" as an older client, a crash or another program may have
// left them, with every password text deciphered as the login fields are filled. Whatever
// loads stays within the table, and what is saved loads again to the same accounts and is
// saved again to the same bytes. The bytes are read as load reads the file's, without the
// file, so that each run tries many inputs.

#include "credential_store.h"
#include "fuzz_support.h"

namespace {

struct Snapshot
{
    std::array<char, 20> lastUserName;
    QStringList userNames;
    QString userNameText;
    std::optional<QString> passwordText;
    QList<QByteArray> accounts;

    bool operator==(const Snapshot &) const = default;
};

std::optional<Snapshot> read(CredentialStore &store, QByteArrayView bytes)
{
    LoadedCredentials credentials;
    const bool readable = store.readAccounts(bytes, credentials);
    FUZZ_CHECK(store.count() >= 0 && store.count() <= CredentialStore::Capacity);
    if (!readable) {
        FUZZ_CHECK(store.count() == 0);
        return std::nullopt;
    }
    Snapshot snapshot{credentials.lastUserName, credentials.userNames, credentials.userNameText,
                      credentials.passwordText, {}};
    FUZZ_CHECK(credentials.userNames.size() == store.count());
    for (int i = 0; i < store.count(); ++i) {
        const SavedAccount &account = store.account(i);
        snapshot.accounts.append(QByteArray(account.bytes.data(), SavedAccount::Size));
        // Whatever the stored text holds, deciphering it stays inside the record's field. (The
        // remembered password of the last user name went through the same when it was read.)
        FUZZ_CHECK(account.decipheredPassword().size() <= SavedAccount::PasswordTextSize);
    }
    return snapshot;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CredentialStore store{QString()};
    const std::optional<Snapshot> first =
        read(store, QByteArrayView(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    if (!first)
        return 0;
    const QByteArray saved = store.fileBytes(first->lastUserName);

    CredentialStore again{QString()};
    const std::optional<Snapshot> second = read(again, saved);
    FUZZ_CHECK(second == first);
    FUZZ_CHECK(again.fileBytes(second->lastUserName) == saved);
    return 0;
}
