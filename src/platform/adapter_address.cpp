// SPDX-License-Identifier: GPL-3.0-or-later
#include "adapter_address.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>

#include <algorithm>
#include <cstring>

QString formatAdapterAddress(const HardwareAddress &address)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    QString text;
    text.reserve(12);
    for (const unsigned char byte : address) {
        // High nibble first: byte 0x3A gives "3A", so six bytes make 12 digits.
        text.append(QLatin1Char(digits[byte >> 4]));
        text.append(QLatin1Char(digits[byte & 0x0F]));
    }
    return text;
}

QString firstAdapterAddressText()
{
    ifaddrs *list = nullptr;
    // No list was allocated on failure, so there is nothing to free.
    if (getifaddrs(&list) != 0)
        return {};
    QString result;
    for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Only AF_PACKET entries carry link-layer addresses; IP entries are skipped.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET)
            continue;
        if ((entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        sockaddr_ll link;
        std::memcpy(&link, entry->ifa_addr, sizeof link);
        // Only 6-byte addresses fit a HardwareAddress.
        if (link.sll_halen != 6)
            continue;
        HardwareAddress address;
        std::copy_n(link.sll_addr, address.size(), address.begin());
        // An all-zero address counts as none, and the search moves on to the next adapter.
        if (std::all_of(address.begin(), address.end(), [](unsigned char byte) { return byte == 0; }))
            continue;
        result = formatAdapterAddress(address);
        break;
    }
    // The break also leads here, so the list is always freed.
    freeifaddrs(list);
    return result;
}
