// SPDX-License-Identifier: GPL-3.0-or-later
#include "down_form.h"

TDownForm::TDownForm(QWidget *parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {}
