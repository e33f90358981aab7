// SPDX-License-Identifier: GPL-3.0-or-later
// The web engine module's page view, loaded from the application folder as the client loads
// it: what a panel's engine keeps after a stream of navigations.
#include "web_engine_view.h"

#include "file_bytes.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLibrary>
#include <QTemporaryDir>
#include <QWebEngineHistory>
#include <QWebEngineView>
#include <QWidget>

#include <memory>
#include <utility>

namespace {

std::unique_ptr<WebEngineView> makeView(QLibrary &module, QWidget *parent, WebEngineView::LoadFinished onLoadFinished)
{
    const auto create = reinterpret_cast<CreateWebEngineView>(module.resolve(CreateWebEngineViewSymbol));
    if (!create)
        return nullptr;
    return std::unique_ptr<WebEngineView>(create(parent, std::move(onLoadFinished)));
}

QString moduleFile()
{
    return QDir(qEnvironmentVariable("QUORLINHUB_APP_DIR")).filePath(QLatin1String(WebEngineModuleName));
}

// A panel's page rests while hidden and must come back at the next navigation: a resting page
// that the engine never loads again would leave a panel blank for good.
TEST(WebEngineModule, ARestingPageRestsOnlyHiddenAndLoadsAgainWhenNavigated)
{
    using State = WebEngineView::PageState;
    QLibrary module(moduleFile());
    QTemporaryDir pages;
    writeFileBytes(pages.filePath(QStringLiteral("a.html")), "<html><body>a</body></html>");
    writeFileBytes(pages.filePath(QStringLiteral("b.html")), "<html><body>b</body></html>");

    QWidget window;
    window.resize(320, 200);
    window.show();
    int finished = 0;
    bool lastSucceeded = false;
    const std::unique_ptr<WebEngineView> view = makeView(module, &window, [&](const QUrl &, bool succeeded) {
        ++finished;
        lastSucceeded = succeeded;
    });
    ASSERT_TRUE(view) << module.errorString().toStdString();
    view->widget()->resize(window.size());
    view->widget()->show();
    view->setUrl(QUrl::fromLocalFile(pages.filePath(QStringLiteral("a.html"))));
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
        view->setUrl(QUrl::fromLocalFile(pages.filePath(QStringLiteral("b.html"))));
        EXPECT_EQ(view->pageState(), State::Active);
        ASSERT_TRUE(waitUntil([&] { return finished > before; }, 30000)) << "the load never finished";
        EXPECT_TRUE(lastSucceeded);
        view->widget()->show();
    }
}

// The account panel's stream: the loading page and the account page by turns, each load
// waited for. A panel has no way back, so the engine keeps no page behind the one shown.
TEST(WebEngineModule, AStreamOfNavigationsKeepsNoHistory)
{
    QLibrary module(moduleFile());
    QTemporaryDir pages;
    writeFileBytes(pages.filePath(QStringLiteral("loading.html")), "<html><body>loading</body></html>");
    writeFileBytes(pages.filePath(QStringLiteral("account.html")), "<html><body>account</body></html>");

    QWidget window;
    window.resize(320, 200);
    window.show();
    int finished = 0;
    const std::unique_ptr<WebEngineView> view = makeView(module, &window, [&finished](const QUrl &, bool) { ++finished; });
    ASSERT_TRUE(view) << module.errorString().toStdString();
    view->widget()->resize(window.size());
    const auto *engine = qobject_cast<const QWebEngineView *>(view->widget());
    ASSERT_TRUE(engine);

    constexpr int Loads = 60;
    for (int n = 0; n < Loads; ++n) {
        view->setUrl(QUrl::fromLocalFile(
            pages.filePath(n % 2 ? QStringLiteral("account.html") : QStringLiteral("loading.html"))));
        ASSERT_TRUE(waitUntil([&] { return finished > n; }, 30000)) << "load " << n << " never finished";
    }
    EXPECT_LE(engine->history()->count(), 1);
}

} // namespace
