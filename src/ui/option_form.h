// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

// The options dialog. Created hidden at start and
// only shown and hidden afterwards.
class TOptionForm : public QWidget
{
    Q_OBJECT

public:
    explicit TOptionForm(QWidget *parent = nullptr);
};
