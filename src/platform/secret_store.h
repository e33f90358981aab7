// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>
#include <memory>

class QObject;

// Passwords kept in the desktop's keyring (the freedesktop Secret Service: GNOME Keyring,
// KWallet, KeePassXC), one item per account. Every call answers later, on the calling
// thread's event loop, and only while `context` lives. A keyring that hangs may never answer:
// callers bound their own waits and never block on it.
class SecretStore
{
public:
    enum class Outcome {
        Done,
        // Read only: the keyring answered and has no item for the account.
        NotFound,
        // No keyring answers, it stays locked, or it refused.
        Unavailable,
    };
    // `secret` is the password that a successful read found; empty otherwise.
    using Answer = std::function<void(Outcome outcome, const QString &secret)>;

    virtual ~SecretStore() = default;

    virtual void read(const QString &account, QObject *context, Answer answer) = 0;
    // Replaces the account's item or makes one.
    virtual void write(const QString &account, const QString &secret, QObject *context, Answer answer) = 0;
    // Done also when there was no item.
    virtual void remove(const QString &account, QObject *context, Answer answer) = 0;

    // The desktop's keyring; an item is filed and labelled as "<service>: <account>".
    static std::unique_ptr<SecretStore> desktopKeyring(const QString &service);
};
