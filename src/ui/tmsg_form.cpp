// SPDX-License-Identifier: GPL-3.0-or-later
#include "tmsg_form.h"

#include "web_browser_panel.h"

#include <QDir>
#include <QShowEvent>

TTMsgForm::TTMsgForm(SoundPlayer &sounds, const QString &appDir, const QString &webBase)
    : TSkinnedForm(&sounds, nullptr, Qt::Window), m_pageUrl(webBase + PagePath)
{
    setWindowTitle(Caption);
    // The size has to be fixed before applyCornerRegion, which builds the mask from it.
    setFixedSize(FormWidth, FormHeight);

    const QDir app(appDir);
    loadBackground(app.filePath(QStringLiteral("img/msgform.bmp")));
    buttons().Add(app.filePath(QStringLiteral("img/mini.bmp")));
    buttons().Add(app.filePath(QStringLiteral("img/close.bmp")));
    // These indices follow the order of the Add calls above: mini.bmp is button 0 and close.bmp is
    // button 1.
    buttons().Place(MinimiseButton, 562, 9);
    buttons().Place(CloseButton, 580, 9);
    setAccessibleName(QStringLiteral("消息"));
    nameSkinButton(MinimiseButton, QStringLiteral("最小化"));
    nameSkinButton(CloseButton, QStringLiteral("关闭"));
    applyCornerRegion(appDir);

    // The page loses its scroll bars and body border in the panel itself.
    WebBrowser4 = new TWebBrowserPanel(this);
    WebBrowser4->setGeometry(4, 26, 593, 471);
    centreWhenFirstShown();
}

void TTMsgForm::showMessages()
{
    if (isHidden()) {
        // A show from hidden triggers showEvent, which loads the page again.
        show();
        return;
    }
    // Clears only the minimised bit, so a maximised state is kept when the window comes back.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void TTMsgForm::showEvent(QShowEvent *event)
{
    TSkinnedForm::showEvent(event);
    // Restoring from the taskbar is the desktop's doing, not a show from hidden.
    if (!event->spontaneous())
        FormShow();
}

void TTMsgForm::FormShow()
{
    WebBrowser4->Navigate(m_pageUrl);
}

void TTMsgForm::skinButtonClicked(int index)
{
    if (index == MinimiseButton)
        showMinimized();
    else if (index == CloseButton)
        close();
}
