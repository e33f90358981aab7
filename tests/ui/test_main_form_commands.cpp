// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's skin buttons, the tray's mouse messages and closing, on a desktop
// without a tray (the offscreen platform has none).

#include "main_form_fixture.h"
#include "option_form.h"

#include "wait_until.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTimer>
#include <QTreeWidget>

namespace {

constexpr int WM_MOUSEMOVE = 0x0200;
constexpr int WM_LBUTTONDOWN = 0x0201;
constexpr int WM_LBUTTONUP = 0x0202;
constexpr int WM_LBUTTONDBLCLK = 0x0203;
constexpr int WM_RBUTTONDOWN = 0x0204;
constexpr int WM_RBUTTONUP = 0x0205;

const char *const SiteVariables[] = {"QUORLINHUB_HOME_SITE",    "QUORLINHUB_PAY_SITE",
                                     "QUORLINHUB_VIP_SITE",     "QUORLINHUB_FORUM_SITE",
                                     "QUORLINHUB_PARTNER_SITE", "QUORLINHUB_REGISTER_SITE"};

class MainFormCommands : public MainFormFixture
{
protected:
    ~MainFormCommands() override
    {
        for (const char *variable : SiteVariables)
            qunsetenv(variable);
    }

    QStringList openedTargets() const
    {
        QStringList targets;
        for (const RecordingShell::Opened &opened : m_shell.opened())
            targets << opened.target;
        return targets;
    }

    void trayMessage(int mouseMessage)
    {
        m_form->handleWindowMessage(TMainForm::WM_TRAY_ICON, 0, mouseMessage);
    }
};

TEST_F(MainFormCommands, WebSiteButtonsOpenTheirAddressesInTheUsersBrowser)
{
    struct Case
    {
        int button;
        const char *variable;
        QString configured;
        QString opened;
    };
    const Case cases[] = {
        {TMainForm::HomePageButton, "QUORLINHUB_HOME_SITE", QStringLiteral("http://127.0.0.1:7001/"),
         QStringLiteral("http://127.0.0.1:7001/")},
        {TMainForm::PayButton, "QUORLINHUB_PAY_SITE", QStringLiteral("http://127.0.0.1:7002/pay/"),
         QStringLiteral("http://127.0.0.1:7002/pay/")},
        {TMainForm::VipButton, "QUORLINHUB_VIP_SITE", QStringLiteral("http://127.0.0.1:7003/vip/"),
         QStringLiteral("http://127.0.0.1:7003/vip/")},
        {TMainForm::ForumButton, "QUORLINHUB_FORUM_SITE", QStringLiteral("http://127.0.0.1:7004/bbs/"),
         QStringLiteral("http://127.0.0.1:7004/bbs/")},
        // The partner site is asked for at its root, with "?qh".
        {TMainForm::PartnerButton, "QUORLINHUB_PARTNER_SITE", QStringLiteral("http://127.0.0.1:7005"),
         QStringLiteral("http://127.0.0.1:7005/?qh")},
        {TMainForm::PartnerButton, "QUORLINHUB_PARTNER_SITE", QStringLiteral("http://127.0.0.1:7005/"),
         QStringLiteral("http://127.0.0.1:7005/?qh")},
        {TMainForm::RegisterButton, "QUORLINHUB_REGISTER_SITE", QStringLiteral("http://127.0.0.1:7006/reg/"),
         QStringLiteral("http://127.0.0.1:7006/reg/")},
        // Without the environment, the built-in addresses: the simulator's pages.
        {TMainForm::HomePageButton, nullptr, {}, QStringLiteral("http://127.0.0.1:6080/")},
        {TMainForm::PartnerButton, nullptr, {}, QStringLiteral("http://127.0.0.1:6080/?qh")},
        {TMainForm::RegisterButton, nullptr, {}, QStringLiteral("http://127.0.0.1:6080/reg/")},
    };
    createForm();
    const QUrl panelsBefore = m_form->WebBrowser1->currentAddress();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.opened.toStdString());
        for (const char *variable : SiteVariables)
            qunsetenv(variable);
        if (c.variable)
            qputenv(c.variable, c.configured.toUtf8());
        m_shell.clear();
        // The shell's answer is not examined: a failure says nothing.
        m_shell.queueAnswer(false);
        clickSkinButton(c.button);
        ASSERT_EQ(m_shell.opened().size(), 1);
        EXPECT_EQ(m_shell.opened().first().target, c.opened);
        EXPECT_TRUE(m_shell.opened().first().parameters.isEmpty());
    }
    EXPECT_TRUE(m_messages.shown().isEmpty());
    EXPECT_EQ(m_form->WebBrowser1->currentAddress(), panelsBefore) << "a site opened in a panel";
}

TEST_F(MainFormCommands, SettingsButtonShowsTheOptionsDialogModallyOverTheWindow)
{
    createForm();
    TOptionForm options(services(), *m_form);
    m_form->OptionForm = &options;
    bool shownModally = false;
    QPoint offset;
    QTimer::singleShot(0, &options, [&] {
        shownModally = options.isVisible() && options.isModal();
        offset = options.geometry().center() - m_form->geometry().center();
        clickSkinButton(&options, options.skinButtons().Get(TOptionForm::CancelButton));
    });
    clickSkinButton(TMainForm::OptionsButton);
    EXPECT_TRUE(shownModally);
    EXPECT_LE(offset.manhattanLength(), 2) << "not centred over the main window";
    EXPECT_FALSE(options.isVisible());
    EXPECT_TRUE(m_shell.opened().isEmpty());
}

