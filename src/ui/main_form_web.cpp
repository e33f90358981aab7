// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's browser panels: the portal's main page and banner, each behind a local
// placeholder until it has loaded.
#include "main_form.h"

#include "server_addresses.h"
#include "web_browser_panel.h"

#include <QShowEvent>

void TMainForm::connectWebPanels()
{
    connect(WebBrowser1, &TWebBrowserPanel::NavigateComplete2, this,
            &TMainForm::WebBrowser1NavigateComplete2);
    connect(WebBrowser1, &TWebBrowserPanel::NavigateError, this, &TMainForm::WebBrowser1NavigateError);
    connect(WebBrowser2, &TWebBrowserPanel::NavigateComplete2, this,
            &TMainForm::WebBrowser2NavigateComplete2);
    connect(WebBrowser2, &TWebBrowserPanel::NavigateError, this, &TMainForm::WebBrowser2NavigateError);
}

void TMainForm::showEvent(QShowEvent *event)
{
    TSkinnedForm::showEvent(event);
    // Restoring a minimised window is the desktop's doing, not a show of the window.
    if (!event->spontaneous())
        FormShow();
}

void TMainForm::FormShow()
{
    const QString web = ServerAddresses::webBase();
    WebBrowser1->Navigate(web + QStringLiteral("/mini/main/"));
    WebBrowser4->Navigate(localPage(QStringLiteral("blank.html")));
    WebBrowser3->Navigate(localPage(QStringLiteral("top.html")));
    WebBrowser5->Navigate(localPage(QStringLiteral("loading.html")));
    WebBrowser2->Navigate(web + QStringLiteral("/mini/ad/top.htm"));
}

// The placeholders' own visibility flags, not whether they are on screen: a page that
// finishes loading while the window sits in the tray is swapped in all the same.
void TMainForm::WebBrowser1NavigateComplete2()
{
    if (!Panel4->isHidden() && mainPageOk) {
        Panel1->show();
        Panel4->hide();
        WebBrowser4->ReleasePage();
    }
}

// The main page is not shown again before the next show of the window navigates it anew.
void TMainForm::WebBrowser1NavigateError()
{
    WebBrowser4->Navigate(localPage(QStringLiteral("error.html")));
    mainPageOk = false;
    WebBrowser1->ReleasePage();
}

void TMainForm::WebBrowser2NavigateComplete2()
{
    if (!Panel3->isHidden() && bannerPageOk) {
        Panel2->show();
        Panel3->hide();
        WebBrowser3->ReleasePage();
    }
}

void TMainForm::WebBrowser2NavigateError()
{
    bannerPageOk = false;
    WebBrowser2->ReleasePage();
}
