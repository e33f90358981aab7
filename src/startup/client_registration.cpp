// SPDX-License-Identifier: GPL-3.0-or-later
#include "client_registration.h"

#include "registry_hive.h"

namespace ClientRegistration {

QString runCommand(const QString &executablePath)
{
    return QLatin1Char('"') + executablePath + QLatin1String("\" /background");
}

void registerClient(RegistryHive &hive, const QString &executablePath)
{
    if (hive.keyExists(RunKey))
        hive.writeString(RunKey, RunValue, runCommand(executablePath));
    hive.writeString(ClientKey, PathValue, executablePath);
}

} // namespace ClientRegistration
