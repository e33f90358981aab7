// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPoint>
#include <QRect>
#include <QRegion>

class QPainter;
class QScreen;
class QWidget;

// Desktop services for the client's borderless, skinned windows.
namespace WindowShell {

// Shapes the window: only the region's pixels belong to it. A compositor (XWayland, Wayland)
// honours a shape only for the mouse, not for what it draws, so the window also becomes
// translucent and paints through beginRegionPaint. Call it before the window is first shown.
// An empty region removes the shape.
void setWindowRegion(QWidget *window, const QRegion &region);

// Starts a paint of a shaped window: clears what lies outside its region to full transparency
// and clips the painter to the region. Does nothing for a window without a region.
void beginRegionPaint(QPainter &painter, const QWidget *window);

// Whether something other than the window places top-level windows as they appear: a window
// manager on X11, the compositor on Wayland. Asked when a window appears, since a window
// manager may start after the client.
bool windowsArePlaced();

// Whether a window can put itself at a position of its choice: not on Wayland, where only the
// compositor places windows.
bool windowsPlaceThemselves();

// Centres the window on the work area of its screen (the screen less the desktop's panels), as
// it is now. Where windows are placed by the desktop, they stay where it puts them: a window
// that placed itself would be where the window manager did not expect it, and the first click
// would land beside what the user saw.
void placeCentred(QWidget *window);

// The screen less the desktop's panels, as it is now. Sway tells X11 programs no work area, so
// there the workspace's area comes from sway itself; elsewhere it is what Qt has.
QRect workArea(const QScreen *screen);

// Lets the user drag the widget's top-level window while the mouse button is held, as a
// press on a title bar would. The window manager moves it when there is one; otherwise the
// window follows the mouse itself until the button is released. pressGlobalPos is where
// the button went down, in global coordinates.
void startWindowMove(QWidget *widget, const QPoint &pressGlobalPos);
// The same, from the cursor's current position.
void startWindowMove(QWidget *widget);

// Whether the desktop keeps minimised windows in a taskbar at all: not without a window
// manager, nor on a compositor without a minimised state (sway).
bool canMinimise();

// Minimises the window to the taskbar. A hidden window is shown first and minimised once it
// is on the screen: window managers map a window that asks to start minimised as a normal one.
void showMinimized(QWidget *widget);

// Draws the user's attention to the window (a flashing taskbar entry) until it is activated.
void alertWindow(QWidget *widget);

} // namespace WindowShell
