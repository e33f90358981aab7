// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

// The page view of a browser panel, made by the web engine module (quorlinhub-webengine beside
// the executable). The client loads that module only when its first page is to be shown: the
// web engine's libraries, its GL set-up and its processes would otherwise all come before
// the main window reaches the screen.
class WebEngineView
{
public:
    // A finished load of the view's top frame: true when it succeeded, false when it failed
    // (HTTP errors included).
    using LoadFinished = std::function<void(const QUrl &address, bool succeeded)>;

    // What a page costs while nobody sees it. A frozen page keeps what it shows but runs no
    // script or timer; a discarded one also gives its memory back, and loads its address again
    // when it is next made active. Only a hidden view that is not loading rests; navigating
    // it makes its page active again.
    enum class PageState { Active, Frozen, Discarded };

    virtual ~WebEngineView() = default;

    // Owned by this object, a child of the parent it was made for.
    virtual QWidget *widget() = 0;
    virtual void setUrl(const QUrl &address) = 0;
    virtual void runJavaScript(const QString &script) = 0;
    virtual void setPageState(PageState state) = 0;
    virtual PageState pageState() const = 0;
};

// The module's one entry point, found by this name.
using CreateWebEngineView = WebEngineView *(*)(QWidget *parent, WebEngineView::LoadFinished onLoadFinished);
inline constexpr char CreateWebEngineViewSymbol[] = "quorlinhubCreateWebEngineView";
inline constexpr char WebEngineModuleName[] = "quorlinhub-webengine";

// The engine's start-up flags. The panels show a handful of small pages: one renderer process
// holds them all for the price of one, where each page would otherwise get a process of its
// own. They are drawn in software like the windows around them, so the engine's GPU thread
// would only hold memory. Nor is the engine's second zygote of use, the one kept ready to start
// helper processes outside the sandbox (the GPU process among them): the pages need none, and
// a helper that is wanted after all is started without it. The engine reads the flags from the
// environment when it starts, and the environment may change only while no other thread can
// read it: the client sets them first thing. A flag the user gave stays as given.
inline void limitWebEngineRenderers()
{
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--renderer-process-limit"))
        flags += " --renderer-process-limit=1";
    if (!flags.contains("-gpu"))
        flags += " --disable-gpu";
    if (!flags.contains("zygote"))
        flags += " --no-unsandboxed-zygote";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
}
