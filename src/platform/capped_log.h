// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string_view>

// A log file of runs kept under a size cap, newest output last. Plain C++ without Qt: the
// logger program beside the client writes through it too.
namespace CappedLog {

// What begins the header line of every run; the cap drops whole runs at these lines first.
inline constexpr std::string_view RunMarker = "=== ";

// Appends the bytes to the open log file (read-write, not append mode) under an exclusive
// lock, so that two runs of one game share the file. When the file would grow past maxBytes,
// the oldest runs go first, then the oldest output of the run that is left, keeping its header
// line; what stays is about half the cap, so a program that prints without end costs one
// rewrite per half a cap. False when the file cannot be written.
bool append(int fd, std::string_view bytes, std::size_t maxBytes);
// Appends the header line that begins a run (RunMarker first), on a line of its own.
bool startRun(int fd, std::string_view header, std::size_t maxBytes);

} // namespace CappedLog
