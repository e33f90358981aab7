// SPDX-License-Identifier: GPL-3.0-or-later
#include "software_drawing.h"

#include <QOpenGLContext>

namespace SoftwareDrawing {

bool chooseBeforeApplication()
{
    if (!qEnvironmentVariableIsEmpty(GlIntegrationVariable))
        return false;
    qputenv(GlIntegrationVariable, QByteArrayLiteral("none"));
    return true;
}

void settleAfterApplication(bool chosen)
{
    if (!chosen)
        return;
    // Asking whether GL works from any thread makes the X11 platform pick its GL support now.
    Q_UNUSED(QOpenGLContext::supportsThreadedOpenGL());
    // Emptied in place, never removed: other threads run by now, and a change of value is
    // all they can safely see. An empty value is Qt's default for the programs started later.
    qputenv(GlIntegrationVariable, QByteArray());
}

} // namespace SoftwareDrawing
