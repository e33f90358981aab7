// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "client_services.h"
#include "skinned_form.h"

class QCheckBox;
class QEventLoop;
class TMainForm;

// The options dialog: whether the client starts with the desktop session. Created hidden at
// start and shown modally by the main window's settings button; OK writes or deletes the
// autostart entry and records the choice in the main window's autorunFlag.
class TOptionForm : public TSkinnedForm
{
    Q_OBJECT

public:
    static constexpr int FormWidth = 304;
    static constexpr int FormHeight = 154;
    static inline const QString Caption = QStringLiteral("设置");

    enum SkinButtonIndex { OkButton = 0, CancelButton, SkinButtonCount };

    // Throws std::runtime_error when img/setbackground.bmp is missing.
    TOptionForm(const ClientServices &services, TMainForm &mainForm);

    // Shows the dialog centred over the main window; returns when it is closed.
    void ShowModal();

    QCheckBox *CheckBox1 = nullptr;

    void FormShow();
    void Button1Click();

protected:
    void skinButtonClicked(int index) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    RegistryHive &m_registry;
    TMainForm &m_mainForm;
    QEventLoop *m_modalLoop = nullptr;
};
