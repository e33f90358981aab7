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

namespace {

// The account panel's stream: the loading page and the account page by turns, each load
// waited for. A panel has no way back, so the engine keeps no page behind the one shown.
TEST(WebEngineModule, AStreamOfNavigationsKeepsNoHistory)
{
    QLibrary module(
        QDir(qEnvironmentVariable("QUORLINHUB_APP_DIR")).filePath(QLatin1String(WebEngineModuleName)));
    const auto create = reinterpret_cast<CreateWebEngineView>(module.resolve(CreateWebEngineViewSymbol));
    ASSERT_TRUE(create) << module.errorString().toStdString();
    QTemporaryDir pages;
    writeFileBytes(pages.filePath(QStringLiteral("loading.html")), "<html><body>loading</body></html>");
    writeFileBytes(pages.filePath(QStringLiteral("account.html")), "<html><body>account</body></html>");

    QWidget window;
    window.resize(320, 200);
    window.show();
    int finished = 0;
    std::unique_ptr<WebEngineView> view(create(&window, [&finished](const QUrl &, bool) { ++finished; }));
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
