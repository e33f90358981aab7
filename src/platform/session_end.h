// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QSocketNotifier;

// The end of the user's desktop session, as the client hears of it on Linux: the session
// manager's request to commit data, or SIGTERM or SIGHUP (what a session sends its programs
// at log-out, and what a closed terminal sends). Signals reach the event loop through a
// self-pipe: the handler only writes one byte, every other step runs on the GUI thread.
//
// One watcher at a time; while it lives the two signals no longer end the process at once.
class SessionEndWatcher : public QObject
{
    Q_OBJECT

public:
    explicit SessionEndWatcher(QObject *parent = nullptr);
    ~SessionEndWatcher() override;

    SessionEndWatcher(const SessionEndWatcher &) = delete;
    SessionEndWatcher &operator=(const SessionEndWatcher &) = delete;

    // False when the pipe or the handlers could not be set up; the signals then keep their
    // default action.
    bool isWatchingSignals() const { return m_notifier != nullptr; }

signals:
    // Emitted for each request and each signal.
    void sessionEnding();

private:
    void readSignals();

    QSocketNotifier *m_notifier = nullptr;
};
