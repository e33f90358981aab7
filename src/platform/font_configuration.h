// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <thread>

// The system's font configuration (fontconfig): its files and caches take some milliseconds to
// read, and the first text a window lays out would wait for them.
namespace FontConfiguration {

// Reads it on a thread of its own, so that it is ready by the time the first window is built.
// Qt reads the same configuration through the same library, which allows both at once. The
// environment must not change while the thread runs.
std::jthread loadInBackground();

// Fills Qt's font database from it on a thread of its own while the GUI thread builds the first
// windows, whose first text would otherwise wait for it. Once the application object exists;
// the database may be used from any thread.
std::jthread fillFontDatabaseInBackground();

} // namespace FontConfiguration
