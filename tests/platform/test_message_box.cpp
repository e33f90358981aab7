// SPDX-License-Identifier: GPL-3.0-or-later
#include "message_box.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <memory>

// Checks two implementations of MessageBoxService. RecordingMessageBox answers each box from a
// queue of scripted results and keeps a record of every box it was asked to show.
// DesktopMessageBox shows a real QMessageBox and maps Windows-style MB_ flags to an icon and a set
// of buttons. The desktop test cannot click before show() blocks, so showAndAct queues a
// zero-delay timer. That timer fires inside the box's modal loop, inspects the box, and then
// clicks a button or presses Escape to close it. The code show() returns is then compared with the
// IDOK, IDNO, IDYES or IDCANCEL value the table expects.
TEST(RecordingMessageBox, RecordsEveryBoxAndAnswersFromTheScript)
{
    RecordingMessageBox boxes;
    auto owner = std::make_unique<QWidget>();
    boxes.queueAnswer(IDNO);
    boxes.queueAnswer(IDCANCEL);

    // Every call goes through the base-class reference, so the recorder is used the way callers
    // that hold the service would use it.
    MessageBoxService &service = boxes;
    EXPECT_EQ(service.show(owner.get(), QStringLiteral(u"游戏下载"), QStringLiteral(u"信息"),
                           MB_YESNO | MB_ICONQUESTION),
              IDNO);
    EXPECT_EQ(service.show(nullptr, QStringLiteral("b"), QStringLiteral("c"), MB_OKCANCEL), IDCANCEL);
    // Only two answers were queued, so this third box shows what the recorder gives once the
    // script has run out: IDOK here, for an MB_OK box.
    EXPECT_EQ(service.show(nullptr, QStringLiteral("d"), QStringLiteral("e"), MB_OK), IDOK);

    ASSERT_EQ(boxes.shown().size(), 3);
    EXPECT_EQ(boxes.shown()[0].owner, owner.get());
    EXPECT_EQ(boxes.shown()[0].text, QStringLiteral(u"游戏下载"));
    EXPECT_EQ(boxes.shown()[0].caption, QStringLiteral(u"信息"));
    EXPECT_EQ(boxes.shown()[0].flags, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(boxes.shown()[1].owner, nullptr);

    // An owner that goes away does not leave a dangling pointer in the record.
    owner.reset();
    EXPECT_EQ(boxes.shown()[0].owner, nullptr);

    // After clear() the record is empty, even though three boxes were shown before.
    boxes.clear();
    EXPECT_TRUE(boxes.shown().isEmpty());
}

namespace {

// Acts on the desktop message box as soon as it is open, and records what it looked like.
struct BoxSeen
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QString text;
    QString title;
};

// The timer's handler runs from inside the modal loop that show() starts, so at that moment the
// active modal widget is the box being tested. The handler records the box's state before act
// closes it.
int showAndAct(unsigned flags, const std::function<void(QMessageBox *)> &act, BoxSeen *seen)
{
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // If no QMessageBox is the active modal widget, nothing is recorded or clicked, and seen
        // keeps its defaults.
        if (!box)
            return;
        seen->icon = box->icon();
        seen->buttons = box->standardButtons();
        seen->text = box->text();
        seen->title = box->windowTitle();
        act(box);
    });
    DesktopMessageBox service;
    return service.show(nullptr, QStringLiteral("text"), QStringLiteral("caption"), flags);
}

void click(QMessageBox *box, QMessageBox::StandardButton which)
{
    box->button(which)->click();
}

// Escape goes straight to the box. The table shows the result for each button set: IDOK with Ok
// only, IDNO with Yes/No, and IDCANCEL whenever Cancel is present.
void pressEscape(QMessageBox *box)
{
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(box, &escape);
}

} // namespace

TEST(DesktopMessageBox, WindowsFlagsChooseIconAndButtonsAndTheChoiceBecomesTheWindowsResult)
{
    using Std = QMessageBox::StandardButton;
    struct Case
    {
        unsigned flags;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        std::function<void(QMessageBox *)> act;
        int result;
    };
    // Each row pairs flags with the icon and buttons expected, an action, and the code show() must
    // return. For example, MB_YESNO | MB_ICONQUESTION closed with Escape must give IDNO, because
    // that box has no Cancel button.
    const Case cases[] = {
        {MB_OK | MB_ICONWARNING, QMessageBox::Warning, Std::Ok, [](QMessageBox *b) { click(b, Std::Ok); },
         IDOK},
        {MB_OK, QMessageBox::NoIcon, Std::Ok, pressEscape, IDOK},
        {MB_OKCANCEL | MB_ICONINFORMATION, QMessageBox::Information, Std::Ok | Std::Cancel, pressEscape,
         IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, QMessageBox::Question, Std::Yes | Std::No,
         [](QMessageBox *b) { click(b, Std::Yes); }, IDYES},
        {MB_YESNO | MB_ICONQUESTION, QMessageBox::Question, Std::Yes | Std::No, pressEscape, IDNO},
        {MB_YESNOCANCEL | MB_ICONERROR, QMessageBox::Critical, Std::Yes | Std::No | Std::Cancel,
         [](QMessageBox *b) { click(b, Std::No); }, IDNO},
        {MB_YESNOCANCEL, QMessageBox::NoIcon, Std::Yes | Std::No | Std::Cancel, pressEscape, IDCANCEL},
    };
    for (const Case &c : cases) {
        // Failures are labelled with the row's flags value, since every row runs through the same
        // assertions.
        SCOPED_TRACE(c.flags);
        BoxSeen seen;
        EXPECT_EQ(showAndAct(c.flags, c.act, &seen), c.result);
        EXPECT_EQ(seen.icon, c.icon);
        EXPECT_EQ(seen.buttons, c.buttons);
        EXPECT_EQ(seen.text, QStringLiteral("text"));
        EXPECT_EQ(seen.title, QStringLiteral("caption"));
    }
}
