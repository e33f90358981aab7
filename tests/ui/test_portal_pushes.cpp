// SPDX-License-Identifier: GPL-3.0-or-later
// What the portal pushes, window by window: the notice sliding in and out, the message
// window, and the end of a client update.

#include "main_form_fixture.h"
#include "pop_msg_form.h"
#include "portal_pushes.h"
#include "tmsg_form.h"

#include "wait_until.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// A 1024×768 screen. RestingTop is where a notice settles, 48 slide steps of 4 pixels above the
// bottom edge: 768 - 192 = 576.
const QRect Screen(0, 0, 1024, 768);
constexpr int RestingTop = 768 - 192;
// Matches the QUORLINHUB_WEB value the fixture sets, so expected page addresses are built from it.
const QString WebBase = QStringLiteral("http://127.0.0.1:6080");

// Notices are top-level windows, so they are found by scanning every top-level widget for the
// notice type, whatever created them.
QList<TPopMsgForm *> notices()
{
    QList<TPopMsgForm *> found;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *notice = qobject_cast<TPopMsgForm *>(widget))
            found << notice;
    return found;
}

// Mouse events straight to the widget: notices lie on top of each other, and the
// offscreen platform would pick any of them by position.
void send(QWidget *widget, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    // The event's own button is LeftButton for a press or release and none for a move. buttons is
    // the state held after the event, so a release passes none.
    QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void click(QWidget *widget, QPoint at)
{
    send(widget, QEvent::MouseButtonPress, at, Qt::LeftButton);
    send(widget, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

// Uses frameWidth rather than width because a skin button's width covers its whole strip of
// frames, while its face is one frame wide.
QPoint centreOf(const TSkinnedForm &form, int index)
{
    const SkinButton *button = form.skinButtons().Get(index);
    return {button->x() + button->frameWidth() / 2, button->y() + button->height() / 2};
}

// The pushes over the main window's test fixture: its app folder, hive and recorders.
class PortalPushesTest : public MainFormFixture
{
protected:
    PortalPushesTest()
    {
        // Set before the pushes object is built; the pages it is expected to open lie under
        // WebBase.
        qputenv("QUORLINHUB_WEB", "127.0.0.1:6080");
        // The end-of-client callback only counts its calls, which the update tests read.
        m_pushes = std::make_unique<PortalPushes>(&m_owner, services(), [this] { ++m_endings; });
        m_pushes->setNoticeScreen(Screen);
    }

    // Leftover notices are top-level and would turn up in the next test's notices() scan, so every
    // one still alive is deleted.
    ~PortalPushesTest() override { qDeleteAll(notices()); }

    // The notice's window once it shows: at once, or with the next batch when another one
    // has just shown.
    TPopMsgForm *pushNotice(const QByteArray &text, const QByteArray &link = {})
    {
        // Any notice not in this snapshot is new. Waiting up to five intervals covers a notice
        // held back for the next batch, and nullptr comes back if none shows.
        const QList<TPopMsgForm *> before = notices();
        m_pushes->notice(text, link);
        TPopMsgForm *shown = nullptr;
        waitUntil(
            [&] {
                for (TPopMsgForm *notice : notices())
                    if (!before.contains(notice))
                        shown = notice;
                return shown != nullptr;
            },
            5 * PortalPushes::NoticeIntervalMs);
        return shown;
    }

    QWidget m_owner;
    int m_endings = 0;
    std::unique_ptr<PortalPushes> m_pushes;
};

TEST_F(PortalPushesTest, NoticeSlidesInFortyEightStepsAndRests)
{
    TPopMsgForm *notice = pushNotice("\xc4\xfa\xba\xc3"); // 您好
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->Label1->text(), QStringLiteral("您好"));
    EXPECT_EQ(notice->size(), QSize(240, 160));
    // The notice starts flush with the right edge and just below the bottom one, at y 768, out of
    // sight.
    EXPECT_EQ(notice->pos(), QPoint(1024 - 240, 768));
    EXPECT_TRUE(notice->Timer1->isActive());
    EXPECT_EQ(m_sounds.played(), QStringList{m_app.filePath(QStringLiteral("wave/popmsg.wav"))});
    EXPECT_TRUE(notice->windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
    EXPECT_TRUE(notice->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    notice->Timer1->stop(); // the test steps the timer itself
    // Each tick raises it 4 pixels, so after step 48 it stands at 768 - 192 = RestingTop.
    for (int step = 1; step <= 48; ++step) {
        notice->Timer1Timer();
        ASSERT_EQ(notice->y(), 768 - 4 * step);
    }
    // Once at rest, a further tick leaves the position alone and stops the slide-in timer.
    notice->Timer1->start();
    notice->Timer1Timer();
    EXPECT_EQ(notice->y(), RestingTop);
    EXPECT_FALSE(notice->Timer1->isActive());
    EXPECT_EQ(notice->x(), 1024 - 240);
}

TEST_F(PortalPushesTest, PressOnTheBackgroundMidSlideSlidesOutFromThereAndDestroys)
{
    QPointer<TPopMsgForm> notice = pushNotice("notice");
    ASSERT_TRUE(notice);
    notice->Timer1->stop();
    // Ten ticks bring it to 768 - 40 = 728, partway up.
    for (int step = 0; step < 10; ++step)
        notice->Timer1Timer();
    notice->Timer1->start();
    ASSERT_EQ(notice->y(), 728);

    // The press lands away from the buttons. It stops the slide-in and starts the slide-out timer
    // from the current position.
    send(notice.data(), QEvent::MouseButtonPress, QPoint(120, 20), Qt::LeftButton);
    EXPECT_FALSE(notice->Timer1->isActive());
    EXPECT_TRUE(notice->Timer2->isActive());
    notice->Timer2->stop();
    // One slide-out tick moves it 4 pixels down, from 728 to 732.
    notice->Timer2Timer();
    EXPECT_EQ(notice->y(), 732);
    // Down to the first position below the screen's edge, then one more tick closes it.
    while (notice && notice->y() <= 768)
        notice->Timer2Timer();
    // Stepping by 4 from 732 reaches 768 and then 772, where the loop stops.
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->y(), 772);
    notice->Timer2Timer();
    // The window is awaited rather than checked at once, so its destruction may be deferred to the
    // event loop.
    EXPECT_TRUE(waitUntil([&] { return notice.isNull(); }));
}

TEST_F(PortalPushesTest, ViewButtonAndTextOpenTheLinkAndTheNoticeStays)
{
    TPopMsgForm *notice = pushNotice("text", "http://127.0.0.1:6080/news");
    ASSERT_NE(notice, nullptr);
    notice->Timer1->stop();

    // The view button and the text each open the link once. Neither starts the slide-out or hides
    // the notice.
    click(notice, centreOf(*notice, TPopMsgForm::ViewButton));
    click(notice->Label1, QPoint(20, 10));
    ASSERT_EQ(m_shell.opened().size(), 2);
    for (const RecordingShell::Opened &opened : m_shell.opened())
        EXPECT_EQ(opened.target, QStringLiteral("http://127.0.0.1:6080/news"));
    EXPECT_FALSE(notice->Timer2->isActive());
    EXPECT_TRUE(notice->isVisible());

    // The text turns red once the mouse has passed over it, and stays red.
    EXPECT_EQ(notice->Label1->palette().color(QPalette::WindowText), QColor(Qt::blue));
    send(notice->Label1, QEvent::MouseMove, QPoint(30, 20), Qt::NoButton);
    EXPECT_EQ(notice->Label1->palette().color(QPalette::WindowText), QColor(Qt::red));
}

TEST_F(PortalPushesTest, CloseButtonSlidesTheNoticeOutAndDestroysIt)
{
    QPointer<TPopMsgForm> notice = pushNotice("text", "http://127.0.0.1:6080/news");
    ASSERT_TRUE(notice);
    // Close slides the notice out and opens nothing, even with a link set.
    click(notice.data(), centreOf(*notice, TPopMsgForm::CloseButton));
    EXPECT_TRUE(notice->Timer2->isActive());
    EXPECT_TRUE(waitUntil([&] { return notice.isNull(); }));
    EXPECT_TRUE(m_shell.opened().isEmpty());
}

TEST_F(PortalPushesTest, TwoNoticesOverlapAndDismissingTheNewestRevealsTheOther)
{
    QPointer<TPopMsgForm> first = pushNotice("first");
    QPointer<TPopMsgForm> second = pushNotice("second");
    ASSERT_TRUE(first && second);
    // Both rest at the same spot with the same size, so the newer one covers the older.
    ASSERT_TRUE(waitUntil([&] { return first->y() == RestingTop && second->y() == RestingTop; }));
    EXPECT_EQ(first->geometry(), second->geometry());

    // Clicks go straight to the newer window. Once it is destroyed, the older one stays shown
    // where it rested.
    click(second.data(), centreOf(*second, TPopMsgForm::CloseButton));
    ASSERT_TRUE(waitUntil([&] { return second.isNull(); }));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->y(), RestingTop);
}

TEST_F(PortalPushesTest, AFloodOfNoticesShowsOnlyTheNewestFew)
{
    QPointer<TPopMsgForm> first = pushNotice("first");
    ASSERT_TRUE(first);
    const auto shownCount = [] {
        const QList<TPopMsgForm *> all = notices();
        return int(
            std::count_if(all.begin(), all.end(), [](TPopMsgForm *notice) { return notice->isVisible(); }));
    };
    int mostAtOnce = 0;
    // Two thousand pushes, with events processed only every hundredth one, so pushes pile up
    // between turns of the loop. mostAtOnce keeps the peak visible count.
    for (int i = 0; i < 2000; ++i) {
        m_pushes->notice(QByteArray::number(i), {});
        if (i % 100 == 0)
            QApplication::processEvents();
        mostAtOnce = std::max(mostAtOnce, shownCount());
    }
    const auto texts = [] {
        QStringList shown;
        for (TPopMsgForm *notice : notices())
            if (notice->isVisible())
                shown << notice->Label1->text();
        shown.sort();
        return shown;
    };
    // The sorted texts of the visible notices must settle on exactly the last three pushed.
    const QStringList newest{QStringLiteral("1997"), QStringLiteral("1998"), QStringLiteral("1999")};
    EXPECT_TRUE(waitUntil([&] {
        mostAtOnce = std::max(mostAtOnce, shownCount());
        return texts() == newest;
    })) << texts().join(u' ').toStdString();
    EXPECT_LE(mostAtOnce, PortalPushes::MaxNotices);
    EXPECT_TRUE(waitUntil([&] { return first.isNull(); })) << "the oldest notice went";
    // Each window that showed played the sound once: a handful, not two thousand.
    EXPECT_LT(m_sounds.played().size(), 100);

    // Once the flood is over, a notice shows at once again.
    QThread::msleep(2 * PortalPushes::NoticeIntervalMs);
    // Sleeping two intervals without pushes, then processing events, lets the pacing of the flood
    // lapse before the next push.
    QApplication::processEvents();
    const QList<TPopMsgForm *> before = notices();
    m_pushes->notice("after", {});
    EXPECT_EQ(shownCount(), PortalPushes::MaxNotices);
    const QList<TPopMsgForm *> after = notices();
    EXPECT_TRUE(std::any_of(after.begin(), after.end(), [&](TPopMsgForm *notice) {
        return !before.contains(notice) && notice->Label1->text() == QStringLiteral("after");
    }));
}

TEST_F(PortalPushesTest, NoticesRestOnTheWorkAreaTheyAppearOn)
{
    m_pushes->setNoticeScreen(QRect(100, 50, 800, 600));
    TPopMsgForm *first = pushNotice("first");
    ASSERT_NE(first, nullptr);
    // On the area at (100, 50) sized 800×600, the notice starts at the right edge, 900 - 240 =
    // 660, and just below the bottom, 50 + 600 = 650.
    EXPECT_EQ(first->pos(), QPoint(900 - 240, 650));
    ASSERT_TRUE(waitUntil([&] { return !first->Timer1->isActive(); }));
    // At rest it stands 192 above that bottom, at y 458.
    EXPECT_EQ(first->pos(), QPoint(900 - 240, 650 - 192));

    // The screens changed: the next notice goes by the new area, the shown one stays.
    m_pushes->setNoticeScreen(QRect(0, 0, 640, 480));
    TPopMsgForm *second = pushNotice("second");
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !second->Timer1->isActive(); }));
    EXPECT_EQ(second->pos(), QPoint(640 - 240, 480 - 192));
    EXPECT_EQ(first->pos(), QPoint(900 - 240, 650 - 192));
}

