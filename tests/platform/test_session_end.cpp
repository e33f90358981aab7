// SPDX-License-Identifier: GPL-3.0-or-later
// SIGTERM and SIGHUP reach the event loop as the end of the session instead of ending the
// process, and get their default action back when the watcher goes.

#include "session_end.h"

#include "wait_until.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <csignal>

namespace {

bool hasDefaultAction(int signal)
{
    struct sigaction current = {};
    sigaction(signal, nullptr, &current);
    return current.sa_handler == SIG_DFL;
}

TEST(SessionEndWatcher, SignalsArriveInTheEventLoopOnePerSignal)
{
    {
        SessionEndWatcher watcher;
        ASSERT_TRUE(watcher.isWatchingSignals());
        QSignalSpy ending(&watcher, &SessionEndWatcher::sessionEnding);

        ::raise(SIGTERM);
        EXPECT_TRUE(waitUntil([&] { return ending.count() == 1; }));
        ::raise(SIGHUP);
        ::raise(SIGTERM);
        EXPECT_TRUE(waitUntil([&] { return ending.count() == 3; }));

        SessionEndWatcher second;
        EXPECT_FALSE(second.isWatchingSignals()) << "a second watcher would steal the first one's signals";
    }
    EXPECT_TRUE(hasDefaultAction(SIGTERM));
    EXPECT_TRUE(hasDefaultAction(SIGHUP));

    // A new watcher works again once the old one has gone.
    SessionEndWatcher again;
    QSignalSpy ending(&again, &SessionEndWatcher::sessionEnding);
    ::raise(SIGHUP);
    EXPECT_TRUE(waitUntil([&] { return ending.count() == 1; }));
}

} // namespace
