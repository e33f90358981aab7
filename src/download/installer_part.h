// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdint>

class THttpClient;

// Where a game installer's bytes wait in Setup/ while they arrive. They go to
// <GameId>.exe.part, which keeps them when the transfer breaks, is cancelled or the client
// ends; <GameId>.exe.resume notes the address they came from and the server's validator
// for them, so that the next download of the same game asks only for the rest. Only a
// complete body becomes <GameId>.exe: a partial file is never run.
class InstallerPart
{
public:
    InstallerPart(const QString &setupDir, std::int32_t gameId);

    QString installerPath() const { return m_installer; }
    QString partPath() const { return m_part; }

    // Sets up the client's next Get of url into the part: a part with a note for the same
    // address is continued; anything else is removed and the body starts from zero.
    void prepare(THttpClient &client, const QString &url);
    // A block of the body arrived: the first one of a whole (200) or continued (206) body
    // notes its validator, so that a break, even one that ends the client, can be resumed.
    void blockArrived(const THttpClient &client);
    // The server answered with an error status. A continued part kept its bytes; a fresh
    // one now holds the error page and goes.
    void rejected();
    // The whole body arrived: the part becomes the installer. False, with the part kept,
    // when it cannot be moved.
    bool complete();

private:
    void removeNote();

    QString m_installer;
    QString m_part;
    QString m_note;
    QString m_url;
    bool m_continued = false;
    bool m_noted = false;
};
