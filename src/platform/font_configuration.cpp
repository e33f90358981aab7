// SPDX-License-Identifier: GPL-3.0-or-later
#include "font_configuration.h"

#include <QFontDatabase>
#include <QStringList>

#include <fontconfig/fontconfig.h>

std::jthread FontConfiguration::loadInBackground()
{
    // FcInit loads fontconfig's default configuration. The jthread joins when it is destroyed.
    return std::jthread([] { FcInit(); });
}

std::jthread FontConfiguration::fillFontDatabaseInBackground()
{
    // The call only fills the database; the list it returns is dropped.
    return std::jthread([] { QFontDatabase::families(); });
}
