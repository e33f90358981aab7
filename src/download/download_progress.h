// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdint>

// What the progress window shows for the byte counters of a transfer. The figures are
// 64-bit: received × 100 passes 32 bits at about 21 MB.
namespace DownloadProgress {

// The fill bitmap's width at 100 %.
inline constexpr int FullFillWidth = 230;

// "已经下载<received>字节(共<total>字节)".
QString labelText(std::int64_t received, std::int64_t total);
// The hidden progress bar's position: received ÷ (total ÷ 100). A total below 100 bytes,
// or none, keeps it at 0 while the transfer goes on.
int barPosition(std::int64_t received, std::int64_t total);
// The width of the fill drawn from the left. 0 until both counters are at least 1, and
// while the total is below 100 bytes, so that it agrees with the bar.
int fillWidth(std::int64_t received, std::int64_t total);

} // namespace DownloadProgress
