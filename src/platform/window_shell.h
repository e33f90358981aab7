// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPoint>
#include <QRegion>

class QWidget;

// Desktop services for the client's borderless, skinned windows.
namespace WindowShell {

// Shapes the window: only the region's pixels belong to it. An empty region removes the shape.
void setWindowRegion(QWidget *window, const QRegion &region);

// Lets the user drag the widget's top-level window while the mouse button is held, as a
// press on a title bar would. The window manager moves it when there is one; otherwise the
// window follows the mouse itself until the button is released. pressGlobalPos is where
// the button went down, in global coordinates.
void startWindowMove(QWidget *widget, const QPoint &pressGlobalPos);
// The same, from the cursor's current position.
void startWindowMove(QWidget *widget);

// Minimises the window to the taskbar. A hidden window is shown first and minimised once it
// is on the screen: window managers map a window that asks to start minimised as a normal one.
void showMinimized(QWidget *widget);

// Draws the user's attention to the window (a flashing taskbar entry) until it is activated.
void alertWindow(QWidget *widget);

} // namespace WindowShell
