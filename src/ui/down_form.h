// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

// The game download window, shown while an installer downloads. Created hidden at start and
// only shown and hidden afterwards.
class TDownForm : public QWidget
{
    Q_OBJECT

public:
    explicit TDownForm(QWidget *parent = nullptr);
};
