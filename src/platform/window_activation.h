// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>

class QWidget;

// Bringing a window to the front where the desktop decides which window may take the focus.
// A Wayland compositor lets a window come forward only with an activation token: a one-time
// permission that the program the user acted on (a launcher, a panel) obtained and handed on.
namespace WindowActivation {

// The longest token taken; tokens are short random strings, so a longer one is not one.
inline constexpr qsizetype maxTokenBytes = 256;

// Whether the text can be a token: printable ASCII without spaces, maxTokenBytes at most.
bool isPlausibleToken(QByteArrayView token);

// The token with which the desktop started this process, empty when none was given. Takes it
// out of the environment, so that programs started from here do not inherit a token that is
// spent or stale, and leaves the variable there, empty, for activate. Call it first thing in
// main, before any thread runs: it changes the environment.
QByteArray takeStartToken();

// Asks the desktop to bring the window's top-level window to the front, with the token when
// it is plausible. A compositor that will not raise it may mark it as wanting attention.
void activate(QWidget *window, const QByteArray &token);

} // namespace WindowActivation
