// SPDX-License-Identifier: GPL-3.0-or-later
// The web engine module: the only code of the client that links the web engine.
#include "web_engine_view.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QQuickWindow>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <type_traits>

namespace {

QLoggingCategory::CategoryFilter otherFilters = nullptr;

// The engine's start-up report reads the shared GL context, which an engine drawn in
// software never gets: with the report on, the engine would crash on its first page.
void withoutStartUpReport(QLoggingCategory *category)
{
    if (otherFilters)
        otherFilters(category);
    if (qstrcmp(category->categoryName(), "qt.webenginecontext") == 0) {
        category->setEnabled(QtDebugMsg, false);
        category->setEnabled(QtInfoMsg, false);
    }
}

// Settings the engine takes only before its first page exists.
void prepareEngine()
{
    otherFilters = QLoggingCategory::installFilter(withoutStartUpReport);
    // Drawn in software like the skinned windows around it: under software GL a composited
    // view costs more CPU per frame than the page, and holds a GL context and buffers.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // The portal's pages are asked for afresh at every navigation: a cache of them would only
    // hold memory for a stream of account pages.
    QWebEngineProfile::defaultProfile()->setHttpCacheType(QWebEngineProfile::NoCache);
}

class ModuleView final : public WebEngineView
{
public:
    ModuleView(QWidget *parent, LoadFinished onLoadFinished) : m_view(new QWebEngineView(parent))
    {
        m_view->setContextMenuPolicy(Qt::NoContextMenu);
        QObject::connect(
            m_view->page(), &QWebEnginePage::loadingChanged, m_view,
            [this, onLoadFinished = std::move(onLoadFinished)](const QWebEngineLoadingInfo &info) {
                if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus &&
                    info.status() != QWebEngineLoadingInfo::LoadSucceededStatus)
                    return;
                // A panel has no way back: the engine would otherwise keep every
                // page loaded, with its state, for one.
                m_view->history()->clear();
                onLoadFinished(info.url(), info.status() == QWebEngineLoadingInfo::LoadSucceededStatus);
            });
    }

    ~ModuleView() override { delete m_view; }

    QWidget *widget() override { return m_view; }

    void setUrl(const QUrl &address) override
    {
        // A resting page would hold the load back until it is shown.
        setPageState(PageState::Active);
        m_view->setUrl(address);
    }

    void runJavaScript(const QString &script) override { m_view->page()->runJavaScript(script); }

    void setPageState(PageState state) override
    {
        QWebEnginePage *page = m_view->page();
        const auto wanted = static_cast<QWebEnginePage::LifecycleState>(state);
        // The engine refuses to rest a page that is on screen, and a resting page would not
        // finish its load.
        if (page->lifecycleState() == wanted ||
            (state != PageState::Active && (m_view->isVisible() || page->isVisible() || page->isLoading())))
            return;
        page->setLifecycleState(wanted);
    }

    PageState pageState() const override { return static_cast<PageState>(m_view->page()->lifecycleState()); }

private:
    QPointer<QWebEngineView> m_view;
};

} // namespace

extern "C" Q_DECL_EXPORT WebEngineView *
quorlinhubCreateWebEngineView(QWidget *parent, WebEngineView::LoadFinished onLoadFinished)
{
    static const bool prepared = (prepareEngine(), true);
    Q_UNUSED(prepared);
    return new ModuleView(parent, std::move(onLoadFinished));
}

static_assert(std::is_same_v<decltype(&quorlinhubCreateWebEngineView), CreateWebEngineView>);
static_assert(static_cast<int>(WebEngineView::PageState::Frozen) ==
                  static_cast<int>(QWebEnginePage::LifecycleState::Frozen) &&
              static_cast<int>(WebEngineView::PageState::Discarded) ==
                  static_cast<int>(QWebEnginePage::LifecycleState::Discarded));
