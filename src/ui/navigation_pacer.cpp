// SPDX-License-Identifier: GPL-3.0-or-later
#include "navigation_pacer.h"

NavigationPacer::NavigationPacer(std::function<void(const QUrl &)> load, QObject *parent)
    : QObject(parent), m_load(std::move(load))
{
    m_waiting.setSingleShot(true);
    connect(&m_waiting, &QTimer::timeout, this, &NavigationPacer::loadNow);
}

void NavigationPacer::navigate(const QUrl &address)
{
    m_address = address;
    // Idle or past the deadline: the address loads at once. A timer already running is not
    // restarted, so it fires at the first deadline with whatever address came last.
    if (m_loadingUntil.hasExpired())
        loadNow();
    else if (!m_waiting.isActive())
        m_waiting.start(static_cast<int>(m_loadingUntil.remainingTime()));
}

void NavigationPacer::loadEnded()
{
    // Expired again, so the next navigation loads at once, and one that was waiting goes now.
    m_loadingUntil = QDeadlineTimer();
    if (m_waiting.isActive())
        loadNow();
}

void NavigationPacer::loadNow()
{
    m_waiting.stop();
    m_loadingUntil.setRemainingTime(MaxWaitMs);
    m_load(m_address);
}
