// SPDX-License-Identifier: GPL-3.0-or-later
#include "down_form.h"

#include "download_progress.h"
#include "game_offer.h"

#include <QCloseEvent>
#include <QHideEvent>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

// The skin comes from appDir: img/download.bmp is the background and img/jindu.bmp the fill that
// grows with the download. The plain label, progress bar and button are built the same way either
// way, but only the label stays visible. The hidden Button1 and the skin's cancel button both lead
// to Button1Click, so they share one guard against cancelling an installer.
TDownForm::TDownForm(GameOffer &offer, SoundPlayer *sounds, const QString &appDir, QWidget *mainWindow)
    : TSkinnedForm(sounds, mainWindow, Qt::Window | Qt::WindowStaysOnTopHint), m_offer(offer),
      m_mainWindow(mainWindow)
{
    const QDir app(appDir);
    setWindowTitle(Caption);
    setFixedSize(FormWidth, FormHeight);
    loadBackground(app.filePath(QStringLiteral("img/download.bmp")));
    m_fill = loadRequiredBitmap(app.filePath(QStringLiteral("img/jindu.bmp")));

    Label1 = new QLabel(QStringLiteral("正在获取文件信息"), this);
    Label1->setGeometry(32, 40, FormWidth - 64, 16);
    Label1->setAttribute(Qt::WA_TranslucentBackground);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setGeometry(32, 96, 233, 17);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->hide();

    Button1 = new QPushButton(QStringLiteral("取消"), this);
    Button1->setGeometry(112, 112, 75, 25);
    Button1->hide();
    connect(Button1, &QPushButton::clicked, this, &TDownForm::Button1Click);

    // The cancel bitmap is added before Place and nameSkinButton, which address it by CancelButton
    // (0).
    buttons().Add(app.filePath(QStringLiteral("img/cancle.bmp")));
    buttons().Place(CancelButton, 104, 110);
    nameSkinButton(CancelButton, QStringLiteral("取消下载"));
    ProgressBar1->setAccessibleName(QStringLiteral("下载进度"));
}

// Clears the installing state and shows the cancel button again, because the same window is reused
// for every download. Moving by the difference of the centres puts the window's centre on the main
// window's centre. For example, a main window centred at (500,400) and rect().center() of (151,76)
// for 304×154 give a top-left corner of (349,324).
void TDownForm::showForDownload()
{
    m_installing = false;
    buttons().Get(CancelButton)->setVisible(true);
    Label1->setText(QStringLiteral("正在连接下载服务器"));
    ProgressBar1->setValue(0);
    ProgressReceived = 0;
    ProgressTotal = 0;
    setWindowTitle(Caption);
    if (m_mainWindow)
        move(m_mainWindow->geometry().center() - rect().center());
    show();
    raise();
}

void TDownForm::showInstalling()
{
    // showForDownload clears m_installing, so it has to run before the flag is set below, never
    // after.
    if (!isVisible())
        showForDownload();
    m_installing = true;
    Label1->setText(InstallingText);
    ProgressBar1->setValue(ProgressBar1->maximum());
    // A total still at 0 (unknown size) is raised to 1 so that received equals a nonzero total
    // when fillWidth computes the fill.
    ProgressTotal = std::max<std::int64_t>(ProgressTotal, 1);
    ProgressReceived = ProgressTotal;
    buttons().Get(CancelButton)->setVisible(false);
    update();
}

void TDownForm::showConnected()
{
    Label1->setText(QStringLiteral("开始下载"));
}

// The counters are stored for paintEvent, which reads them through fillWidth; the label and the
// hidden bar are set from the same two numbers.
void TDownForm::showReceived(std::int64_t received, std::int64_t total)
{
    Label1->setText(DownloadProgress::labelText(received, total));
    ProgressBar1->setValue(DownloadProgress::barPosition(received, total));
    ProgressTotal = total;
    ProgressReceived = received;
    // Repaints are coalesced by the event loop: one per pass, however many blocks arrived.
    update();
}

int TDownForm::fillWidth() const
{
    return DownloadProgress::fillWidth(ProgressReceived, ProgressTotal);
}

// Does nothing while an installer runs, since only the download can be cancelled; otherwise it
// asks the offer to cancel.
void TDownForm::Button1Click()
{
    if (m_installing)
        return;
    m_offer.cancel();
}

void TDownForm::skinButtonClicked(int index)
{
    if (index == CancelButton)
        Button1Click();
}

// The skin is painted first and the fill over it. The fill is cropped from the bitmap's left edge
// to the current width and drawn at FillOrigin (35,77). A width of 0 or less draws no fill at all.
void TDownForm::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    FormPaint(painter);
    if (const int width = fillWidth(); width > 0)
        painter.drawImage(FillOrigin, m_fill, QRect(0, 0, width, m_fill.height()));
}

void TDownForm::closeEvent(QCloseEvent *event)
{
    // Closing must not leave a transfer running without its window and its cancel button, nor
    // hide that an installer still runs.
    if (!m_offer.downloadIdle() || m_installing) {
        event->ignore();
        return;
    }
    event->accept();
}

void TDownForm::hideEvent(QHideEvent *event)
{
    // Only the client's own hide ends the installing state, not a minimised main window.
    if (!event->spontaneous())
        m_installing = false;
    // The base class still handles the hide, in both cases.
    TSkinnedForm::hideEvent(event);
}
