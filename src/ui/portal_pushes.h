// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "client_services.h"
#include "self_update.h"

#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class DesktopNotifications;
class QWidget;
class TPopMsgForm;
class TTMsgForm;

// What the portal pushes to a running client: the announcement of a new client, notices,
// the message window and documents to open. Owned by the main window, which routes the
// packets here.
class PortalPushes : public QObject
{
    Q_OBJECT

public:
    // owner: the main window, over which the update's messages show. endClient ends the
    // client through its normal close once the update program has started. Throws
    // std::runtime_error when the message window's skin is missing.
    PortalPushes(QWidget *owner, ClientServices services, std::function<void()> endClient);
    ~PortalPushes() override;

    void clientUpdate(const UpdateDigest &digest);
    void notice(QByteArrayView text, QByteArrayView link);
    void showMessageWindow();
    void openDocument(QByteArrayView document);

    // The last part of an update, once update.exe is in place: announce, start, end.
    void FinishUpdate(const QString &updateExe);

    TTMsgForm *messageForm() const { return m_messageForm.get(); }
    // The area notices slide on; the work area of the primary screen, read as each notice
    // appears, unless a test sets one.
    void setNoticeScreen(const QRect &screen) { m_noticeScreen = screen; }

    // How many notices are on the screen at most: a burst shows its newest ones, on top, and
    // the older ones go.
    static constexpr int MaxNotices = 3;
    // Notices that come within this time of the last one shown wait and show together, so a
    // flood costs a few windows, not one each.
    static constexpr int NoticeIntervalMs = 100;

private:
    struct PendingNotice
    {
        QString text;
        QString link;
    };

    void showPendingNotices();
    void showNoticeWindow(const PendingNotice &pending);
    QRect noticeArea() const;

    QWidget *m_owner;
    ClientServices m_services;
    std::function<void()> m_endClient;
    std::unique_ptr<TTMsgForm> m_messageForm;
    SelfUpdate m_selfUpdate;
    // A packaged client tells of a new version once a run, however often the portal announces it.
    bool m_packageUpdateTold = false;
    std::optional<QRect> m_noticeScreen;
    // Oldest first, each list at most MaxNotices long.
    std::deque<PendingNotice> m_pendingNotices;
    QList<QPointer<TPopMsgForm>> m_shownNotices;
    QTimer m_noticeTimer;
    // Made on the first notice that needs it: only Wayland does.
    std::unique_ptr<DesktopNotifications> m_notifications;
};
