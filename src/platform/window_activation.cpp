// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_activation.h"

#include <QGuiApplication>
#include <QWidget>

#include <algorithm>

namespace {

// Where a launcher leaves the token for the program it starts, and where Qt's Wayland
// support looks for one when a window asks to be activated.
constexpr char TokenVariable[] = "XDG_ACTIVATION_TOKEN";

bool onWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

} // namespace

namespace WindowActivation {

bool isPlausibleToken(QByteArrayView token)
{
    return !token.isEmpty() && token.size() <= maxTokenBytes &&
           std::all_of(token.begin(), token.end(), [](char c) { return c > 0x20 && c <= 0x7E; });
}

QByteArray startToken()
{
    const QByteArray token = qgetenv(TokenVariable);
    return isPlausibleToken(token) ? token : QByteArray();
}

void forgetStartToken()
{
    qunsetenv(TokenVariable);
}

void activate(QWidget *window, const QByteArray &token)
{
    if (!window)
        return;
    // Qt takes the token from the environment for this one request; it is spent afterwards.
    const bool withToken = onWayland() && isPlausibleToken(token);
    if (withToken)
        qputenv(TokenVariable, token);
    window->activateWindow();
    if (withToken)
        qunsetenv(TokenVariable);
}

} // namespace WindowActivation
