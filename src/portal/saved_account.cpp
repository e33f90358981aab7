// SPDX-License-Identifier: GPL-3.0-or-later
#include "saved_account.h"

#include "password_cipher.h"

#include <algorithm>
#include <cstring>

// The name ends at the first zero or after all 20 bytes, whichever comes first.
QByteArrayView SavedAccount::userNameView() const
{
    const char *field = bytes.data() + UserNameOffset;
    return QByteArrayView(field, qstrnlen(field, UserNameSize));
}

void SavedAccount::setUserName(QByteArrayView name)
{
    char *field = bytes.data() + UserNameOffset;
    std::memset(field, 0, UserNameSize);
    // The last byte always stays zero: a 25-byte name keeps its first 19 bytes.
    const auto length = std::min<qsizetype>(name.size(), UserNameSize - 1);
    std::memcpy(field, name.data(), static_cast<std::size_t>(length));
}

bool SavedAccount::hasUserName(QByteArrayView name) const
{
    // Length counts too, so a name that is only a prefix of the stored one does not match.
    return userNameView() == name;
}

void SavedAccount::setPasswordInKeyring()
{
    bytes[FlagOffset] = KeyringPassword;
    std::memset(passwordText(), 0, PasswordTextSize);
}

QByteArray SavedAccount::decipheredPassword() const
{
    // One byte more than the field, so a field without a zero still ends.
    char copy[PasswordTextSize + 1] = {};
    // All 40 bytes are copied; the extra zero at the end ends any text.
    std::memcpy(copy, passwordText(), PasswordTextSize);
    DecryptSavedPassword(copy);
    return QByteArray(copy);
}
