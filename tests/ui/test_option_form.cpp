// SPDX-License-Identifier: GPL-3.0-or-later
// The options dialog: the start-with-the-session choice, kept as the autostart entry and in
// the main window's autorunFlag.

#include "app_paths.h"
#include "client_registration.h"
#include "main_form_fixture.h"
#include "option_form.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <functional>
#include <optional>

namespace {

// Builds the main form, then the options dialog over it, and hooks the dialog into the form
// through OptionForm so the settings button can open it.
class OptionFormTest : public MainFormFixture
{
protected:
    OptionFormTest()
    {
        createForm();
        m_options = std::make_unique<TOptionForm>(services(), *m_form);
        m_form->OptionForm = m_options.get();
    }

    // The dialog goes first because it was built with a reference to the form.
    ~OptionFormTest() override
    {
        m_options.reset();
        m_form.reset();
    }

    // Opens the dialog from the settings button and, while it is shown, lets `user` act on it.
    // What the box showed when the dialog opened.
    bool showDialog(const std::function<void()> &user)
    {
        bool shownTicked = false;
        // The zero-delay timer is queued before the click so that it fires during the event
        // processing of the open dialog. There the box is read and user acts. user must press a
        // dialog button, or the check below fails.
        QTimer::singleShot(0, m_options.get(), [&] {
            shownTicked = m_options->CheckBox1->isChecked();
            user();
        });
        clickSkinButton(TMainForm::OptionsButton);
        EXPECT_FALSE(m_options->isVisible()) << "the dialog stayed open";
        return shownTicked;
    }

    void press(int button) { clickSkinButton(m_options.get(), m_options->skinButtons().Get(button)); }

    // Sets the box while the dialog is open, then closes the dialog with the given button, Ok or
    // Cancel.
    void choose(bool ticked, int button)
    {
        showDialog([&] {
            m_options->CheckBox1->setChecked(ticked);
            press(button);
        });
    }

    std::optional<QString> runValue() const
    {
        // An empty optional means the run entry is absent from the hive.
        return m_hive.readString(ClientRegistration::RunKey, ClientRegistration::RunValue);
    }

    // The autostart folder sits in the fixture's config directory.
    QString autostartDir() const { return m_config.filePath(QStringLiteral("autostart")); }

    std::unique_ptr<TOptionForm> m_options;
};

TEST_F(OptionFormTest, IsASkinnedDialogOfItsOwn)
{
    EXPECT_EQ(m_options->size(), QSize(304, 154));
    EXPECT_EQ(m_options->windowTitle(), QStringLiteral("设置"));
    EXPECT_TRUE(m_options->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(m_options->CheckBox1->geometry(), QRect(72, 48, 169, 17));
    EXPECT_EQ(m_options->CheckBox1->text(), QStringLiteral("启动Windows时启动"));
    EXPECT_EQ(m_options->skinButtons().Get(TOptionForm::OkButton)->x(), 80);
    EXPECT_EQ(m_options->skinButtons().Get(TOptionForm::CancelButton)->x(), 161);
    EXPECT_TRUE(m_options->mask().isEmpty()) << "the dialog has no corner region";
}

TEST_F(OptionFormTest, UntickAndOkRemovesTheEntryTickAndOkWritesItBack)
{
    // Starts from a registered client with the flag set, so unticking has an entry to remove.
    m_form->autorunFlag = true;
    ClientRegistration::registerClient(m_hive, AppPaths::executablePath());
    ASSERT_TRUE(runValue());

    choose(false, TOptionForm::OkButton);
    EXPECT_FALSE(runValue());
    EXPECT_FALSE(m_form->autorunFlag);
    // Reopening and cancelling reads back what the dialog now shows, which proves the box follows
    // autorunFlag.
    EXPECT_FALSE(showDialog([&] { press(TOptionForm::CancelButton); })) << "the next showing is unticked";

    choose(true, TOptionForm::OkButton);
    // The rewritten entry is the quoted executable path followed by the /background switch.
    EXPECT_EQ(runValue(), QLatin1Char('"') + AppPaths::executablePath() + QStringLiteral("\" /background"));
    EXPECT_TRUE(m_form->autorunFlag);
    EXPECT_TRUE(showDialog([&] { press(TOptionForm::CancelButton); }));
}

TEST_F(OptionFormTest, CancelChangesNothing)
{
    // Both starting states are tried, each time ticking the box the other way before cancelling,
    // so any write would show up as a change.
    for (const bool flag : {false, true}) {
        SCOPED_TRACE(flag ? "ticked" : "unticked");
        m_form->autorunFlag = flag;
        const std::optional<QString> before = runValue();
        choose(!flag, TOptionForm::CancelButton);
        EXPECT_EQ(m_form->autorunFlag, flag);
        EXPECT_EQ(runValue(), before);
    }
}

TEST_F(OptionFormTest, MissingAutostartFolderIsCreatedAndAnUnwritableOneSaysNothing)
{
    // With the folder gone, Ok must create it before the entry can be read back.
    QDir(autostartDir()).removeRecursively();
    choose(true, TOptionForm::OkButton);
    EXPECT_TRUE(runValue()) << "the autostart folder was not created";

    // A file where the folder belongs: nothing can be written there, not even by root.
    QDir(autostartDir()).removeRecursively();
    QFile blocker(autostartDir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Clearing the flag first shows that Ok still sets it even though no entry can be written, and
    // the failure brings up no message box.
    m_form->autorunFlag = false;
    choose(true, TOptionForm::OkButton);
    EXPECT_TRUE(m_form->autorunFlag);
    EXPECT_FALSE(runValue());
    EXPECT_TRUE(m_messages.shown().isEmpty());
}

} // namespace
