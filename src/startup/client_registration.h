// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class RegistryHive;

// Written on every start, before anything else: the client starts silently with the
// desktop session, and installers find the client through "qhpath".
namespace ClientRegistration {

inline const QString RunKey = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
inline const QString RunValue = QStringLiteral("DidOvezor");
inline const QString ClientKey = QStringLiteral("Software\\VivUv");
inline const QString PathValue = QStringLiteral("qhpath");

// The start-with-the-session command: the quoted path, then " /background".
QString runCommand(const QString &executablePath);

// Failures are skipped silently: start-up goes on without them.
void registerClient(RegistryHive &hive, const QString &executablePath);

} // namespace ClientRegistration
