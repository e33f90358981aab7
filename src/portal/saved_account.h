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

    // 1: the password text holds the enciphered password; 0: no password is kept.
    bool savePassword() const { return bytes[FlagOffset] == 1; }
    void setSavePassword(bool save) { bytes[FlagOffset] = save ? 1 : 0; }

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
