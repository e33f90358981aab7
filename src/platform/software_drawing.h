// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

// The client draws its windows and its web pages in software. On X11, Qt would all the same
// load the OpenGL driver when the web engine starts and asks what the display offers: with
// Mesa's software driver that is some 30 MiB of the process that draw nothing. A choice the
// user made in the variable stays.
namespace SoftwareDrawing {

inline constexpr char GlIntegrationVariable[] = "QT_XCB_GL_INTEGRATION";

// Before the application object, while no other thread can read the environment.
// Returns whether the client made the choice.
bool chooseBeforeApplication();

// Once the application object exists: Qt settles its X11 GL support here, the first time it
// is asked, and the variable is emptied, so that the programs the client starts inherit no
// choice.
void settleAfterApplication(bool chosen);

} // namespace SoftwareDrawing
