// SPDX-License-Identifier: GPL-3.0-or-later
#include "main_form.h"

#include "game_downloads.h"
#include "portal_pushes.h"
#include "portal_stream.h"
#include "server_addresses.h"
#include "web_browser_panel.h"

#include <gbk_text.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QIcon>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTcpSocket>
#include <QTimer>
#include <QTreeWidget>

namespace {

// Where one skin button comes from and where it sits: a bitmap path relative to the application
// directory and the button's top-left corner in window pixels.
struct SkinButtonPlace
{
    const char *image;
    int x;
    int y;
    // What a screen reader says: what the button does.
    const char *name;
};

// In index order: the index is how a click is told apart.
constexpr std::array<SkinButtonPlace, TMainForm::SkinButtonCount> MainFormButtons = {{
    {"img/homepage.bmp", 226, 18, "打开官方主页"},
    {"img/pay.bmp", 291, 18, "充值"},
    {"img/vip.bmp", 356, 18, "会员中心"},
    {"img/bbs.bmp", 421, 18, "打开论坛"},
    {"img/star.bmp", 486, 18, "打开合作网站"},
    {"img/set.bmp", 551, 18, "设置"},
    {"img/qelgames.bmp", 10, 111, "显示网络游戏"},
    {"img/pcgame.bmp", 10, 570, "显示单机游戏"},
    {"img/netgame.bmp", 10, 570, "网络游戏"},
    {"img/login.bmp", 463, 167, "登录"},
    {"img/change.bmp", 718, 79, "切换用户"},
    {"img/close.bmp", 780, 5, "关闭到托盘"},
    {"img/mini.bmp", 762, 5, "最小化"},
    {"img/reg.bmp", 463, 140, "注册新用户"},
    {"img/clear.bmp", 463, 114, "清除此账号"},
}};

// Period of Timer1, which createComponents starts at once, so Timer1Timer first runs 60 000 ms,
// one minute, after construction and then once a minute.
constexpr int RetryIntervalMs = 60000;
// How long the start-up sign-in waits for a remembered password from the keyring. The window
// answers meanwhile; a keyring that takes longer costs only the automatic sign-in.
constexpr int KeyringWaitMs = 5000;

} // namespace

// m_credentials is declared before m_login, so it is built first and is ready when m_login is
// given a reference to it.
TMainForm::TMainForm(ClientServices services, const QStringList &arguments)
    : TSkinnedForm(&services.sounds, nullptr, Qt::Window), m_services(services),
      m_credentials(services.dataDir, services.secrets), m_login(*this, m_credentials, ServerAddresses::webBase())
{
    // Must come first: GameViews and createDownloadClient use TreeView1 and ListView1, which are
    // null until createComponents makes them.
    createComponents();

    m_gameViews = std::make_unique<GameViews>(TreeView1, ListView1, m_catalogue, m_services.installedGames,
                                              m_services.appDir);
    m_catalogue.LoadCatalogue(m_services.dataDir);
    RebuildGameViews();
    // Games installed or removed outside the client show without waiting for a rebuild.
    connect(&m_services.installedGames, &InstalledGameRegistry::changed, this,
            [this] { m_gameViews->refreshInstallStates(); });

    mainPageOk = true;
    bannerPageOk = true;

    // The skin buttons come after the widgets because describeForScreenReaders puts ComboBox1,
    // Edit1 and the views into the Tab order.
    createSkinButtons();
    loadBackground(appFile(QStringLiteral("img/background.bmp")));
    applyCornerRegion(m_services.appDir);
    // The callback sets exitRequested before closing, so closeEvent ends the program instead of
    // hiding the window to the tray.
    m_pushes = std::make_unique<PortalPushes>(this, m_services, [this] {
        exitRequested = true;
        close();
    });

    m_login.setAutoLogin(true);

    // Only the first argument counts: {"/background"} starts hidden, but {"-x", "/background"}
    // does not.
    m_startsHidden = !arguments.isEmpty() && arguments.first() == QLatin1String("/background");

    createTrayIcon();
    if (m_startsHidden)
        addTrayIcon();
    // LoadCredentials sets m_awaitingKeyring, which picks the branch below.
    LoadCredentials();

    // A password restored from the saved file is not counted as typed, so a keyring answer may
    // still replace it.
    m_login.setPasswordTyped(false);
    if (m_awaitingKeyring) {
        // Whichever comes first, the keyring's answer or this timeout, starts the sign-in; the
        // other then finds m_awaitingKeyring false and does nothing.
        QTimer::singleShot(KeyringWaitMs, this, [this] { startDeferredLogin(); });
    } else {
        m_login.setAutoLogin(true);
        StartLogin();
    }

    exitRequested = false;
    sessionEnding = false;

    // Last, since it connects the double clicks of both views to the game handlers.
    createDownloadClient();
}

