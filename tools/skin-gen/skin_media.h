// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A non-image file of the skin: its place relative to the app folder and its bytes.
struct SkinFile
{
    QString path;
    QByteArray bytes;
};

// The local pages shown until the portal's own pages have loaded.
QList<SkinFile> localPages();

// The button and notice sounds, synthesised.
QList<SkinFile> skinSounds();
