// SPDX-License-Identifier: GPL-3.0-or-later
// The web engine module's page view, loaded from the application folder as the client loads
// it: what a panel's engine keeps after a stream of navigations.
#include "web_engine_view.h"

#include "file_bytes.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QTemporaryDir>
#include <QWebEngineHistory>
#include <QWebEngineView>
#include <QWidget>

#include <memory>
#include <utility>

namespace {

// The module as the client loads it, a shown window for its views and a folder of small pages.
class WebEngineModule : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_window.resize(320, 200);
        m_window.show();
    }

    std::unique_ptr<WebEngineView> makeView(WebEngineView::LoadFinished onLoadFinished)
    {
        const auto create = reinterpret_cast<CreateWebEngineView>(m_module.resolve(CreateWebEngineViewSymbol));
        if (!create)
            return nullptr;
        std::unique_ptr<WebEngineView> view(create(&m_window, std::move(onLoadFinished)));
        view->widget()->resize(m_window.size());
        view->widget()->show();
        return view;
    }

    QUrl page(const QString &name, const char *body)
    {
        const QString file = m_pages.filePath(name);
        if (!QFile::exists(file))
            writeFileBytes(file, QByteArray("<html><body>") + body + "</body></html>");
        return QUrl::fromLocalFile(file);
    }

    QLibrary m_module{
        QDir(qEnvironmentVariable("QUORLINHUB_APP_DIR")).filePath(QLatin1String(WebEngineModuleName))};
    QTemporaryDir m_pages;
    QWidget m_window;
};

// A panel's page rests while hidden and must come back at the next navigation: a resting page
// that the engine never loads again would leave a panel blank for good.
TEST_F(WebEngineModule, ARestingPageRestsOnlyHiddenAndLoadsAgainWhenNavigated)
{
    using State = WebEngineView::PageState;
    int finished = 0;
    bool lastSucceeded = false;
    const std::unique_ptr<WebEngineView> view = makeView([&](const QUrl &, bool succeeded) {
        ++finished;
        lastSucceeded = succeeded;
    });
    ASSERT_TRUE(view) << m_module.errorString().toStdString();
    view->setUrl(page(QStringLiteral("a.html"), "a"));
    ASSERT_TRUE(waitUntil([&] { return finished == 1; }, 30000));

    // On screen, a page stays active whatever it is asked.
    view->setPageState(State::Frozen);
    EXPECT_EQ(view->pageState(), State::Active);

    for (const State rest : {State::Frozen, State::Discarded}) {
        SCOPED_TRACE(rest == State::Frozen ? "frozen" : "discarded");
        view->widget()->hide();
        view->setPageState(rest);
        EXPECT_EQ(view->pageState(), rest);
        const int before = finished;
        view->setUrl(page(QStringLiteral("b.html"), "b"));
        EXPECT_EQ(view->pageState(), State::Active);
        ASSERT_TRUE(waitUntil([&] { return finished > before; }, 30000)) << "the load never finished";
        EXPECT_TRUE(lastSucceeded);
        view->widget()->show();
    }
}

// The account panel's stream: the loading page and the account page by turns, each load
// waited for. A panel has no way back, so the engine keeps no page behind the one shown.
TEST_F(WebEngineModule, AStreamOfNavigationsKeepsNoHistory)
{
    int finished = 0;
    const std::unique_ptr<WebEngineView> view = makeView([&finished](const QUrl &, bool) { ++finished; });
    ASSERT_TRUE(view) << m_module.errorString().toStdString();
    const auto *engine = qobject_cast<const QWebEngineView *>(view->widget());
    ASSERT_TRUE(engine);

    constexpr int Loads = 60;
    for (int n = 0; n < Loads; ++n) {
        view->setUrl(n % 2 ? page(QStringLiteral("account.html"), "account")
                           : page(QStringLiteral("loading.html"), "loading"));
        ASSERT_TRUE(waitUntil([&] { return finished > n; }, 30000)) << "load " << n << " never finished";
    }
    EXPECT_LE(engine->history()->count(), 1);
}

} // namespace
