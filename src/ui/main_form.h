// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "catalogue.h"
#include "client_services.h"
#include "credential_store.h"
#include "game_views.h"
#include "install_state.h"
#include "login_flow.h"
#include "login_view.h"
#include "packet_reader.h"
#include "skinned_form.h"

#include <QByteArray>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLineEdit;
class QListWidget;
class QMenu;
class QTcpSocket;
class QTimer;
class PortalPushes;
class PortalStream;
class QTreeWidget;
class GameDownloads;
class TOptionForm;
class TWebBrowserPanel;
class TrayIcon;
class WindowDirectoryServer;

// The client's main window: a borderless, skinned 800 × 601 window that owns the portal
// connection, the catalogue, the sign-in and the remembered accounts for the life of the
// process. Its event methods route to the classes that hold the logic.
class TMainForm : public TSkinnedForm, private LoginView, private PortalPacketSink
{
    Q_OBJECT

public:
    static constexpr int FormWidth = 800;
    static constexpr int FormHeight = 601;
    static inline const QString Caption = QStringLiteral("QuorlinHub");

    // The client's own window messages.
    static constexpr quint32 WM_USER = 0x0400;
    static constexpr quint32 WM_SHOW_MESSAGE_BOX = WM_USER + 1;
    static constexpr quint32 WM_TRAY_ICON = WM_USER + 2;
    static constexpr quint32 WM_RESTORE_CLIENT = WM_USER + 3;
    static constexpr quint32 WM_EXIT_CLIENT = WM_USER + 4;

    // Skin button indexes.
    enum SkinButtonIndex {
        HomePageButton = 0,
        PayButton,
        VipButton,
        ForumButton,
        PartnerButton,
        OptionsButton,
        GameTreeButton,
        GameListButton,
        NetGameButton,
        LoginButton,
        ChangeUserButton,
        CloseButton,
        MinimiseButton,
        RegisterButton,
        ForgetAccountButton,
        SkinButtonCount
    };

    // Builds the window and does the client's own start-up work. `arguments` are the
    // program's arguments without the program name. Throws std::runtime_error when a skin
    // bitmap the window cannot do without is missing.
    TMainForm(ClientServices services, const QStringList &arguments);
    ~TMainForm() override;

    // Shows the window as the message loop starts: not at all with "/background", unless no
    // tray to bring it back from comes within a grace period; then it goes minimised to the
    // taskbar, where the desktop can minimise windows at all.
    void showAtStart();
    // Puts the icon in the tray; start-up calls it once the window is on screen, since looking
    // up the icon theme takes milliseconds that the window need not wait for. A window that
    // starts hidden has its icon from the start.
    void addTrayIcon();

    // A message from another start of the client (see WindowDirectoryServer) or the tray.
    // text: what the sender attached; WM_RESTORE_CLIENT carries the desktop's activation token
    // of that start, if it had one.
    qintptr handleWindowMessage(quint32 msg, quintptr wParam, qintptr lParam, const QByteArray &text = {});

    // The desktop session is ending: the next close ends the program and saves everything.
    void endSession();

    // The options dialog, created by start-up with the other windows.
    TOptionForm *OptionForm = nullptr;

    // Components, under their designer names.
    QTreeWidget *TreeView1 = nullptr;
    QListWidget *ListView1 = nullptr;
    QFrame *Panel1 = nullptr;
    QFrame *Panel2 = nullptr;
    QFrame *Panel3 = nullptr;
    QFrame *Panel4 = nullptr;
    QFrame *Panel5 = nullptr;
    TWebBrowserPanel *WebBrowser1 = nullptr;
    TWebBrowserPanel *WebBrowser2 = nullptr;
    TWebBrowserPanel *WebBrowser3 = nullptr;
    TWebBrowserPanel *WebBrowser4 = nullptr;
    TWebBrowserPanel *WebBrowser5 = nullptr;
    QComboBox *ComboBox1 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QCheckBox *CheckBox1 = nullptr;
    QCheckBox *CheckBox2 = nullptr;
    QTcpSocket *ClientSocket3 = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *N1 = nullptr;
    QAction *N2 = nullptr;
    QAction *N3 = nullptr;
    QTimer *Timer1 = nullptr;

    const Catalogue &catalogue() const { return m_catalogue; }
    const LoginFlow &loginFlow() const { return m_login; }
    const CredentialStore &credentials() const { return m_credentials; }
    PortalPushes &pushes() const { return *m_pushes; }

    bool mainPageOk = true;
    bool bannerPageOk = true;
    bool exitRequested = false;
    bool sessionEnding = false;
    bool autorunFlag = false;
    std::array<char, PortalPacket::UpdateDigestSize> UpdateDigestText{};

