// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "skinned_form.h"

#include <QRect>
#include <QString>

class QLabel;
class QTimer;
class ShellService;

// A notice from the portal: a small window that slides up at the right end of the screen,
// shows the notice's text and offers its link, and slides back down and destroys itself
// once the user dismisses it. Each notice gets its own window.
class TPopMsgForm : public TSkinnedForm
{
    Q_OBJECT

public:
    static constexpr int FormWidth = 240;
    static constexpr int FormHeight = 160;
    static constexpr int StepPixels = 4;
    static constexpr int StepIntervalMs = 2;

    enum SkinButtonIndex { CloseButton = 0, ViewButton = 1 };

    // screen: the work area it slides on, read as it appears. Throws std::runtime_error when
    // the background img/tt.bmp is missing; then nothing is shown.
    TPopMsgForm(SoundPlayer &sounds, ShellService &shell, const QString &appDir, const QRect &screen);

    QLabel *Label1 = nullptr;
    QTimer *Timer1 = nullptr;
    QTimer *Timer2 = nullptr;
    QString noticeLink;

    void Timer1Timer();
    void Timer2Timer();
    void Label1Click();
    void Label1MouseMove();

protected:
    void skinButtonClicked(int index) override;
    void backgroundPressed(const QPoint &globalPos) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormShow();
    void startSlideOut();

    ShellService &m_shell;
    QRect m_screen;
};
