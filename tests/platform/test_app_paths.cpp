// SPDX-License-Identifier: GPL-3.0-or-later
#include "app_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Checks how AppPaths::foldersFor picks the resource and data folders for a client laid out as
// root/lib/quorlinhub. It is given whether the user may write there, a share path relative to the
// client, and a user data folder. plantSkin marks a folder as holding a skin by creating
// img/background.bmp, and each case plants it beside the client, in root/share/quorlinhub, in both
// or nowhere. A second test checks that userDataDir uses XDG_DATA_HOME only when it is an absolute
// path, otherwise falls back to the home folder, and restores the variable afterwards.
void plantSkin(const QString &dir)
{
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/img")));
    QFile bitmap(dir + QStringLiteral("/img/background.bmp"));
    ASSERT_TRUE(bitmap.open(QIODevice::WriteOnly));
}

// The folders of a client in root/lib/quorlinhub, with the skin planted where the case says.
TEST(AppPaths, FoldersFollowTheLayoutAndWhetherTheUserMayWrite)
{
    enum Skin { BesideClient = 1, InShare = 2 };
    enum Expect { ClientDir, ShareDir, UserDir };
    struct Case
    {
        const char *name;
        int skin;
        bool writable;
        Expect resources;
        Expect data;
        bool packaged;
    } cases[] = {
        {"app folder of its user", BesideClient, true, ClientDir, ClientDir, false},
        {"app folder the user may not write", BesideClient, false, ClientDir, UserDir, false},
        {"package", InShare, false, ShareDir, UserDir, true},
        {"package run by root, who may write there", InShare, true, ShareDir, UserDir, true},
        {"app folder beside a package's skin", BesideClient | InShare, true, ClientDir, ClientDir, false},
        {"no skin anywhere: the client says so from its own folder", 0, true, ClientDir, ClientDir, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const QString client = root.filePath(QStringLiteral("lib/quorlinhub"));
        const QString share = root.filePath(QStringLiteral("share/quorlinhub"));
        const QString user = root.filePath(QStringLiteral("home/.local/share/quorlinhub"));
        ASSERT_TRUE(QDir().mkpath(client));
        if (c.skin & BesideClient)
            plantSkin(client);
        if (c.skin & InShare)
            plantSkin(share);
        const auto path = [&](Expect e) { return e == ClientDir ? client : e == ShareDir ? share : user; };

        // ../../share/quorlinhub from the client resolves to root/share/quorlinhub. A skin beside
        // the client wins over the share one. Data stays in the client folder only when it is
        // unpackaged and writable, so a package uses the user folder even for root.
        const AppPaths::Folders folders =
            AppPaths::foldersFor(client, c.writable, QStringLiteral("../../share/quorlinhub"), user);
        EXPECT_EQ(folders.resources, path(c.resources));
        EXPECT_EQ(folders.data, path(c.data));
        EXPECT_EQ(folders.packaged, c.packaged);
    }
}

TEST(AppPaths, UserDataFolderIsUnderXdgDataHomeUnlessItIsRelative)
{
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(AppPaths::userDataDir(), QStringLiteral("/srv/data/quorlinhub"));
    // Both an empty value and a relative one count as unusable and give the home folder path.
    for (const char *unusable : {"", "relative/data"}) {
        qputenv("XDG_DATA_HOME", unusable);
        EXPECT_EQ(AppPaths::userDataDir(), QDir::homePath() + QStringLiteral("/.local/share/quorlinhub"))
            << unusable;
    }
    qputenv("XDG_DATA_HOME", saved);
}

} // namespace
