// SPDX-License-Identifier: GPL-3.0-or-later
#include "option_form.h"

TOptionForm::TOptionForm(QWidget *parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {}
