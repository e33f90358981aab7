// SPDX-License-Identifier: GPL-3.0-or-later
// Icon locations as installers leave them: a program, a library or an .ico file, damaged or
// hostile. The first byte picks the icon (an index, or an id when negative), the rest is the
// file. Whatever the bytes, only whole images of icon size come back, and the image chosen
// for a view has that view's size.

#include "fuzz_support.h"
#include "windows_icon.h"

#include <QBuffer>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    FuzzSupport::ensureApplication();
    const int index = static_cast<int8_t>(data[0]);
    QByteArray bytes = FuzzSupport::bytesOf(data + 1, size - 1);
    QBuffer device(&bytes);
    FUZZ_CHECK(device.open(QIODevice::ReadOnly));

    const std::optional<QList<QImage>> images = WindowsIcon::readIconContainer(device, index);
    if (!images)
        return 0;
    for (const QImage &image : *images) {
        FUZZ_CHECK(!image.isNull());
        FUZZ_CHECK(image.width() <= 1024 && image.height() <= 1024);
    }
    if (!images->isEmpty())
        FUZZ_CHECK(WindowsIcon::iconForSize(*images, 16).size() == QSize(16, 16));
    return 0;
}
