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
    // The folder of the client's own files (skin, pages, user.dat, set.ini, gamesvr.qel).
    QString appDir;
    // The desktop's keyring for remembered passwords; none keeps them in user.dat.
    SecretStore *secrets = nullptr;
};
