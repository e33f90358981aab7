// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "skinned_form.h"

#include <QImage>

#include <cstdint>

class GameOffer;
class QLabel;
class QProgressBar;
class QPushButton;

// The game download window: a small skinned window above everything, centred on the main
// window, that shows the bytes received and offers a cancel button while an installer
// downloads, then that the installer runs until it ends. Created once, hidden, and only shown and hidden afterwards.
class TDownForm : public TSkinnedForm
{
    Q_OBJECT

public:
    static constexpr int FormWidth = 304;
    static constexpr int FormHeight = 154;
    static constexpr int CancelButton = 0;
    static constexpr QPoint FillOrigin{35, 77};
    static inline const QString Caption = QStringLiteral("游戏下载");
    static inline const QString InstallingText = QStringLiteral("正在安装游戏，请稍候…");

    // `mainWindow` is the window it centres on and stays with.
    TDownForm(GameOffer &offer, SoundPlayer *sounds, const QString &appDir, QWidget *mainWindow);

    // A new download: the label asks for patience, the counters start at 0, and the
    // window shows over the main window.
    void showForDownload();
    // The label as the download starts.
    void showConnected();
    // The counters as the HTTP client last reported them.
    void showReceived(std::int64_t received, std::int64_t total);
    // The downloaded installer runs: the label says so, the fill is full and there is nothing
    // to cancel. The window stays until hidden, also over wine's first set-up of its prefix.
    void showInstalling();
    bool installing() const { return m_installing; }
    // The width of the fill as the window paints it now.
    int fillWidth() const;

    QLabel *Label1 = nullptr;
    // Kept up to date but never shown; the fill bitmap is what the user sees.
    QProgressBar *ProgressBar1 = nullptr;
    // Hidden too; the skin button is the visible cancel.
    QPushButton *Button1 = nullptr;

    std::int64_t ProgressTotal = 0;
    std::int64_t ProgressReceived = 0;

    void Button1Click();

protected:
    void skinButtonClicked(int index) override;
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    GameOffer &m_offer;
    QWidget *m_mainWindow;
    QImage m_fill;
    bool m_installing = false;
};
