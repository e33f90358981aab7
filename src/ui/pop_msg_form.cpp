// SPDX-License-Identifier: GPL-3.0-or-later
#include "pop_msg_form.h"

#include "server_document.h"
#include "sound_player.h"

#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QTimer>

namespace {

// The first of these families that is installed is used. A pixel size rather than a point size
// keeps the text's height independent of the screen's DPI.
QFont simSun(bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("AR PL UMing CN"),
                      QStringLiteral("WenQuanYi Zen Hei")});
    font.setPixelSize(12);
    font.setBold(bold);
    return font;
}

void setTextColour(QLabel *label, const QColor &colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

} // namespace

// The notice places itself at absolute screen positions: a window manager must neither
// place it nor give it a frame or a taskbar entry, and it never takes the focus.
TPopMsgForm::TPopMsgForm(SoundPlayer &sounds, ShellService &shell, const QString &appDir, const QRect &screen)
    : TSkinnedForm(&sounds, nullptr,
                   Qt::Tool | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint |
                       Qt::WindowDoesNotAcceptFocus),
      m_shell(shell), m_screen(screen)
{
    // The close() at the end of the slide-out, or from PortalPushes when newer notices push this
    // one out, destroys the window.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(FormWidth, FormHeight);
    setFont(simSun(true));

    const QDir app(appDir);
    loadBackground(app.filePath(QStringLiteral("img/tt.bmp")));
    buttons().Add(app.filePath(QStringLiteral("img/ttclose.bmp")));
    buttons().Add(app.filePath(QStringLiteral("img/view.bmp")));
    buttons().Place(CloseButton, 219, 4);
    buttons().Place(ViewButton, 6, 135);
    setAccessibleName(QStringLiteral("公告"));
    nameSkinButton(CloseButton, QStringLiteral("关闭公告"));
    nameSkinButton(ViewButton, QStringLiteral("查看公告"));

    Label1 = new QLabel(this);
    Label1->setGeometry(15, 39, 209, 76);
    Label1->setWordWrap(true);
    // Server-sent text is shown as it stands, never read as markup.
    Label1->setTextFormat(Qt::PlainText);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setCursor(Qt::PointingHandCursor);
    Label1->setFont(simSun(false));
    Label1->setAttribute(Qt::WA_TranslucentBackground);
    Label1->setMouseTracking(true);
    setTextColour(Label1, Qt::blue);
    Label1->installEventFilter(this);

    Timer1 = new QTimer(this);
    Timer1->setInterval(StepIntervalMs);
    connect(Timer1, &QTimer::timeout, this, &TPopMsgForm::Timer1Timer);
    Timer2 = new QTimer(this);
    Timer2->setInterval(StepIntervalMs);
    connect(Timer2, &QTimer::timeout, this, &TPopMsgForm::Timer2Timer);

    // Starts right-aligned just below the work area, out of sight: for a 1024x768 area at the
    // origin, x = 1024 - 240 = 784 and y = 768.
    move(m_screen.right() + 1 - width(), m_screen.bottom() + 1);
    // This comes last, after the background has loaded, so a notice whose constructor throws plays
    // no sound.
    sounds.play(app.filePath(QStringLiteral("wave/popmsg.wav")));
}

void TPopMsgForm::showEvent(QShowEvent *event)
{
    TSkinnedForm::showEvent(event);
    // Every show, spontaneous or not, puts the window back below the screen and slides it in
    // again.
    FormShow();
}

void TPopMsgForm::FormShow()
{
    move(m_screen.right() + 1 - width(), m_screen.bottom() + 1);
    Timer1->start();
}

void TPopMsgForm::Timer1Timer()
{
    // Rises 4 pixels a step until its bottom edge is more than 30 pixels above the work area's. In
    // a 768-high area it starts at y = 768 and stops at y = 576, after 48 steps.
    if (y() + height() < m_screen.bottom() + 1 - 30) {
        Timer1->stop();
        return;
    }
    move(x(), y() - StepPixels);
}

void TPopMsgForm::Timer2Timer()
{
    // Sinks until its top edge is below the work area, then closes and so deletes itself: from y =
    // 576 it stops at y = 772.
    if (y() <= m_screen.bottom() + 1) {
        move(x(), y() + StepPixels);
        return;
    }
    Timer2->stop();
    close();
}

void TPopMsgForm::startSlideOut()
{
    // Stopping the rise first lets a notice that is dismissed while still rising turn back at
    // once, instead of both timers moving it.
    Timer1->stop();
    Timer2->start();
}

void TPopMsgForm::backgroundPressed(const QPoint &)
{
    startSlideOut();
}

void TPopMsgForm::skinButtonClicked(int index)
{
    // The view button opens the link and leaves the notice in place.
    if (index == CloseButton)
        startSlideOut();
    else if (index == ViewButton)
        ServerDocument::openLink(m_shell, noticeLink);
}

void TPopMsgForm::Label1Click()
{
    ServerDocument::openLink(m_shell, noticeLink);
}

void TPopMsgForm::Label1MouseMove()
{
    setTextColour(Label1, Qt::red);
}

bool TPopMsgForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != Label1)
        return TSkinnedForm::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::MouseMove:
        // Hover turns the text red, and returning false lets the label still see the event.
        Label1MouseMove();
        return false;
    // The label keeps its presses: a click on the text is no press on the background.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        return true;
    case QEvent::MouseButtonRelease:
        Label1Click();
        return true;
    default:
        return false;
    }
}
