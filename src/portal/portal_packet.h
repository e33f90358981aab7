// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

// The portal protocol's two fixed-size records. They stay raw bytes: what goes on the
// wire is exactly what these arrays hold.

// Client to server, once per connection.
struct HelloPacket
{
    static constexpr int Size = 128;
    static constexpr int MachineIdOffset = 40;
    static constexpr int CredentialsFlagOffset = 58;
    static constexpr int UserNameOffset = 60;
    static constexpr int DigestOffset = 80;

    std::array<char, Size> bytes{};
};

// What the hello carries; the caller owns the sign-in values.
struct HelloContent
{
    bool signedIn = false;
    QString machineId; // 12 hexadecimal digits, or anything else for "unknown"
    bool credentialsPending = false;
    QByteArray userName;       // GBK, at most 19 bytes are sent
    QByteArray passwordDigest; // 32 upper-case hexadecimal digits
};

HelloPacket buildHelloPacket(const HelloContent &content);

// Server to client.
struct PortalPacket
{
    static constexpr int Size = 129;

    enum Type : std::int8_t {
        ClientUpdate = 1,
        Notice = 2,
        ShowMessageWindow = 3,
        GameRecordType = 6,
        ServerRecordType = 7,
        LoginResult = 8,
        ClearCatalogue = 9,
        RebuildViews = 10,
        OpenDocument = 11,
    };

    // Field layout of the payloads.
    static constexpr int TypeOffset = 0;
    static constexpr int SubCodeOffset = 3;
    static constexpr int UpdateDigestOffset = 4;
    static constexpr int UpdateDigestSize = 33;
    static constexpr int NoticeTextOffset = 4;
    static constexpr int NoticeTextSize = 60;
    static constexpr int NoticeLinkOffset = 64;
    static constexpr int NoticeLinkSize = 60;
    static constexpr int RecordOffset = 3;
    static constexpr int LoginPayloadOffset = 4;
    static constexpr int LoginPayloadSize = 64;
    static constexpr int DocumentOffset = 3;
    static constexpr int DocumentSize = 120;

    std::array<char, Size> bytes{};

    std::int8_t type() const { return static_cast<std::int8_t>(bytes[TypeOffset]); }
    std::int8_t subCode() const { return static_cast<std::int8_t>(bytes[SubCodeOffset]); }
    const char *at(int offset) const { return bytes.data() + offset; }
    char *at(int offset) { return bytes.data() + offset; }
};
