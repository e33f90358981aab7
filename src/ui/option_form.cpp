// SPDX-License-Identifier: GPL-3.0-or-later
#include "option_form.h"

#include "app_paths.h"
#include "client_registration.h"
#include "main_form.h"
#include "registry_hive.h"

#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QShowEvent>

TOptionForm::TOptionForm(const ClientServices &services, TMainForm &mainForm)
    : TSkinnedForm(&services.sounds, &mainForm, Qt::Dialog), m_registry(services.registry),
      m_mainForm(mainForm)
{
    setWindowTitle(Caption);
    setFixedSize(FormWidth, FormHeight);
    const QDir appDir(services.appDir);
    loadBackground(appDir.filePath(QStringLiteral("img/setbackground.bmp")));
    buttons().Add(appDir.filePath(QStringLiteral("img/ok.bmp")));
    buttons().Add(appDir.filePath(QStringLiteral("img/cancle.bmp")));
    buttons().Place(OkButton, 80, 106);
    buttons().Place(CancelButton, 161, 106);

    CheckBox1 = new QCheckBox(QStringLiteral("启动Windows时启动"), this);
    CheckBox1->setGeometry(72, 48, 169, 17);
    QWidget *ok = nameSkinButton(OkButton, QStringLiteral("确定"));
    QWidget *cancel = nameSkinButton(CancelButton, QStringLiteral("取消"));
    setTabOrder(CheckBox1, ok);
    setTabOrder(ok, cancel);
}

void TOptionForm::ShowModal()
{
    if (isVisible())
        return;
    move(m_mainForm.geometry().center() - rect().center());
    // It holds the main window only: the tray icon's menu, and with it "退出", stays at hand.
    setWindowModality(Qt::WindowModal);
    show();
    raise();
    activateWindow();
    QEventLoop loop;
    m_modalLoop = &loop;
    loop.exec(QEventLoop::DialogExec);
    m_modalLoop = nullptr;
}

void TOptionForm::FormShow()
{
    CheckBox1->setChecked(m_mainForm.autorunFlag);
}

// The Run key always exists here; a write that fails (an autostart folder that cannot be
// written) is not reported, and the flag still takes the user's choice.
void TOptionForm::Button1Click()
{
    const bool checked = CheckBox1->isChecked();
    if (m_registry.keyExists(ClientRegistration::RunKey)) {
        if (checked)
            m_registry.writeString(ClientRegistration::RunKey, ClientRegistration::RunValue,
                                   ClientRegistration::runCommand(AppPaths::executablePath()));
        else
            m_registry.deleteValue(ClientRegistration::RunKey, ClientRegistration::RunValue);
    }
    m_mainForm.autorunFlag = checked;
}

void TOptionForm::skinButtonClicked(int index)
{
    if (index == OkButton)
        Button1Click();
    close();
}

void TOptionForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

// However the dialog goes away, the modal loop ends with it.
void TOptionForm::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_modalLoop)
        m_modalLoop->quit();
}
