// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "hive_document.h"

#include <QByteArrayView>
#include <QStringView>

#include <optional>

// The two forms in which wine gives out a prefix's HKEY_CURRENT_USER.
namespace WineRegistry {

// The largest file that is read: wine's own registry files of a busy prefix stay far below.
constexpr qsizetype MaxFileBytes = 256 * 1024 * 1024;

// The keys at and below `under` (a path below the hive's root, "Software\VivUv") of a file that
// the wine server keeps for a hive ("WINE REGISTRY Version 2": key paths relative to the hive,
// a time stamp after each key, "#" lines, "\x" escapes, typed values). Plain and expandable
// strings are string values; other types are kept as not strings. Nothing when the text is
// not such a file.
std::optional<HiveDocument> parseServerFile(QByteArrayView bytes, QStringView under);

// A regedit export of HKEY_CURRENT_USER keys: UTF-16 with its byte-order mark, as wine's
// regedit writes it, or UTF-8.
std::optional<HiveDocument> parseExport(QByteArrayView bytes);

} // namespace WineRegistry
