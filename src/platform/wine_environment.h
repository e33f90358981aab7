// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "hive_document.h"
#include "windows_environment.h"
#include "wine_registry.h"

#include <QList>
#include <QString>

// The environment that a program of a wine prefix starts with, worked out from the prefix's
// registry files the way Windows builds it at log-on: the folders the system knows
// (SystemRoot, Program Files, ProgramData, Public), then the machine's variables
// (Session Manager\Environment), then the user's (Environment, Volatile Environment), each
// overriding the one before; expandable values are expanded in what the others give.
namespace WineEnvironment {

// What the files leave open: the user's name and whether the prefix is a 64-bit one.
struct Defaults
{
    QString userName;
    // A 32-bit program of a 64-bit prefix sees the x86 Program Files as %ProgramFiles%.
    bool win64 = false;
};

// The keys of the machine's file (system.reg) and of the user's (user.reg) that hold it.
QList<WineRegistry::WantedKey> machineKeys();
QList<WineRegistry::WantedKey> userKeys();

// As a 32-bit program sees it: the portal's games and their installers are 32-bit programs,
// and a value that one of them wrote means the folders that it saw. Keys missing from either
// document take wine's own defaults.
WindowsEnvironment build(const HiveDocument &machine, const HiveDocument &user, const Defaults &defaults);

} // namespace WineEnvironment
