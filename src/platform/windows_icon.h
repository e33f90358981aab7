// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QList>
#include <QString>

#include <optional>

class QIODevice;

// Icons at a Windows icon location: an executable or library with icon resources, an .ico
// file, or any image Qt reads.
namespace WindowsIcon {

// The images of the icon at an icon location: every size of one icon group of a PE file
// (.exe/.dll, 32- or 64-bit), every image of an .ico file, or the file read as a plain
// image. In a PE file an index N >= 0 picks the N-th icon group in resource order (named
// groups first, then ids ascending) and N < 0 the group whose id is -N, as Windows does; an
// .ico or plain image holds one icon, shown whatever the index. Empty when there is none.
// Reads only regular files, and only the parts it needs.
QList<QImage> loadIconImages(const QString &file, int index);

// The image that best fits a square of `size` pixels (the smallest one at least that big,
// else the largest), scaled smoothly to size x size; a null image for an empty list.
QImage iconForSize(const QList<QImage> &images, int size);

// The PE and ICO part of loadIconImages over any seekable device: the images found, or
// nothing when the device holds neither format.
std::optional<QList<QImage>> readIconContainer(QIODevice &device, int index);

} // namespace WindowsIcon