TEST_F(PortalPushesTest, ALinkWithoutASchemeOpensAsAnHttpAddress)
{
    TPopMsgForm *notice = pushNotice("text", "www.example.net/news.htm");
    ASSERT_NE(notice, nullptr);
    click(notice, centreOf(*notice, TPopMsgForm::ViewButton));
    ASSERT_EQ(m_shell.opened().size(), 1);
    EXPECT_EQ(m_shell.opened()[0].target, QStringLiteral("http://www.example.net/news.htm"));
}

TEST_F(PortalPushesTest, NoticeWithoutItsBackgroundIsNotShown)
{
    // Removing the img entry from the app folder takes away the notice's background, so no notice
    // window appears. pushNotice waits out its full timeout and returns nullptr.
    QFile::remove(m_app.filePath(QStringLiteral("img")));
    EXPECT_EQ(pushNotice("text"), nullptr);
    EXPECT_TRUE(notices().isEmpty());
}

TEST_F(PortalPushesTest, MessageWindowLoadsThePageOnEachShowFromHidden)
{
    // The message window exists from the start, hidden.
    TTMsgForm *form = m_pushes->messageForm();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isHidden());
    EXPECT_EQ(form->size(), QSize(600, 500));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("QuorlinHub"));
    EXPECT_EQ(form->parentWidget(), nullptr) << "a window of its own, with its own taskbar entry";
    EXPECT_EQ(form->WebBrowser4->geometry(), QRect(4, 26, 593, 471));
    const QUrl page(WebBase + QStringLiteral("/mini/main/pop.htm"));

    // Showing it from hidden loads the pop page under WebBase.
    m_pushes->showMessageWindow();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->WebBrowser4->currentAddress(), page);

    // Visible already: brought forward, not reloaded.
    form->WebBrowser4->Navigate(QStringLiteral("about:blank"));
    m_pushes->showMessageWindow();
    EXPECT_EQ(form->WebBrowser4->currentAddress(), QUrl(QStringLiteral("about:blank")));

    // The close button only hides the window, so the form pointer stays valid, and the next show
    // loads the page again.
    click(form, centreOf(*form, TTMsgForm::CloseButton));
    EXPECT_TRUE(form->isHidden());
    m_pushes->showMessageWindow();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->WebBrowser4->currentAddress(), page);
}

