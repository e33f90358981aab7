// SPDX-License-Identifier: GPL-3.0-or-later
#include "client_registration.h"

#include "registry_hive.h"

#include <cstdio>

namespace ClientRegistration {

QString runCommand(const QString &executablePath)
{
    return QLatin1Char('"') + executablePath + QLatin1String("\" /background");
}

void registerClient(RegistryHive &hive, const QString &executablePath)
{
    // Games and installers find the client through these values. A hive that cannot take them
    // is said; the client serves its user all the same.
    QString error;
    bool registered = true;
    if (hive.keyExists(RunKey))
        registered = hive.writeString(RunKey, RunValue, runCommand(executablePath), &error);
    registered = hive.writeString(ClientKey, PathValue, executablePath, &error) && registered;
    if (!registered)
        std::fprintf(stderr, "QuorlinHub: cannot register the client: %s\n", qPrintable(error));
}

} // namespace ClientRegistration
