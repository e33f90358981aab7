// SPDX-License-Identifier: GPL-3.0-or-later
#include "adapter_address.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

// Checks that formatAdapterAddress writes each of the six bytes as two upper-case hex digits,
// keeping leading zeros. It also checks that firstAdapterAddressText on this machine yields either
// nothing or twelve such digits that are not all zero. An empty result passes without further
// checks.
TEST(AdapterAddress, FormatsTwoUpperCaseDigitsPerByte)
{
    struct Case
    {
        HardwareAddress address;
        const char *text;
    };
    const Case cases[] = {
        {{0x00, 0x1A, 0x2B, 0x3D, 0x4E, 0x5F}, "001A2B3D4E5F"},
        {{0x01, 0x02, 0x03, 0x04, 0x05, 0x0F}, "01020304050F"},
        {{0xFF, 0xAB, 0xCD, 0xEF, 0x10, 0x00}, "FFABCDEF1000"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatAdapterAddress(c.address), QLatin1String(c.text));
}

TEST(AdapterAddress, MachineAddressIsTwelveHexDigitsOrEmpty)
{
    const QString text = firstAdapterAddressText();
    if (!text.isEmpty()) {
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{12}$")).match(text).hasMatch())
            << text.toStdString();
        EXPECT_NE(text, QStringLiteral("000000000000"));
    }
}
