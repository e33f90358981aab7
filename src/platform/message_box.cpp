// SPDX-License-Identifier: GPL-3.0-or-later
#include "message_box.h"

#include <QMessageBox>

#include <utility>

namespace {

QMessageBox::Icon iconFor(unsigned flags)
{
    // Only the bits of MB_ICONMASK are looked at; no icon flag, or an unknown one, gives no icon.
    switch (flags & MB_ICONMASK) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

struct ButtonSet
{
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton escape;
};

// Button sets this client does not use show a plain OK.
ButtonSet buttonsFor(unsigned flags)
{
    // The second member is the escape button: the answer of a box closed without a choice.
    switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel};
    case MB_YESNOCANCEL:
        return {QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel};
    case MB_YESNO:
        return {QMessageBox::Yes | QMessageBox::No, QMessageBox::No};
    default:
        return {QMessageBox::Ok, QMessageBox::Ok};
    }
}

int resultFor(int button, QMessageBox::StandardButton escape)
{
    switch (button) {
    case QMessageBox::Ok:
        return IDOK;
    case QMessageBox::Cancel:
        return IDCANCEL;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    default:
        // Any other result from exec is answered as the escape button. Since every escape
        // buttonsFor gives is one of the four cases above, the recursion takes one step.
        return resultFor(escape, QMessageBox::Ok);
    }
}

} // namespace

int DesktopMessageBox::show(QWidget *owner, const QString &text, const QString &caption, unsigned flags)
{
    const ButtonSet set = buttonsFor(flags);
    QMessageBox box(iconFor(flags), caption, text, set.buttons, owner);
    box.setEscapeButton(set.escape);
    // A box holds its owner only, as a Windows message box does: the tray icon's menu, and
    // with it "退出", stays at hand.
    if (owner)
        box.setWindowModality(Qt::WindowModal);
    return resultFor(box.exec(), set.escape);
}

int RecordingMessageBox::show(QWidget *owner, const QString &text, const QString &caption, unsigned flags)
{
    m_shown.append(Shown{owner, text, caption, flags});
    // std::exchange empties the action before running it. The action therefore runs for one box
    // only, and a box it opens itself does not run it again.
    if (const std::function<void()> action = std::exchange(m_whileOpen, {}))
        action();
    // An empty queue answers IDOK.
    if (m_answers.empty())
        return IDOK;
    const int answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

void RecordingMessageBox::clear()
{
    // A pending whileNextIsOpen action survives clear().
    m_shown.clear();
    m_answers.clear();
}
