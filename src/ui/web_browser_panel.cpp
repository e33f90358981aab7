// SPDX-License-Identifier: GPL-3.0-or-later
#include "web_browser_panel.h"

#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

bool enginesEnabled = true;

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

} // namespace

TWebBrowserPanel::TWebBrowserPanel(QWidget *parent) : QFrame(parent)
{
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
}

void TWebBrowserPanel::setEnginesEnabled(bool enabled)
{
    enginesEnabled = enabled;
}

void TWebBrowserPanel::Navigate(const QString &address)
{
    m_address = addressToUrl(address);
    emit BeforeNavigate2(m_address);
    if (m_view)
        m_view->setUrl(m_address);
    else if (enginesEnabled && window()->isVisible())
        createEngine();
}

void TWebBrowserPanel::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    if (!m_view && enginesEnabled)
        createEngine();
}

void TWebBrowserPanel::createEngine()
{
    m_view = new QWebEngineView(this);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    layout()->addWidget(m_view);
    connect(m_view->page(), &QWebEnginePage::loadingChanged, this, &TWebBrowserPanel::onLoadingChanged);
    if (!m_address.isEmpty())
        m_view->setUrl(m_address);
}

// HTTP errors such as 404 arrive as failed loads, the same as an unreachable server.
void TWebBrowserPanel::onLoadingChanged(const QWebEngineLoadingInfo &info)
{
    const QUrl address = info.url();
    if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
        emit NavigateError(address);
        return;
    }
    if (info.status() != QWebEngineLoadingInfo::LoadSucceededStatus)
        return;
    emit NavigateComplete2(address);
    m_view->page()->runJavaScript(QString::fromLatin1(PlainBodyScript));
    emit DocumentComplete(address);
}
