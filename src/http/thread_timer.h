// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

// The time-out timer of the socket base. It runs only while it is enabled, has a non-zero
// interval and a handler; changing any of these restarts or stops it.
class TThreadTimer : public QObject
{
    Q_OBJECT

public:
    explicit TThreadTimer(QObject *parent = nullptr);

    bool Enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    int Interval() const { return interval_; }
    void setInterval(int milliseconds);
    void setOnTimer(std::function<void()> handler);

    bool isActive() const { return timer_.isActive(); }

private:
    void update();

    QTimer timer_;
    bool enabled_ = true;
    int interval_ = 1000;
    std::function<void()> onTimer_;
};
