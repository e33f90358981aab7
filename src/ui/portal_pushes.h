// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "client_services.h"
#include "self_update.h"

#include <QByteArrayView>
#include <QObject>
#include <QRect>

#include <functional>
#include <memory>

class QWidget;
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
    // The screen notices slide on; the primary screen unless a test sets another.
    void setNoticeScreen(const QRect &screen) { m_noticeScreen = screen; }

private:
    QWidget *m_owner;
    ClientServices m_services;
    std::function<void()> m_endClient;
    std::unique_ptr<TTMsgForm> m_messageForm;
    SelfUpdate m_selfUpdate;
    QRect m_noticeScreen;
};
