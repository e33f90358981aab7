// SPDX-License-Identifier: GPL-3.0-or-later
#include "collapsing_sink.h"

// The flag is cleared before the target runs the rebuild, so a held rebuild is passed on at most
// once.
void CollapsingSink::flush()
{
    if (!m_rebuildHeld)
        return;
    m_rebuildHeld = false;
    m_target.onRebuildViews();
}

void CollapsingSink::onClientUpdate(const std::array<char, PortalPacket::UpdateDigestSize> &digest)
{
    m_target.onClientUpdate(digest);
}

void CollapsingSink::onNotice(QByteArrayView text, QByteArrayView link)
{
    m_target.onNotice(text, link);
}

void CollapsingSink::onShowMessageWindow()
{
    m_target.onShowMessageWindow();
}

void CollapsingSink::onGameRecord(const char *record)
{
    // A held rebuild goes out first, so the target rebuilds from the tables as they stood before
    // this record changes them.
    flush();
    m_target.onGameRecord(record);
}

void CollapsingSink::onServerRecord(const char *record)
{
    flush();
    m_target.onServerRecord(record);
}

void CollapsingSink::onLoginResult(std::int8_t result, const char *payload)
{
    m_target.onLoginResult(result, payload);
}

void CollapsingSink::onClearCatalogue()
{
    flush();
    m_target.onClearCatalogue();
}

void CollapsingSink::onRebuildViews()
{
    // Only the flag is set: any number of rebuilds in a row reach the target as one, at the next
    // flush or table change.
    m_rebuildHeld = true;
}

void CollapsingSink::onOpenDocument(QByteArrayView document)
{
    m_target.onOpenDocument(document);
}
