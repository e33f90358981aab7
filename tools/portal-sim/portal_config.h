// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "game_record.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// An account the simulator knows. Name and digest are kept as the hello carries them.
struct SimUser
{
    QByteArray gbkName;
    QByteArray passwordDigest; // upper-case hexadecimal MD5 of the password's GBK bytes
    std::int32_t userId = 0;
    std::int8_t acceptedResult = 1; // what a matching password is answered with
};

// Users and catalogue of the simulated portal, read from a JSON file:
//   { "users":   [ { "name", "password", "userId"?, "result"? } ],
//     "games":   [ { "id", "latestVersion", "name", "downloadUrl"?, "placement" } ],
//     "servers": [ { "gameId", "port", "name", "address" } ],
//     "closeAnonymous"?: true }
// Texts are UTF-8 in the file and must fit their record fields once in GBK.
class PortalConfig
{
public:
    static std::optional<PortalConfig> load(const QString &path, QString *error);
    static std::optional<PortalConfig> parse(const QByteArray &json, QString *error);

    const SimUser *findUser(const QByteArray &gbkName) const;
    const QList<SimUser> &users() const { return m_users; }
    const QList<GameRecord> &games() const { return m_games; }
    const QList<ServerRecord> &servers() const { return m_servers; }
    // An anonymous hello is refused and its connection closed, so that the client can
    // sign in on a new one; false keeps such connections open with only the catalogue.
    bool closeAnonymous() const { return m_closeAnonymous; }

private:
    QList<SimUser> m_users;
    QList<GameRecord> m_games;
    QList<ServerRecord> m_servers;
    bool m_closeAnonymous = true;
};
