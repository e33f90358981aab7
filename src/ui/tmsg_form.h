// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "skinned_form.h"

class TWebBrowserPanel;

// The message window that shows the portal's message page. Created hidden at start and
// only shown and hidden afterwards. It is a top-level window with its own taskbar entry,
// owned by no other window.
class TTMsgForm : public TSkinnedForm
{
    Q_OBJECT

public:
    static constexpr int FormWidth = 600;
    static constexpr int FormHeight = 500;
    static inline const QString Caption = QStringLiteral("QuorlinHub");
    static inline const QString PagePath = QStringLiteral("/mini/main/pop.htm");

    enum SkinButtonIndex { MinimiseButton = 0, CloseButton = 1 };

    // webBase is the portal web server as "http://host[:port]". Throws std::runtime_error
    // when its background or a corner mask is missing.
    TTMsgForm(SoundPlayer &sounds, const QString &appDir, const QString &webBase);

    TWebBrowserPanel *WebBrowser4 = nullptr;

    // What a message packet does: shows the window, or brings it forward when it is up.
    void showMessages();

protected:
    void skinButtonClicked(int index) override;
    void showEvent(QShowEvent *event) override;

private:
    void FormShow();

    QString m_pageUrl;
};
