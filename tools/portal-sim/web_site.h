// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "http_request.h"
#include "portal_config.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QString>

#include <optional>

// What one request is answered with: a page held in memory, or a file that the connection
// streams from disk.
struct WebResponse
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QString filePath; // non-empty: the body is this file
    DownloadServing serving = DownloadServing::Whole;
};

// The portal's web pages for the client's browser panels, the web sites the client opens in
// the user's browser, and the installer downloads.
// Pages come from a folder of files; the main page lists the configuration's games and the
// account page is filled in per user.
class WebSite
{
public:
    // `filesDir` empty: no downloads. Fails with a message when a page is missing.
    static std::optional<WebSite> load(const QString &pagesDir, const PortalConfig &config,
                                       const QString &filesDir, QString *error);

    static constexpr const char *UpdaterPath = "/down/didovezor.exe";

    WebResponse respond(const Http::Request &request) const;
    // MD5 of what /down/didovezor.exe serves now, as 32 upper-case hexadecimal digits.
    QByteArray updaterDigest() const;
    WebResponse errorPage(int status) const;

private:
    WebResponse page(const QByteArray &html) const;
    WebResponse accountPage(const QByteArray &query) const;
    WebResponse download(const QByteArray &path) const;

    QList<SimUser> m_users;
    PortalConfig m_config;
    QByteArray m_mainPage;
    QByteArray m_banner;
    QByteArray m_messagePage;
    QByteArray m_accountTemplate;
    QByteArray m_accountInvalid;
    QByteArray m_errorTemplate;
    QByteArray m_siteTemplate;
    QByteArray m_demoUpdater; // served as the update unless the files folder has one
    QString m_filesRoot;      // canonical, empty without downloads
};