TEST_F(PortalPushesTest, MessageWindowHasItsCornersCut)
{
    const QRegion shape = m_pushes->messageForm()->mask();
    ASSERT_FALSE(shape.isEmpty());
    // The four outermost corner pixels are cut, while (10, 10), (589, 489) and a point near the
    // top middle stay in the shape.
    for (const QPoint &cut : {QPoint(0, 0), QPoint(599, 0), QPoint(0, 499), QPoint(599, 499)})
        EXPECT_FALSE(shape.contains(cut)) << cut.x() << ", " << cut.y();
    for (const QPoint &kept : {QPoint(10, 10), QPoint(300, 13), QPoint(589, 489)})
        EXPECT_TRUE(shape.contains(kept)) << kept.x() << ", " << kept.y();
}

TEST_F(PortalPushesTest, FinishedUpdateIsAnnouncedStartedAndEndsTheClient)
{
    const QString exe = m_app.filePath(QStringLiteral("update.exe"));
    // A finished update is announced in an information box owned by m_owner. The installer is then
    // opened with the app folder as working directory, and the end callback runs once.
    m_pushes->FinishUpdate(exe);
    ASSERT_EQ(m_messages.shown().size(), 1);
    EXPECT_EQ(m_messages.shown()[0].text,
              QStringLiteral("QuorlinHub已经自动更新完毕，现在需要暂时退出程序以便更新。"));
    EXPECT_EQ(m_messages.shown()[0].caption, QStringLiteral("提示信息"));
    EXPECT_EQ(m_messages.shown()[0].flags, MB_OK | MB_ICONINFORMATION);
    EXPECT_EQ(m_messages.shown()[0].owner, &m_owner);
    ASSERT_EQ(m_shell.opened().size(), 1);
    EXPECT_EQ(m_shell.opened()[0].target, exe);
    EXPECT_EQ(m_shell.opened()[0].workingDir, m_app.path());
    EXPECT_EQ(m_endings, 1);

    m_messages.clear();
    // The recording shell's next open fails. Only a plain MB_OK failure box follows, and the end
    // callback is not called again.
    m_shell.queueAnswer(false);
    m_pushes->FinishUpdate(exe);
    ASSERT_EQ(m_messages.shown().size(), 2);
    EXPECT_EQ(m_messages.shown()[1].text, QStringLiteral("启动安装程序失败"));
    EXPECT_EQ(m_messages.shown()[1].caption, QStringLiteral("提示信息"));
    EXPECT_EQ(m_messages.shown()[1].flags, MB_OK);
    EXPECT_EQ(m_endings, 1) << "the client keeps running";
}

TEST_F(PortalPushesTest, PackagedClientLeavesItsUpdateToThePackageManager)
{
    QTemporaryDir data;
    ClientServices packaged = services();
    // A packaged client gets a fresh, empty data folder, so any download would leave files there.
    packaged.dataDir = data.path();
    packaged.packaged = true;
    PortalPushes pushes(&m_owner, packaged, [this] { ++m_endings; });
    UpdateDigest digest;
    digest.fill('A');

    // Three announcements in one run bring a single message pointing to the package manager, with
    // no files, no opened program and no end of the client.
    for (int announcement = 0; announcement < 3; ++announcement)
        pushes.clientUpdate(digest);
    ASSERT_EQ(m_messages.shown().size(), 1) << "told once a run";
    EXPECT_EQ(m_messages.shown()[0].text,
              QStringLiteral("QuorlinHub有新版本，请通过系统的软件包管理器更新。"));
    EXPECT_EQ(m_messages.shown()[0].flags, MB_OK | MB_ICONINFORMATION);
    EXPECT_TRUE(QDir(data.path()).isEmpty()) << "nothing downloaded";
    EXPECT_TRUE(m_shell.opened().isEmpty());
    EXPECT_EQ(m_endings, 0);
}

} // namespace
