// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The client's own files live beside its executable, in a self-contained app folder. An
// installed package splits them: the programs in <prefix>/libexec/quorlinhub, the skin and
// pages in <prefix>/share/quorlinhub, and what the client writes in each user's own data folder.
namespace AppPaths {

// The folder of the running executable.
QString executableDir();
// The full path of the running executable.
QString executablePath();
// A file or folder beside the executable, given with "/" separators ("img/background.bmp").
QString besideExecutable(const QString &relativePath);

// Where the client's folders are, decided once from where it runs.
struct Folders
{
    // The skin, pages and sounds: read only.
    QString resources;
    // user.dat, set.ini, gamesvr.qel, Setup/ and the update files.
    QString data;
    // True for a package's layout: its files belong to the package manager, so the client
    // never replaces itself.
    bool packaged = false;
};

// What the folders are for a client in exeDir. An app folder keeps its skin beside the client;
// a package's skin is at packagedResources (relative to exeDir). The app folder keeps the
// user's files too where the user may write there; otherwise they go to userDataDir.
//   exeDirWritable: whether the running user may write in exeDir.
Folders foldersFor(const QString &exeDir, bool exeDirWritable, const QString &packagedResources,
                   const QString &userDataDir);
// The running client's folders; the data folder is made when missing.
Folders folders();
// $XDG_DATA_HOME/quorlinhub, or ~/.local/share/quorlinhub when that is unset or relative.
QString userDataDir();

} // namespace AppPaths