TMainForm::~TMainForm()
{
    // Runs in the destructor body, before QWidget deletes the child widgets, so the check boxes
    // and views FormDestroy reads still exist.
    FormDestroy();
}

void TMainForm::createComponents()
{
    setWindowTitle(Caption);
    setWindowIcon(QIcon(appFile(QStringLiteral("img/quorlinhub.bmp"))));
    setFixedSize(FormWidth, FormHeight);
    centreWhenFirstShown();

    TreeView1 = new QTreeWidget(this);
    TreeView1->setGeometry(9, 134, 200, 411);
    TreeView1->setFrameShape(QFrame::NoFrame);
    TreeView1->setHeaderHidden(true);
    TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);

    ListView1 = new QListWidget(this);
    ListView1->setGeometry(9, 160, 200, 385);
    ListView1->setViewMode(QListView::IconMode);
    ListView1->setIconSize(QSize(GameViews::ListIconSize, GameViews::ListIconSize));
    ListView1->setMovement(QListView::Static);
    ListView1->setResizeMode(QListView::Adjust);
    ListView1->hide();

    // Panel1 and Panel4 share one rectangle and Panel2 and Panel3 another; in each pair only the
    // second is shown at start.
    Panel1 = createBrowserPanel(WebBrowser1, QRect(217, 208, 576, 385), false);
    Panel4 = createBrowserPanel(WebBrowser4, QRect(217, 208, 576, 385), true);
    Panel2 = createBrowserPanel(WebBrowser2, QRect(610, 20, 178, 44), false);
    Panel3 = createBrowserPanel(WebBrowser3, QRect(610, 20, 178, 44), true);

    ComboBox1 = new QComboBox(this);
    ComboBox1->setGeometry(335, 115, 121, 20);
    ComboBox1->setEditable(true);
    // Typed names are not added to the list on Enter; the list changes only through
    // addUserNameToList and removeUserNameFromList.
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    // eventFilter passes key releases in the name field to m_login.ComboBox1KeyUp.
    ComboBox1->lineEdit()->installEventFilter(this);
    connect(ComboBox1, &QComboBox::textActivated, this, [this] { ComboBox1Select(); });

    Edit1 = new QLineEdit(this);
    Edit1->setGeometry(335, 140, 120, 20);
    Edit1->setEchoMode(QLineEdit::Password);
    // eventFilter passes key presses here to m_login, with Return and Enter both sent as
    // LoginFlow::EnterKey, and mouse releases to Edit1Click.
    Edit1->installEventFilter(this);

    CheckBox1 = new QCheckBox(QStringLiteral("记住用户"), this);
    CheckBox1->setGeometry(307, 171, 79, 17);
    // Both boxes start checked; LoadCredentials overrides them only when a saved file was loaded.
    CheckBox1->setChecked(true);
    CheckBox2 = new QCheckBox(QStringLiteral("记住密码"), this);
    CheckBox2->setGeometry(386, 171, 71, 17);
    CheckBox2->setChecked(true);

    // Created last so that, when shown, the account panel lies over the login fields.
    Panel5 = createBrowserPanel(WebBrowser5, QRect(216, 111, 576, 90), false);
    connectWebPanels();

    ClientSocket3 = new QTcpSocket(this);
    connect(ClientSocket3, &QTcpSocket::connected, this, &TMainForm::ClientSocket3Connect);
    // PortalStream reads packets from ClientSocket3 and delivers them to this window through its
    // PortalPacketSink methods.
    m_stream = new PortalStream(*ClientSocket3, *this, this);
    connect(m_stream, &PortalStream::failed, this, &TMainForm::ClientSocket3Error);
    connect(m_stream, &PortalStream::closedByPeer, this, &TMainForm::ClientSocket3Disconnect);

    PopupMenu1 = new QMenu(this);
    N1 = PopupMenu1->addAction(QStringLiteral("显示主窗体"), this, &TMainForm::N1Click);
    N2 = PopupMenu1->addSeparator();
    N3 = PopupMenu1->addAction(QStringLiteral("退出"), this, &TMainForm::N3Click);

    Timer1 = new QTimer(this);
    Timer1->setInterval(RetryIntervalMs);
    connect(Timer1, &QTimer::timeout, this, &TMainForm::Timer1Timer);
    Timer1->start();
}

