// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's browser panels without a browser engine: the panels' events are raised
// by hand, in the orders a real engine can raise them.

#include "main_form_fixture.h"
#include "web_browser_panel.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QUrl>

#include <utility>
#include <vector>

namespace {

// The fixture builds the main form with an empty argument list. Every BeforeNavigate2 of the five
// browser panels is recorded as a (panel number, address) pair, in the order raised, so the tests
// can compare it against the order a show must produce.
class WebPanels : public MainFormFixture
{
protected:
    void SetUp() override
    {
        m_form = std::make_unique<TMainForm>(services(), QStringList{});
        const std::pair<int, TWebBrowserPanel *> browsers[] = {{1, m_form->WebBrowser1}, {2, m_form->WebBrowser2},
                                                               {3, m_form->WebBrowser3}, {4, m_form->WebBrowser4},
                                                               {5, m_form->WebBrowser5}};
        for (const auto &[number, browser] : browsers) {
            // The lambda copies its own panel number, so each entry says which browser asked, e.g.
            // (4, .../blank.html).
            QObject::connect(browser, &TWebBrowserPanel::BeforeNavigate2,
                             [this, n = number](const QUrl &address) { m_navigations.emplace_back(n, address); });
        }
    }

    // Which page of the main area and of the banner area is in front.
    std::pair<bool, bool> mainArea() const { return {!m_form->Panel1->isHidden(), !m_form->Panel4->isHidden()}; }
    std::pair<bool, bool> bannerArea() const { return {!m_form->Panel2->isHidden(), !m_form->Panel3->isHidden()}; }
    // Each pair reads (first panel visible, second panel visible). RemoteInFront is the remote
    // page shown and its placeholder hidden; PlaceholderInFront is the reverse. A value where both
    // panels are shown matches neither.
    static constexpr std::pair<bool, bool> RemoteInFront{true, false};
    static constexpr std::pair<bool, bool> PlaceholderInFront{false, true};

    // Only the file name is compared, so "error.html" matches whatever folder the local pages sit
    // in.
    static QString page(const TWebBrowserPanel *browser) { return browser->currentAddress().fileName(); }

    // The record is cleared between hide and show, so only the navigations the second show raises
    // are counted. Anything raised by hiding is dropped.
    void hideAndShow()
    {
        m_form->hide();
        m_navigations.clear();
        m_form->show();
    }

    std::vector<std::pair<int, QUrl>> m_navigations;
};

// A second show must behave like the first: all five browsers are navigated again, and the
// placeholders come back in front.
TEST_F(WebPanels, EveryShowNavigatesTheFiveBrowsersInOrderAndSwapsNothing)
{
    for (int show = 0; show < 2; ++show) {
        SCOPED_TRACE(show == 0 ? "first show" : "shown again");
        if (show == 0)
            m_form->show();
        else
            hideAndShow();
        ASSERT_EQ(m_navigations.size(), 5u);
        // Browser 1 gets the portal page, 4 the blank placeholder, 3 the local banner, 5 the
        // loading page and 2 the remote banner. Indices 0 to 4 below check the addresses in that
        // same order.
        const int order[] = {1, 4, 3, 5, 2};
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_EQ(m_navigations[i].first, order[i]) << "navigation " << i;
        EXPECT_TRUE(m_navigations[0].second.toString().endsWith(QLatin1String("/mini/main/")));
        EXPECT_EQ(m_navigations[1].second.fileName(), QStringLiteral("blank.html"));
        EXPECT_EQ(m_navigations[2].second.fileName(), QStringLiteral("top.html"));
        EXPECT_EQ(m_navigations[3].second.fileName(), QStringLiteral("loading.html"));
        EXPECT_TRUE(m_navigations[4].second.toString().endsWith(QLatin1String("/mini/ad/top.htm")));
        EXPECT_EQ(mainArea(), PlaceholderInFront);
        EXPECT_EQ(bannerArea(), PlaceholderInFront);
    }
}

TEST_F(WebPanels, FirstCompletedNavigationsPutTheRemotePagesInFrontOnce)
{
    m_form->show();
    // Each event carries the browser's current address, as an engine reports the page it was just
    // sent to.
    emit m_form->WebBrowser1->NavigateComplete2(m_form->WebBrowser1->currentAddress());
    emit m_form->WebBrowser2->NavigateComplete2(m_form->WebBrowser2->currentAddress());
    EXPECT_EQ(mainArea(), RemoteInFront);
    EXPECT_EQ(bannerArea(), RemoteInFront);

    // An error after the swap changes only the flag and the hidden placeholder's page.
    emit m_form->WebBrowser1->NavigateError(m_form->WebBrowser1->currentAddress());
    emit m_form->WebBrowser2->NavigateError(m_form->WebBrowser2->currentAddress());
    EXPECT_EQ(mainArea(), RemoteInFront);
    EXPECT_EQ(bannerArea(), RemoteInFront);
    // The error clears both flags even though the remote pages stay on screen.
    EXPECT_FALSE(m_form->mainPageOk);
    EXPECT_FALSE(m_form->bannerPageOk);
    EXPECT_EQ(page(m_form->WebBrowser4), QStringLiteral("error.html"));
}

// A main-page error before any swap loads error.html into the placeholder browser 4. Later
// completions never bring the portal page forward for the rest of the run.
TEST_F(WebPanels, MainPageErrorKeepsTheErrorPageInFrontForTheRun)
{
    m_form->show();
    emit m_form->WebBrowser1->NavigateError(m_form->WebBrowser1->currentAddress());
    EXPECT_EQ(page(m_form->WebBrowser4), QStringLiteral("error.html"));
    EXPECT_EQ(mainArea(), PlaceholderInFront);

    // Shown again, the portal page is asked for again and may even load: it stays behind.
    hideAndShow();
    emit m_form->WebBrowser1->NavigateError(m_form->WebBrowser1->currentAddress());
    // An error, then a completion, on the same browser is an order a real engine can raise.
    emit m_form->WebBrowser1->NavigateComplete2(m_form->WebBrowser1->currentAddress());
    EXPECT_EQ(mainArea(), PlaceholderInFront);
    EXPECT_EQ(page(m_form->WebBrowser4), QStringLiteral("error.html"));
}

// A banner error leaves browser 3 on its local top.html and raises no error page. The main area is
// checked to show that the two areas are handled apart.
TEST_F(WebPanels, BannerErrorKeepsTheLocalBannerWithoutAnErrorPage)
{
    m_form->show();
    emit m_form->WebBrowser2->NavigateError(m_form->WebBrowser2->currentAddress());
    emit m_form->WebBrowser2->NavigateComplete2(m_form->WebBrowser2->currentAddress());
    EXPECT_EQ(bannerArea(), PlaceholderInFront);
    EXPECT_EQ(page(m_form->WebBrowser3), QStringLiteral("top.html"));
    EXPECT_EQ(page(m_form->WebBrowser4), QStringLiteral("blank.html")) << "the main area is untouched";
    EXPECT_EQ(mainArea(), PlaceholderInFront);
}

// Completions that arrive while the form is hidden still swap the remote pages in, so they are in
// front at the next show.
TEST_F(WebPanels, PagesThatFinishWhileTheWindowIsInTheTrayAreSwappedIn)
{
    m_form->show();
    m_form->hide();
    emit m_form->WebBrowser1->NavigateComplete2(m_form->WebBrowser1->currentAddress());
    emit m_form->WebBrowser2->NavigateComplete2(m_form->WebBrowser2->currentAddress());
    EXPECT_EQ(mainArea(), RemoteInFront);
    EXPECT_EQ(bannerArea(), RemoteInFront);
}

} // namespace
