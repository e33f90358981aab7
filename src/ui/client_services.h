// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class InstalledGameRegistry;
class MessageBoxService;
class RegistryHive;
class SecretStore;
class ShellService;
class SoundPlayer;

// The desktop services the windows use, chosen once at start-up: the real ones in the
// client, recorders and a temporary folder in tests.
struct ClientServices
{
    MessageBoxService &messageBox;
    ShellService &shell;
    SoundPlayer &sounds;
    RegistryHive &registry;
    // Where installers record their games: the hive and the wine prefix.
    InstalledGameRegistry &installedGames;
    // The folder of the skin, pages and sounds.
    QString appDir;
    // The folder the client writes its own files in (user.dat, set.ini, gamesvr.qel, Setup/,
    // the update files): appDir in an app folder its user may write, else the user's own.
    QString dataDir;
    // A packaged client is updated by the package manager, never by replacing itself.
    bool packaged = false;
    // The desktop's keyring for remembered passwords; none keeps them in user.dat.
    SecretStore *secrets = nullptr;
};
