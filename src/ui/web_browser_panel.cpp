// SPDX-License-Identifier: GPL-3.0-or-later
#include "web_browser_panel.h"

#include "app_paths.h"
#include "navigation_pacer.h"
#include "web_engine_view.h"

#include <QDir>
#include <QEvent>
#include <QLibrary>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace {

bool enginesEnabled = true;
quint64 navigationCount = 0;

// Every page loses its scroll bars and its body border, local or remote.
const char *const PlainBodyScript = "if (document.body) {"
                                    "  document.body.scroll = 'no';"
                                    "  document.body.style.border = 'none';"
                                    "  document.body.style.overflow = 'hidden';"
                                    "}";

QUrl addressToUrl(const QString &address)
{
    const QUrl url = QUrl::fromUserInput(address);
    return url.isValid() ? url : QUrl(address);
}

QtMessageHandler otherMessages = nullptr;

// Loaded once the application runs, the engine warns that it wants a GL context shared from
// the start; the panels draw in software and need none.
void withoutLateStartWarning(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!message.startsWith(QLatin1String("Qt WebEngine seems to be initialized from a plugin")))
        otherMessages(type, context, message);
}

// The module's entry point, loaded at the first view; null when the module cannot be loaded.
CreateWebEngineView webEngineModule()
{
    static const CreateWebEngineView create = [] {
        QLibrary module(QDir(AppPaths::executableDir()).filePath(QLatin1String(WebEngineModuleName)));
        otherMessages = qInstallMessageHandler(withoutLateStartWarning);
        const auto entry = reinterpret_cast<CreateWebEngineView>(module.resolve(CreateWebEngineViewSymbol));
        qInstallMessageHandler(otherMessages);
        if (!entry)
            qWarning("Web pages cannot be shown: %s", qUtf8Printable(module.errorString()));
        return entry;
    }();
    return create;
}

} // namespace

// Holds back the engines of one window's panels until the window has painted its first
// frame: starting the web engine takes longer than showing the whole window.
class EngineStart final : public QObject
{
    Q_OBJECT

public:
    static void request(TWebBrowserPanel *panel)
    {
        QWidget *window = panel->window();
        auto *start = window->findChild<EngineStart *>(QString(), Qt::FindDirectChildrenOnly);
        if (!start)
            start = new EngineStart(window);
        if (start->m_painted) {
            panel->createEngine();
            return;
        }
        start->m_waiting.append(panel);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_painted) {
            m_painted = true;
            watched->removeEventFilter(this);
            // After this paint has reached the screen.
            QMetaObject::invokeMethod(this, &EngineStart::startWaiting, Qt::QueuedConnection);
        }
        return false;
    }

private:
    explicit EngineStart(QWidget *window) : QObject(window)
    {
        // A window already on screen has painted its first frame.
        m_painted = window->windowHandle() && window->windowHandle()->isExposed();
        if (!m_painted)
            window->installEventFilter(this);
    }

    void startWaiting()
    {
        const auto navigation = [](const QPointer<TWebBrowserPanel> &panel) {
            return panel ? panel->m_navigation : 0;
        };
        std::stable_sort(m_waiting.begin(), m_waiting.end(),
                         [&](const auto &a, const auto &b) { return navigation(a) < navigation(b); });
        const QList<QPointer<TWebBrowserPanel>> waiting = std::exchange(m_waiting, {});
        for (const QPointer<TWebBrowserPanel> &panel : waiting) {
            if (panel)
                panel->createEngine();
        }
    }

    bool m_painted = false;
    QList<QPointer<TWebBrowserPanel>> m_waiting;
};

TWebBrowserPanel::TWebBrowserPanel(QWidget *parent) : QFrame(parent)
{
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
}

TWebBrowserPanel::~TWebBrowserPanel() = default;

void TWebBrowserPanel::setEnginesEnabled(bool enabled)
{
    enginesEnabled = enabled;
}

void TWebBrowserPanel::Navigate(const QString &address)
{
    m_address = addressToUrl(address);
    m_navigation = ++navigationCount;
    m_released = false;
    emit BeforeNavigate2(m_address);
    if (m_view)
        m_pacer->navigate(m_address);
    else if (window()->isVisible())
        requestEngine();
}

void TWebBrowserPanel::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    if (!m_view)
        requestEngine();
    else
        m_view->setPageState(WebEngineView::PageState::Active);
}

// Also when the whole window goes to the tray.
void TWebBrowserPanel::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    restIfHidden();
}

void TWebBrowserPanel::ReleasePage()
{
    m_released = true;
    restIfHidden();
}

void TWebBrowserPanel::restIfHidden()
{
    if (!m_view || m_loading || isVisible())
        return;
    m_view->setPageState(m_released ? WebEngineView::PageState::Discarded : WebEngineView::PageState::Frozen);
}

void TWebBrowserPanel::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    // Until the view is made, its place shows the white of a view without a page.
    if (!m_view)
        QPainter(this).fillRect(layout()->contentsRect(), Qt::white);
}

void TWebBrowserPanel::requestEngine()
{
    if (m_engineRequested || !enginesEnabled)
        return;
    m_engineRequested = true;
    EngineStart::request(this);
}

void TWebBrowserPanel::createEngine()
{
    const CreateWebEngineView createView = webEngineModule();
    if (!createView)
        return;
    m_view.reset(createView(
        this, [this](const QUrl &address, bool succeeded) { onLoadFinished(address, succeeded); }));
    layout()->addWidget(m_view->widget());
    m_pacer = new NavigationPacer(
        [this](const QUrl &address) {
            m_loading = true;
            m_view->setUrl(address);
        },
        this);
    if (!m_address.isEmpty())
        m_pacer->navigate(m_address);
}

// HTTP errors such as 404 arrive as failed loads, the same as an unreachable server.
void TWebBrowserPanel::onLoadFinished(const QUrl &address, bool succeeded)
{
    m_loading = false;
    m_pacer->loadEnded();
    if (!succeeded) {
        emit NavigateError(address);
    } else {
        emit NavigateComplete2(address);
        m_view->runJavaScript(QString::fromLatin1(PlainBodyScript));
        emit DocumentComplete(address);
    }
    // The handlers above may have shown the panel, or started the next load.
    if (m_view)
        restIfHidden();
}

#include "web_browser_panel.moc"
