// SPDX-License-Identifier: GPL-3.0-or-later
// The remembered accounts "user.dat" as an older client, a crash or another program may have
// left them, with every password text deciphered as the login fields are filled. Whatever
// loads stays within the table, and what is saved loads again to the same accounts.

#include "credential_store.h"
#include "fuzz_support.h"

#include <QDir>

namespace {

struct Snapshot
{
    bool loaded;
    std::array<char, 20> lastUserName;
    QStringList userNames;
    QList<QByteArray> accounts;

    bool operator==(const Snapshot &) const = default;
};

Snapshot load(CredentialStore &store)
{
    const LoadedCredentials credentials = store.load();
    FUZZ_CHECK(store.count() >= 0 && store.count() <= CredentialStore::Capacity);
    Snapshot snapshot{credentials.loaded, credentials.lastUserName, credentials.userNames, {}};
    FUZZ_CHECK(credentials.loaded || store.count() == 0);
    FUZZ_CHECK(credentials.userNames.size() == store.count());
    for (int i = 0; i < store.count(); ++i) {
        const SavedAccount &account = store.account(i);
        snapshot.accounts.append(QByteArray(account.bytes.data(), SavedAccount::Size));
        // Whatever the stored text holds, deciphering it stays inside the record's field.
        if (const auto password = store.rememberedPassword(account.userName()))
            FUZZ_CHECK(password->size() <= SavedAccount::PasswordTextSize);
    }
    return snapshot;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString folder = FuzzSupport::scratchFolder();
    QFile::remove(QDir(folder).filePath(QStringLiteral("set.ini")));
    CredentialStore store(folder);
    FuzzSupport::writeFile(store.userDatPath(), FuzzSupport::bytesOf(data, size));

    const Snapshot first = load(store);
    if (!first.loaded)
        return 0;
    FUZZ_CHECK(store.save(first.lastUserName, CredentialSettings{}));
    const QByteArray saved = FuzzSupport::readFile(store.userDatPath());

    CredentialStore again(folder);
    const Snapshot second = load(again);
    FUZZ_CHECK(second == first);
    FUZZ_CHECK(again.save(second.lastUserName, CredentialSettings{}));
    FUZZ_CHECK(FuzzSupport::readFile(again.userDatPath()) == saved);
    return 0;
}
