// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <deque>
#include <functional>

// Message boxes take the Windows flags and answer with the Windows results, so callers
// read like the behaviour they implement.
inline constexpr unsigned MB_OK = 0x00000000u;
inline constexpr unsigned MB_OKCANCEL = 0x00000001u;
inline constexpr unsigned MB_YESNOCANCEL = 0x00000003u;
inline constexpr unsigned MB_YESNO = 0x00000004u;
inline constexpr unsigned MB_ICONERROR = 0x00000010u;
inline constexpr unsigned MB_ICONQUESTION = 0x00000020u;
inline constexpr unsigned MB_ICONWARNING = 0x00000030u;
inline constexpr unsigned MB_ICONINFORMATION = 0x00000040u;
inline constexpr unsigned MB_TYPEMASK = 0x0000000Fu;
inline constexpr unsigned MB_ICONMASK = 0x000000F0u;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Chosen once at start-up and handed to the windows; tests hand them a recorder.
class MessageBoxService
{
public:
    virtual ~MessageBoxService() = default;
    // Modal; owner may be null. Returns IDOK, IDCANCEL, IDYES or IDNO.
    virtual int show(QWidget *owner, const QString &text, const QString &caption, unsigned flags) = 0;
};

// The desktop's message box. A box closed without a choice answers as its cancel button
// would: IDCANCEL, or IDNO for a box with only Yes and No, or IDOK for a box with only OK.
class DesktopMessageBox : public MessageBoxService
{
public:
    int show(QWidget *owner, const QString &text, const QString &caption, unsigned flags) override;
};

// Records every box instead of showing it and answers from a script.
class RecordingMessageBox : public MessageBoxService
{
public:
    struct Shown
    {
        QPointer<QWidget> owner;
        QString text;
        QString caption;
        unsigned flags = 0;
    };

    int show(QWidget *owner, const QString &text, const QString &caption, unsigned flags) override;

    // Answers given to the next boxes, in order; once used up every box answers IDOK.
    void queueAnswer(int answer) { m_answers.push_back(answer); }
    // Runs while the next box is open, before it answers: what happens meanwhile.
    void whileNextIsOpen(std::function<void()> action) { m_whileOpen = std::move(action); }
    const QList<Shown> &shown() const { return m_shown; }
    void clear();

private:
    QList<Shown> m_shown;
    std::deque<int> m_answers;
    std::function<void()> m_whileOpen;
};
