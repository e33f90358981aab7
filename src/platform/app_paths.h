// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The client's own files live beside its executable, in a self-contained app folder.
namespace AppPaths {

// The folder of the running executable.
QString executableDir();
// The full path of the running executable.
QString executablePath();
// A file or folder beside the executable, given with "/" separators ("img/background.bmp").
QString besideExecutable(const QString &relativePath);

} // namespace AppPaths
