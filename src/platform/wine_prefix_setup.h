// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "process_runner.h"

#include <QString>

#include <chrono>

class WinePrefix;

// Readying the wine prefix before a Windows program runs in it.
namespace WinePrefixSetup {

// How long wine may take to bring an old prefix up to date before it counts as failed.
inline constexpr std::chrono::minutes UpdateTimeout{3};

// Whether the prefix lacks the 32-bit system a 32-bit program needs: made while this wine
// could not run 32-bit programs yet (its i386 half installed later), wine does not fill it in
// on its own and such a program stops at once for want of kernel32.dll.
bool lacks32BitSystem(const WinePrefix &wine);

// A prefix not made yet whose parent folder is missing: PrefixParentMissing (nothing is
// created: the setting names a folder that is gone, which is the user's to fix). A 32-bit
// program in a prefix that lacks its system: wine updates the prefix first, output to logFile,
// waited for like runCommandAndWait; PrefixSetupFailed when that fails. Failure::None when
// the program may run.
ProcessRunner::Result prepare(const WinePrefix &wine, int programBits, const QString &logFile,
                              std::chrono::milliseconds updateTimeout = UpdateTimeout);

} // namespace WinePrefixSetup
