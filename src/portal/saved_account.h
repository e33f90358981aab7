// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>

// One remembered account, 61 bytes, the same in memory and in user.dat.
struct SavedAccount
{
    static constexpr int Size = 61;
    static constexpr int FlagOffset = 0;
    static constexpr int UserNameOffset = 1;
    static constexpr int UserNameSize = 20;
    static constexpr int PasswordTextOffset = 21;
    static constexpr int PasswordTextSize = 40;

    std::array<char, Size> bytes{};

    // The flag byte. An older client knows only 0 and 1 and never looks at the flag: it
    // deciphers the password text whatever the flag says.
    enum Flag : char {
        NoPassword = 0,
        // The password text holds the enciphered password.
        CipheredPassword = 1,
        // The password is remembered in the desktop's keyring and the password text is all
        // zero. An older client deciphers the empty text to the empty password, so it shows
        // the account as one remembered without its password and signs in anonymously; it
        // never sends a wrong password. It writes the record back as it found it unless the
        // user signs in with it, which gives the record that client's own meaning again.
        KeyringPassword = 2,
    };

    // 1: the password text holds the enciphered password; 0: no password is kept.
    bool savePassword() const { return bytes[FlagOffset] == CipheredPassword; }
    void setSavePassword(bool save) { bytes[FlagOffset] = save ? CipheredPassword : NoPassword; }
    bool passwordInKeyring() const { return bytes[FlagOffset] == KeyringPassword; }
    // Leaves the password to the keyring: the flag says so and the text is zeroed.
    void setPasswordInKeyring();

    QByteArray userName() const { return userNameView().toByteArray(); }
    QByteArrayView userNameView() const;
    // Stores at most 19 bytes of the name and a zero; the rest of the field is zeroed.
    void setUserName(QByteArrayView name);
    // Whether the name field's text is `name`, byte for byte.
    bool hasUserName(QByteArrayView name) const;

    const char *passwordText() const { return bytes.data() + PasswordTextOffset; }
    char *passwordText() { return bytes.data() + PasswordTextOffset; }
    // The deciphered password. The field is copied first, so the record never changes.
    QByteArray decipheredPassword() const;
};
