// SPDX-License-Identifier: GPL-3.0-or-later
#include "download_progress.h"

#include <algorithm>
#include <limits>

namespace DownloadProgress {

namespace {

constexpr std::int64_t SmallestTotal = 100;

// received × 100 ÷ total without overflow for any pair of 64-bit counters.
std::int64_t percentOf(std::int64_t received, std::int64_t total)
{
    if (received <= std::numeric_limits<std::int64_t>::max() / 100)
        return received * 100 / total;
    return received / (total / 100);
}

int toInt(std::int64_t value)
{
    return value > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : int(value);
}

} // namespace

QString labelText(std::int64_t received, std::int64_t total)
{
    return QStringLiteral("已经下载") + QString::number(received) + QStringLiteral("字节(共") +
           QString::number(total) + QStringLiteral("字节)");
}

int barPosition(std::int64_t received, std::int64_t total)
{
    if (total < SmallestTotal || received < 0)
        return 0;
    return toInt(received / (total / 100));
}

int fillWidth(std::int64_t received, std::int64_t total)
{
    if (total < SmallestTotal || received < 1)
        return 0;
    // A server sending more than it announced may push the percentage past 100; the fill
    // bitmap ends at its own width, so nothing beyond a few times that can show.
    const std::int64_t percent = std::min<std::int64_t>(percentOf(received, total), 1000);
    return toInt(percent * FullFillWidth / 100);
}

} // namespace DownloadProgress
