// SPDX-License-Identifier: GPL-3.0-or-later
// Remembers an account with its password in an app folder, so that the client signs in by
// itself at start.   remember_account APP_DIR USER PASSWORD
#include "credential_store.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 4 || std::strlen(argv[2]) >= 20) {
        std::fprintf(stderr, "usage: remember_account APP_DIR USER PASSWORD (user name under 20 bytes)\n");
        return 2;
    }
    CredentialStore store(QString::fromLocal8Bit(argv[1]));
    store.rememberAccount(argv[2], argv[3], true);
    std::array<char, 20> lastUser{};
    std::memcpy(lastUser.data(), argv[2], std::strlen(argv[2]));
    QString error;
    if (!store.save(lastUser, CredentialSettings{true, true, false, true}, &error)) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(error));
        return 1;
    }
    return 0;
}
