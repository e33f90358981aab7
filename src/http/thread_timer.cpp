// SPDX-License-Identifier: GPL-3.0-or-later
#include "thread_timer.h"

TThreadTimer::TThreadTimer(QObject *parent) : QObject(parent)
{
    // QTimer repeats, so the handler runs once per interval until update stops the timer.
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (onTimer_)
            onTimer_();
    });
}

void TThreadTimer::setEnabled(bool enabled)
{
    enabled_ = enabled;
    update();
}

void TThreadTimer::setInterval(int milliseconds)
{
    interval_ = milliseconds;
    update();
}

void TThreadTimer::setOnTimer(std::function<void()> handler)
{
    onTimer_ = std::move(handler);
    update();
}

void TThreadTimer::update()
{
    // Stopping first makes every setter restart the count: setInterval(500) on a running timer
    // then waits a full 500 ms again.
    timer_.stop();
    if (enabled_ && interval_ > 0 && onTimer_)
        timer_.start(interval_);
}