    // Portal connection events.
    void ClientSocket3Connect();
    void ClientSocket3Error();
    void ClientSocket3Disconnect();

    // Control events of the login fields and the retry timer.
    void Timer1Timer();
    void Edit1Click();
    void ComboBox1Select();

    // The tray menu: show the main window, exit.
    void N1Click();
    void N3Click();

    // The command of a clicked skin button.
    void runButtonCommand(int index);

    // The browser panels.
    void FormShow();
    void WebBrowser1NavigateComplete2();
    void WebBrowser1NavigateError();
    void WebBrowser2NavigateComplete2();
    void WebBrowser2NavigateError();

    void StartLogin();
    void RebuildGameViews();
    void RefreshInstalledIcons();

    // Playing: a double click starts an installed game or offers its installer.
    void TreeView1DblClick();
    void ListView1DblClick();
    // Starts the installed program with the installer's arguments and these; a program that
    // cannot start or fails at once is reported in a box.
    void LaunchGame(std::int32_t gameId, const InstalledProgram &program, const QString &parameters = {});
    // The game installed under installedId goes to `start` when it is there and current (an
    // outdated one after its update was offered and declined); otherwise its installer is
    // offered. `wineAsked`: wine's server has already been asked about it.
    void playGame(std::int32_t installedId, const GameRecord &game,
                  const std::function<void(const InstalledProgram &)> &start, bool wineAsked = false);
    void showGameFailure(const QString &text);
    GameDownloads &downloads() { return *m_downloads; }

protected:
    void skinButtonClicked(int index) override { runButtonCommand(index); }
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createComponents();
    QFrame *createBrowserPanel(TWebBrowserPanel *&browser, const QRect &geometry, bool shown);
    void createSkinButtons();
    void describeForScreenReaders(const QList<QWidget *> &standIns);
    void connectWebPanels();
    void LoadCredentials();
    void keyringAnswered(const QByteArray &userName, const std::optional<QByteArray> &password);
    void startDeferredLogin();
    void showGameTree();
    void showGameList();
    void FormDestroy();
    void showNoticeMessageBox();
    void bringBack(bool flashWhenInactive, const QByteArray &activationToken);
    void hideToTray();
    void minimiseForWantOfTray();
    void trayMouseMessage(int message);
    void createTrayIcon();
    void removeTrayIcon();
    void openWebSite(const QString &address);
    void showOptions();
    void createDownloadClient();
    void freeDownloadClient();
    QString localPage(const QString &fileName) const;
    QString appFile(const QString &relativePath) const;

    // LoginView
    QString userNameText() const override;
    QString passwordText() const override;
    bool rememberUserChecked() const override;
    bool rememberPasswordChecked() const override;
    void addUserNameToList(const QString &userName) override;
    void removeUserNameFromList(const QString &userName) override;
    void setUserNameText(const QString &text) override;
    void setPasswordText(const QString &text) override;
    void selectAllPassword() override;
    void showWarning(const QString &text, const QString &caption) override;
    void setLoginButtonEnabled(bool enabled) override;
    void showLoadingPage() override;
    void navigateAccountPanel(const QString &url) override;
    void setAccountPanelVisible(bool visible) override;
    bool isConnectionActive() const override;
    void openConnection() override;
    void postShowMessageBox() override;

    // PortalPacketSink
    void onClientUpdate(const std::array<char, PortalPacket::UpdateDigestSize> &digest) override;
    void onNotice(QByteArrayView text, QByteArrayView link) override;
    void onShowMessageWindow() override;
    void onGameRecord(const char *record) override;
    void onServerRecord(const char *record) override;
    void onLoginResult(std::int8_t result, const char *payload) override;
    void onClearCatalogue() override;
    void onRebuildViews() override;
    void onOpenDocument(QByteArrayView document) override;

    ClientServices m_services;
    bool m_startsHidden = false;
    // The window went to the taskbar only because no tray was there; a tray that comes
    // takes it back.
    bool m_minimisedForWantOfTray = false;
    TrayIcon *m_trayIcon = nullptr;
    Catalogue m_catalogue;
    std::unique_ptr<GameViews> m_gameViews;
    std::unique_ptr<GameDownloads> m_downloads;
    // A double click waits for wine's server to say whether its game is installed.
    bool m_askingWine = false;
    CredentialStore m_credentials;
    LoginFlow m_login;
    // The start-up sign-in waits for the keyring's answer on this name, within a bound.
    bool m_awaitingKeyring = false;
    QByteArray m_awaitedUserName;
    PortalStream *m_stream = nullptr;
    std::unique_ptr<PortalPushes> m_pushes;
};
