// SPDX-License-Identifier: GPL-3.0-or-later
#include "portal_packet.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int SignedInFlagOffset = 3;
constexpr int MachineIdLength = 12;
constexpr int UserNameField = 20;
constexpr int DigestLength = 32;

// Copies the text of a field, which ends at its first zero, leaving room for the zero the
// hello always has after it.
void copyText(char *to, const QByteArray &text, int maxLength)
{
    const auto end = std::find(text.cbegin(), text.cend(), '\0');
    const int length = std::min(static_cast<int>(end - text.cbegin()), maxLength);
    std::memcpy(to, text.constData(), static_cast<std::size_t>(length));
}

} // namespace

HelloPacket buildHelloPacket(const HelloContent &content)
{
    HelloPacket hello;
    char *bytes = hello.bytes.data();
    bytes[2] = 1;
    if (content.signedIn)
        bytes[SignedInFlagOffset] = 1;
    bytes[36] = 1;
    if (content.machineId.size() == MachineIdLength)
        copyText(bytes + HelloPacket::MachineIdOffset, content.machineId.toLatin1(), MachineIdLength);
    if (content.credentialsPending) {
        bytes[HelloPacket::CredentialsFlagOffset] = 1;
        copyText(bytes + HelloPacket::UserNameOffset, content.userName, UserNameField - 1);
        copyText(bytes + HelloPacket::DigestOffset, content.passwordDigest, DigestLength);
    }
    return hello;
}