// Stores the new panel in the caller's pointer and returns the same object as a QFrame, so each
// PanelN and WebBrowserN name one widget.
QFrame *TMainForm::createBrowserPanel(TWebBrowserPanel *&browser, const QRect &geometry, bool shown)
{
    browser = new TWebBrowserPanel(this);
    browser->setGeometry(geometry);
    browser->setVisible(shown);
    return browser;
}

void TMainForm::createSkinButtons()
{
    // Bitmaps are added in table order, so button i has SkinButtonIndex i; the std::array type
    // fixes the table at SkinButtonCount entries.
    for (const SkinButtonPlace &place : MainFormButtons)
        buttons().Add(appFile(QString::fromLatin1(place.image)));
    // NetGameButton starts hidden; it has the same place, (10, 570), as the list button's bitmap.
    if (SkinButton *netGame = buttons().Get(NetGameButton))
        netGame->setVisible(false);
    QList<QWidget *> standIns;
    for (int i = 0; i < SkinButtonCount; ++i) {
        buttons().Place(i, MainFormButtons[i].x, MainFormButtons[i].y);
        standIns << nameSkinButton(i, QString::fromUtf8(MainFormButtons[i].name));
    }
    describeForScreenReaders(standIns);
}

// The fields speak for themselves through their names; Tab goes through the sign-in first,
// then the portal's sites, then the games, then the window's own buttons.
void TMainForm::describeForScreenReaders(const QList<QWidget *> &standIns)
{
    setAccessibleName(Caption);
    ComboBox1->setAccessibleName(QStringLiteral("用户名"));
    Edit1->setAccessibleName(QStringLiteral("密码"));
    TreeView1->setAccessibleName(QStringLiteral("网络游戏"));
    ListView1->setAccessibleName(QStringLiteral("单机游戏"));
    QList<QWidget *> order = {ComboBox1, Edit1, CheckBox1, CheckBox2};
    for (int button : {LoginButton, RegisterButton, ForgetAccountButton, ChangeUserButton, HomePageButton,
                       PayButton, VipButton, ForumButton, PartnerButton, OptionsButton, GameTreeButton,
                       GameListButton, NetGameButton})
        order << standIns.value(button);
    order << TreeView1 << ListView1 << standIns.value(MinimiseButton) << standIns.value(CloseButton);
    // Null entries are skipped and the chain joins the widgets around them: if RegisterButton had
    // no widget, Tab would go from LoginButton straight to ForgetAccountButton.
    QWidget *previous = nullptr;
    for (QWidget *widget : order) {
        if (!widget)
            continue;
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

void TMainForm::RebuildGameViews()
{
    m_gameViews->RebuildGameViews();
}

void TMainForm::RefreshInstalledIcons()
{
    m_gameViews->RefreshInstalledIcons();
}

void TMainForm::LoadCredentials()
{
    // Set before load, so the handler is in place for any answer the load brings about.
    m_credentials.setKeyringAnswerHandler(
        [this](const QByteArray &userName, const std::optional<QByteArray> &password) {
            keyringAnswered(userName, password);
        });
    const LoadedCredentials loaded = m_credentials.load();
    // The combo is cleared even when nothing was loaded.
    ComboBox1->clear();
    if (!loaded.loaded)
        return;
    m_awaitingKeyring = loaded.passwordFromKeyring;
    // keyringAnswered compares the keyring's user name bytes with this value.
    m_awaitedUserName = Gbk::fieldText(loaded.lastUserName.data(), loaded.lastUserName.size());
    m_login.restoreUserName(loaded.lastUserName);
    ComboBox1->addItems(loaded.userNames);
    ComboBox1->setEditText(loaded.userNameText);
    if (loaded.passwordText)
        Edit1->setText(*loaded.passwordText);
    // Filling the fields is not typing, so the flag is cleared after them.
    m_login.setPasswordTyped(false);

    CheckBox1->setChecked(loaded.rememberUser);
    CheckBox2->setChecked(loaded.rememberPassword);
    autorunFlag = loaded.autorun;
    // Any other saved view leaves the tree, which shows by default.
    if (loaded.gameView == SavedGameView::Tree)
        showGameTree();
    else if (loaded.gameView == SavedGameView::List)
        showGameList();
}

void TMainForm::keyringAnswered(const QByteArray &userName, const std::optional<QByteArray> &password)
{
    // Answers for another name, or after the wait has ended, are dropped.
    if (!m_awaitingKeyring || userName != m_awaitedUserName)
        return;
    // What the user has typed or picked meanwhile stays.
    if (password && !m_login.passwordTyped() && Gbk::encodeExact(ComboBox1->currentText()) == userName)
        Edit1->setText(Gbk::decode(*password));
    // The sign-in goes on even when the keyring had no password.
    startDeferredLogin();
}

void TMainForm::startDeferredLogin()
{
    if (!m_awaitingKeyring)
        return;
    m_awaitingKeyring = false;
    // A sign-in the user started while the keyring was asked is the one that counts.
    if (m_login.awaitingAnswer() || m_login.connectedOnce() || isConnectionActive())
        return;
    m_login.setAutoLogin(true);
    StartLogin();
}

void TMainForm::showGameTree()
{
    TreeView1->show();
    ListView1->hide();
    // With the tree shown, the list button sits at the bottom (y 570); in showGameList it moves up
    // to y 132, just below the tree button, and the list view begins at y 160.
    buttons().Place(GameTreeButton, 10, 111);
    buttons().Place(GameListButton, 10, 570);
    update();
}

void TMainForm::showGameList()
{
    TreeView1->hide();
    ListView1->show();
    buttons().Place(GameListButton, 10, 132);
    buttons().Place(GameTreeButton, 10, 111);
    update();
}

void TMainForm::StartLogin()
{
    m_login.StartLogin();
}

void TMainForm::FormDestroy()
{
    backgroundImage = QImage();
    // A failed save keeps the previous file; the exit goes on, and the reason is left
    // where a person can find it.
    QString error;
    // A failed catalogue save is only logged, so the credential save below still runs.
    if (!m_catalogue.SaveCatalogue(m_services.dataDir, &error))
        qWarning("%s", qUtf8Printable(error));
    CredentialSettings settings;
    settings.rememberUser = CheckBox1->isChecked();
    settings.rememberPassword = CheckBox2->isChecked();
    settings.autorun = autorunFlag;
    // isHidden rather than isVisible: at exit the window may be hidden in the tray, where
    // isVisible is false for every child.
    settings.treeVisible = !TreeView1->isHidden();
    if (!m_credentials.save(m_login.userNameField(), settings, &error))
        qWarning("%s", qUtf8Printable(error));
    removeTrayIcon();
    freeDownloadClient();
}

QString TMainForm::appFile(const QString &relativePath) const
{
    // QDir::filePath returns an absolute relativePath unchanged.
    return QDir(m_services.appDir).filePath(relativePath);
}

QString TMainForm::localPage(const QString &fileName) const
{
    return appFile(QStringLiteral("pages/") + fileName);
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    // Only a session end or a requested exit quits; the close button clears exitRequested first.
    if (sessionEnding || exitRequested) {
        // A download in progress keeps its window from closing, which would call off the
        // quit: it ends first, and nothing is run after it.
        freeDownloadClient();
        event->accept();
        QCoreApplication::quit();
        return;
    }
    // Any other close keeps the program running in the tray.
    event->ignore();
    hideToTray();
}
