// SPDX-License-Identifier: GPL-3.0-or-later
#include "portal_pushes.h"

#include "desktop_notifications.h"
#include "gbk_text.h"
#include "message_box.h"
#include "pop_msg_form.h"
#include "server_addresses.h"
#include "server_document.h"
#include "shell_open.h"
#include "tmsg_form.h"
#include "window_shell.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>
#include <QtDebug>

#include <stdexcept>
#include <utility>

namespace {

const QString UpdateCaption = QStringLiteral("提示信息");
const QString UpdateReady = QStringLiteral("QuorlinHub已经自动更新完毕，现在需要暂时退出程序以便更新。");
const QString UpdateNotStarted = QStringLiteral("启动安装程序失败");
const QString UpdateFromPackage = QStringLiteral("QuorlinHub有新版本，请通过系统的软件包管理器更新。");

} // namespace

// Members are built in declaration order, so when the message window's skin is missing the throw
// comes before the self-update exists.
PortalPushes::PortalPushes(QWidget *owner, ClientServices services, std::function<void()> endClient)
    : m_owner(owner), m_services(services), m_endClient(std::move(endClient)),
      m_messageForm(
          std::make_unique<TTMsgForm>(services.sounds, services.appDir, ServerAddresses::webBase())),
      m_selfUpdate(services.dataDir, ServerAddresses::downloadBase(),
                   [this](const QString &updateExe) { FinishUpdate(updateExe); })
{
    // Single-shot: it runs once for NoticeIntervalMs after each shown batch, and notices that come
    // meanwhile only queue until it fires.
    m_noticeTimer.setSingleShot(true);
    m_noticeTimer.setInterval(NoticeIntervalMs);
    connect(&m_noticeTimer, &QTimer::timeout, this, &PortalPushes::showPendingNotices);
}

PortalPushes::~PortalPushes() = default;

void PortalPushes::clientUpdate(const UpdateDigest &digest)
{
    // The package manager owns a packaged client's files and brings its updates; the portal's
    // update is a Windows installer that could only put a second, unmanaged client beside it.
    if (m_services.packaged) {
        // std::exchange returns the old flag, so only the first announcement of a run shows the
        // message.
        if (!std::exchange(m_packageUpdateTold, true))
            m_services.messageBox.show(m_owner, UpdateFromPackage, UpdateCaption, MB_OK | MB_ICONINFORMATION);
        return;
    }
    if (!m_selfUpdate.start(digest))
        qInfo("A client update is already under way; the new announcement waits for the next start");
}

void PortalPushes::FinishUpdate(const QString &updateExe)
{
    m_services.messageBox.show(m_owner, UpdateReady, UpdateCaption, MB_OK | MB_ICONINFORMATION);
    // The ready message comes before the program starts. The client ends only when the shell's
    // open succeeds; otherwise it stays up and says so.
    if (m_services.shell.open(updateExe, QString(), m_services.dataDir)) {
        m_endClient();
        return;
    }
    m_services.messageBox.show(m_owner, UpdateNotStarted, UpdateCaption, MB_OK);
}

void PortalPushes::notice(QByteArrayView text, QByteArrayView link)
{
    // The newest notice always stays: with three already pending, a fourth drops the oldest.
    m_pendingNotices.push_back({Gbk::decode(text.toByteArray()), Gbk::decode(link.toByteArray())});
    if (m_pendingNotices.size() > MaxNotices)
        m_pendingNotices.pop_front();
    // When no batch has been shown within the last NoticeIntervalMs, the notice shows at once
    // instead of waiting.
    if (!m_noticeTimer.isActive())
        showPendingNotices();
}

void PortalPushes::showPendingNotices()
{
    if (m_pendingNotices.empty())
        return;
    // The queue is taken whole and left empty, so the batch is shown from a copy that nothing can
    // add to.
    for (const PendingNotice &pending : std::exchange(m_pendingNotices, {})) {
        // Where a window cannot place itself, the desktop shows the notice; where it will not,
        // the window shows it wherever the desktop puts it.
        if (!WindowShell::windowsPlaceThemselves()) {
            if (!m_notifications)
                m_notifications = std::make_unique<DesktopNotifications>();
            m_notifications->show(
                QCoreApplication::applicationName(), pending.text,
                [this, link = pending.link] { ServerDocument::openLink(m_services.shell, link); },
                [this, pending] { showNoticeWindow(pending); });
            continue;
        }
        showNoticeWindow(pending);
    }
    m_noticeTimer.start();
}

void PortalPushes::showNoticeWindow(const PendingNotice &pending)
{
    // A QPointer turns null once its window is deleted, as a closed notice is. Dropping those
    // leaves only the live windows, and the oldest are then closed until one more fits: with three
    // shown, the first goes.
    m_shownNotices.removeAll(QPointer<TPopMsgForm>());
    while (m_shownNotices.size() >= MaxNotices) {
        if (TPopMsgForm *oldest = m_shownNotices.takeFirst())
            oldest->close();
    }
    // A missing background loses only this notice: it is logged, and the loop in
    // showPendingNotices goes on with the next one.
    try {
        // It destroys itself once it has slid out, or once newer notices push it out.
        auto *form = new TPopMsgForm(m_services.sounds, m_services.shell, m_services.appDir, noticeArea());
        form->Label1->setText(pending.text);
        form->noticeLink = pending.link;
        form->show();
        m_shownNotices.append(form);
    } catch (const std::runtime_error &error) {
        qWarning().noquote() << "Notice not shown:" << error.what();
    }
}

QRect PortalPushes::noticeArea() const
{
    if (m_noticeScreen)
        return *m_noticeScreen;
    // Read as the notice appears: the screens and the desktop's panels change meanwhile.
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a primary screen, notices use a fixed 1024x768 area at the origin.
    return screen ? WindowShell::workArea(screen) : QRect(0, 0, 1024, 768);
}

void PortalPushes::showMessageWindow()
{
    m_messageForm->showMessages();
}

void PortalPushes::openDocument(QByteArrayView document)
{
    // The document text is decoded from GBK, as notices are, before ServerDocument::open gets it.
    ServerDocument::open(m_services.shell, Gbk::decode(document.toByteArray()));
}
