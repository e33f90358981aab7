// SPDX-License-Identifier: GPL-3.0-or-later
#include "navigation_pacer.h"

#include "wait_until.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QStringList>

namespace {

class NavigationPacerTest : public ::testing::Test
{
protected:
    QStringList loads;
    // Every address the pacer passes to its load callback is appended here, so the list shows
    // which navigations actually went out and in what order.
    NavigationPacer pacer{[this](const QUrl &address) { loads.append(address.toString()); }};
};

TEST_F(NavigationPacerTest, NavigationsDuringALoadCollapseIntoTheLastWhenItEnds)
{
    pacer.navigate(QUrl("http://portal/loading"));
    EXPECT_EQ(loads, QStringList{"http://portal/loading"}) << "an idle panel loads at once";

    // While the first load is still running, fifty more navigations start no load. When loadEnded
    // arrives, only the last of them, account?49, goes out.
    for (int i = 0; i < 50; ++i)
        pacer.navigate(QUrl(QStringLiteral("http://portal/account?%1").arg(i)));
    EXPECT_EQ(loads.size(), 1);
    EXPECT_TRUE(pacer.isWaiting());

    pacer.loadEnded();
    EXPECT_EQ(loads, (QStringList{"http://portal/loading", "http://portal/account?49"}));
    EXPECT_FALSE(pacer.isWaiting());

    // The end of the last load leaves the panel idle again.
    pacer.loadEnded();
    // So this navigation goes straight to the callback, the third load in all.
    pacer.navigate(QUrl("http://portal/again"));
    EXPECT_EQ(loads.size(), 3);
}

TEST_F(NavigationPacerTest, ALoadThatNeverEndsHoldsTheNextNavigationOnlySoLong)
{
    pacer.navigate(QUrl("http://silent/"));
    QElapsedTimer clock;
    clock.start();
    pacer.navigate(QUrl("http://portal/loading"));
    // The first load never reports its end, so only the pacer's own time limit can release the
    // second address. The wait allows ten times that limit.
    ASSERT_TRUE(waitUntil([this] { return loads.size() == 2; }, 10 * NavigationPacer::MaxWaitMs));
    EXPECT_GE(clock.elapsed(), NavigationPacer::MaxWaitMs * 9 / 10) << "timers may fire a little early";
    EXPECT_EQ(loads.last(), "http://portal/loading");
}

} // namespace
