// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFrame>
#include <QUrl>

#include <memory>

class NavigationPacer;
class WebEngineView;

// An embedded browser filling a panel with a one-pixel border. The engine view is made
// only once the window is on screen: when the panel is shown, or told to navigate while its
// window is visible (a hidden panel still loads, so that it can be swapped in when ready).
// Until then the panel remembers the last address it was told to navigate to and loads it
// when the view appears: a client started in the tray costs no browser memory. Views wait
// for their window's first frame, so that the window is on screen before the web engine
// starts, and then load in the order in which their panels were told to navigate. A hidden
// panel's page rests once loaded: it runs no script or timer until the panel is shown again.
class TWebBrowserPanel : public QFrame
{
    Q_OBJECT

public:
    explicit TWebBrowserPanel(QWidget *parent = nullptr);
    ~TWebBrowserPanel() override;

    // Local files are given as paths, remote pages as http addresses.
    void Navigate(const QString &address);
    QUrl currentAddress() const { return m_address; }
    bool hasEngine() const { return m_view != nullptr; }
    // The window will not show this panel's page again before it navigates the panel anew:
    // while the panel is hidden, its page gives its memory back.
    void ReleasePage();

    // Whether any panel may create its engine. Widget tests switch it off: they check
    // addresses and visibility, not rendered pages.
    static void setEnginesEnabled(bool enabled);

signals:
    // Navigate was called, with or without an engine to load the address yet.
    void BeforeNavigate2(const QUrl &address);
    void NavigateComplete2(const QUrl &address);
    void DocumentComplete(const QUrl &address);
    void NavigateError(const QUrl &address);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    friend class EngineStart;

    void requestEngine();
    void createEngine();
    void onLoadFinished(const QUrl &address, bool succeeded);
    void restIfHidden();

    std::unique_ptr<WebEngineView> m_view;
    NavigationPacer *m_pacer = nullptr;
    QUrl m_address;
    // Where the last Navigate call stands among all panels' calls.
    quint64 m_navigation = 0;
    bool m_engineRequested = false;
    // From the engine being given an address until that load ends: a resting page would not load.
    bool m_loading = false;
    bool m_released = false;
};
