// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

// The message window that shows the portal's message page. Created hidden at start and
// only shown and hidden afterwards.
class TTMsgForm : public QWidget
{
    Q_OBJECT

public:
    explicit TTMsgForm(QWidget *parent = nullptr);
};