TEST_F(MainFormCommands, ButtonsThatChangeTheWindow)
{
    createForm();
    // The tree is shown: its header click changes nothing and moves no button.
    clickSkinButton(TMainForm::GameTreeButton);
    EXPECT_FALSE(m_form->TreeView1->isHidden());
    EXPECT_EQ(m_form->skinButtons().Get(TMainForm::GameTreeButton)->y(), 111);
    EXPECT_EQ(m_form->skinButtons().Get(TMainForm::GameListButton)->y(), 570);

    m_form->Panel5->show();
    clickSkinButton(TMainForm::ChangeUserButton);
    EXPECT_TRUE(m_form->Panel5->isHidden());

    clickSkinButton(TMainForm::MinimiseButton);
    EXPECT_TRUE(waitUntil([&] { return m_form->isMinimized(); }));
    EXPECT_TRUE(m_shell.opened().isEmpty());
}

// The skin buttons as the keyboard and screen readers meet them: each stands in the tab order
// under its name and acts on Space, Return and a screen reader's press as on a click, in the
// place its button has now.
TEST_F(MainFormCommands, SkinButtonsWorkFromTheKeyboardAndForScreenReaders)
{
    createForm();
    const auto standIn = [&](int index) { return m_form->skinButtons().Get(index)->standIn(); };
    QWidget *listButton = standIn(TMainForm::GameListButton);
    ASSERT_NE(listButton, nullptr);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(listButton);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("显示单机游戏"));

    const std::function<void()> presses[] = {
        [&] { QTest::keyClick(listButton, Qt::Key_Space); },
        [&] { QTest::keyClick(listButton, Qt::Key_Return); },
        [&] { QTest::keyClick(listButton, Qt::Key_Enter); },
        [&] { accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction()); },
    };
    for (std::size_t i = 0; i < std::size(presses); ++i) {
        SCOPED_TRACE(i);
        clickSkinButton(TMainForm::GameTreeButton);
        ASSERT_TRUE(m_form->ListView1->isHidden());
        EXPECT_EQ(listButton->geometry().y(), 570);
        presses[i]();
        EXPECT_TRUE(waitUntil([&] { return !m_form->ListView1->isHidden(); })) << "no click";
        EXPECT_EQ(listButton->geometry().y(), 132) << "the stand-in did not follow its button";
    }

    // A hidden button is not in the way of the keyboard; Tab leads from the sign-in fields to
    // the login button and ends at the window's own buttons.
    EXPECT_FALSE(standIn(TMainForm::NetGameButton)->isVisibleTo(m_form.get()));
    QList<QWidget *> chain;
    for (QWidget *w = m_form->ComboBox1->nextInFocusChain(); w != m_form->ComboBox1;
         w = w->nextInFocusChain()) {
        if (w->isVisibleTo(m_form.get()) && (w->focusPolicy() & Qt::TabFocus) && w->window() == m_form.get())
            chain << w;
    }
    const qsizetype login = chain.indexOf(standIn(TMainForm::LoginButton));
    EXPECT_EQ(login, chain.indexOf(m_form->CheckBox2) + 1);
    EXPECT_LT(chain.indexOf(m_form->Edit1), login);
    EXPECT_LT(login, chain.indexOf(standIn(TMainForm::HomePageButton)));
    EXPECT_EQ(chain.indexOf(standIn(TMainForm::CloseButton)), chain.size() - 1);
    for (int index = 0; index < TMainForm::SkinButtonCount; ++index)
        EXPECT_FALSE(standIn(index)->accessibleName().isEmpty()) << "button " << index << " has no name";
}

// Without a tray the window must stay reachable: a close minimises it and a "/background"
// start starts minimised. (A real exit quits the application, which would end every later
// modal loop of this test program at once: the end-to-end tests cover it.)
TEST_F(MainFormCommands, WithoutATrayClosingMinimisesInsteadOfHiding)
{
    createForm();
    clickSkinButton(TMainForm::CloseButton);
    EXPECT_FALSE(m_form->isHidden());
    EXPECT_TRUE(m_form->isMinimized());
    EXPECT_FALSE(m_form->exitRequested);

    m_form.reset();
    m_form = std::make_unique<TMainForm>(services(), QStringList{QStringLiteral("/background")});
    m_form->showAtStart();
    // Minimised once no tray came within the grace period a log-in start gives the panel.
    EXPECT_TRUE(waitUntil([&] { return m_form->isMinimized(); }));
    EXPECT_FALSE(m_form->isHidden());
}

TEST_F(MainFormCommands, TrayLeftButtonBringsTheWindowBackRightButtonOpensTheMenu)
{
    createForm();
    m_form->hide();
    for (const int ignored : {WM_MOUSEMOVE, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONUP}) {
        trayMessage(ignored);
        EXPECT_TRUE(m_form->isHidden()) << "mouse message " << ignored;
        EXPECT_FALSE(m_form->PopupMenu1->isVisible()) << "mouse message " << ignored;
    }

    trayMessage(WM_RBUTTONDOWN);
    EXPECT_TRUE(m_form->PopupMenu1->isVisible());
    EXPECT_TRUE(m_form->isHidden()) << "the menu showed the window";
    m_form->PopupMenu1->hide();

    trayMessage(WM_LBUTTONDOWN);
    EXPECT_FALSE(m_form->isHidden());
    EXPECT_FALSE(m_form->isMinimized());

    m_form->showMinimized();
    m_form->N1Click();
    EXPECT_FALSE(m_form->isMinimized());
}

} // namespace
