// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "packet_reader.h"

// Passes every packet on to another sink but holds back the rebuilds of the views (type 10).
// A held rebuild runs before the next packet that changes the tables (types 6, 7 and 9) or
// when the owner flushes it, so a burst of rebuilds costs one, and the views end as the last
// rebuild of the stream would have left them: nothing a rebuild reads changes while one waits.
class CollapsingSink final : public PortalPacketSink
{
public:
    explicit CollapsingSink(PortalPacketSink &target) : m_target(target) {}

    // Runs the held rebuild, if there is one.
    void flush();
    bool rebuildHeld() const { return m_rebuildHeld; }

    void onClientUpdate(const std::array<char, PortalPacket::UpdateDigestSize> &digest) override;
    void onNotice(QByteArrayView text, QByteArrayView link) override;
    void onShowMessageWindow() override;
    void onGameRecord(const char *record) override;
    void onServerRecord(const char *record) override;
    void onLoginResult(std::int8_t result, const char *payload) override;
    void onClearCatalogue() override;
    void onRebuildViews() override;
    void onOpenDocument(QByteArrayView document) override;

private:
    PortalPacketSink &m_target;
    bool m_rebuildHeld = false;
};
