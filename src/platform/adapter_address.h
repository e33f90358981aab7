// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <array>

using HardwareAddress = std::array<unsigned char, 6>;

// The hardware address of the first network adapter, in the kernel's order, that has a
// non-zero 6-byte address (loopback excluded), as 12 upper-case hexadecimal digits; the
// empty text when there is no such adapter or the adapters cannot be listed.
QString firstAdapterAddressText();

// Two upper-case hexadecimal digits per byte, in order, without separators.
QString formatAdapterAddress(const HardwareAddress &address);
