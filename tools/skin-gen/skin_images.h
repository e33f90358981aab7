// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QString>

// One picture of the skin and where it goes, relative to the app folder.
struct SkinImage
{
    QString path;
    QImage image;
};

// A button of a window, for previews: its strip file and its place.
struct SkinButtonPlace
{
    QString path;
    QPoint at;
};

// The main window: background, the 15 button strips, the corner masks.
QList<SkinImage> mainWindowImages();
QList<SkinButtonPlace> mainWindowButtons();

// The smaller windows: download progress, notice pop-up, message window, options.
QList<SkinImage> smallWindowImages();

// The fixed game images of the tree and the list.
QList<SkinImage> gameImages();
