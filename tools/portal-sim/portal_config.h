// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "game_record.h"

#include <QByteArray>
#include <QHash>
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

// How the web server hands out a game's installer, so that the client's failure paths can
// be shown: whole, cut short after half of the announced length, as an error status, or
// slowly enough to be cancelled.
enum class DownloadServing { Whole, Truncated, ErrorStatus, Slow };

// Users and catalogue of the simulated portal, read from a JSON file:
//   { "users":   [ { "name", "password", "userId"?, "result"? } ],
//     "games":   [ { "id", "latestVersion", "name", "downloadUrl"?, "placement",
//                    "serve"?: "whole" | "truncated" | "error" | "slow" } ],
//     "servers": [ { "gameId", "port", "name", "address" } ],
//     "closeAnonymous"?: true }
// Texts are UTF-8 in the file and must fit their record fields once in GBK. "{web}" in a
// download URL stands for the simulator's own web server, "{https}" for the same site over
// TLS (see useWebAddress).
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

    static constexpr QByteArrayView WebPlaceholder = "{web}";
    static constexpr QByteArrayView HttpsPlaceholder = "{https}";

    // Puts the web server's "host:port" in place of the placeholder in the download URLs;
    // false with a reason when a URL no longer fits its field.
    bool useWebAddress(const QString &hostPort, QString *error, QByteArrayView placeholder = WebPlaceholder);
    // How the installer at this request path is served.
    DownloadServing servingOf(const QByteArray &path) const
    {
        return m_serving.value(path, DownloadServing::Whole);
    }

private:
    QList<SimUser> m_users;
    QList<GameRecord> m_games;
    QList<ServerRecord> m_servers;
    bool m_closeAnonymous = true;
    QHash<QByteArray, DownloadServing> m_serving;
};
