// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <functional>

// When a browser panel's navigations go to its engine. A navigation that comes while a load
// is under way waits for that load to end, at most MaxWaitMs, and a later one takes its
// place: navigations that arrive faster than pages load (a burst of login results) would
// otherwise each start a load of their own, and the engine keeps memory for every one.
class NavigationPacer : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxWaitMs = 1000;

    explicit NavigationPacer(std::function<void(const QUrl &)> load, QObject *parent = nullptr);

    void navigate(const QUrl &address);
    // The engine finished a load, well or not.
    void loadEnded();
    bool isWaiting() const { return m_waiting.isActive(); }

private:
    void loadNow();

    std::function<void(const QUrl &)> m_load;
    QUrl m_address;
    // Until when the load under way keeps a new navigation waiting; expired when idle.
    QDeadlineTimer m_loadingUntil;
    QTimer m_waiting;
};
