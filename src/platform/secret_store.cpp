// SPDX-License-Identifier: GPL-3.0-or-later
#include "secret_store.h"

#include <QObject>

#include <qt6keychain/keychain.h>

namespace {

SecretStore::Outcome outcomeOf(const QKeychain::Job &job)
{
    switch (job.error()) {
    case QKeychain::NoError:
        return SecretStore::Outcome::Done;
    case QKeychain::EntryNotFound:
        return SecretStore::Outcome::NotFound;
    default:
        return SecretStore::Outcome::Unavailable;
    }
}

// QtKeychain runs its jobs one at a time, in the order they were started, so a removal
// started after a write is never overtaken by it.
class DesktopKeyring final : public SecretStore
{
public:
    explicit DesktopKeyring(QString service) : m_service(std::move(service)) {}

    void read(const QString &account, QObject *context, Answer answer) override
    {
        auto *job = new QKeychain::ReadPasswordJob(serviceOf(account));
        job->setKey(account);
        QObject::connect(job, &QKeychain::Job::finished, context, [job, answer = std::move(answer)] {
            const Outcome outcome = outcomeOf(*job);
            answer(outcome, outcome == Outcome::Done ? job->textData() : QString());
        });
        job->start();
    }

    void write(const QString &account, const QString &secret, QObject *context, Answer answer) override
    {
        auto *job = new QKeychain::WritePasswordJob(serviceOf(account));
        job->setKey(account);
        job->setTextData(secret);
        QObject::connect(job, &QKeychain::Job::finished, context, [job, answer = std::move(answer)] {
            // A write that finds nothing to replace still made the item.
            answer(outcomeOf(*job) == Outcome::Unavailable ? Outcome::Unavailable : Outcome::Done, QString());
        });
        job->start();
    }

    void remove(const QString &account, QObject *context, Answer answer) override
    {
        auto *job = new QKeychain::DeletePasswordJob(serviceOf(account));
        job->setKey(account);
        QObject::connect(job, &QKeychain::Job::finished, context, [job, answer = std::move(answer)] {
            answer(outcomeOf(*job) == Outcome::Unavailable ? Outcome::Unavailable : Outcome::Done, QString());
        });
        job->start();
    }

private:
    // The keyring's managers show an item by its service name alone: it names the account too.
    QString serviceOf(const QString &account) const { return m_service + QStringLiteral(": ") + account; }

    QString m_service;
};

} // namespace

std::unique_ptr<SecretStore> SecretStore::desktopKeyring(const QString &service)
{
    return std::make_unique<DesktopKeyring>(service);
}
