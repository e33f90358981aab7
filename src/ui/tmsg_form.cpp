// SPDX-License-Identifier: GPL-3.0-or-later
#include "tmsg_form.h"

TTMsgForm::TTMsgForm(QWidget *parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {}
