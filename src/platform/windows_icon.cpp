// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows_icon.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QtEndian>

#include <algorithm>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace WindowsIcon {

namespace {

// Bounds that no real icon comes near, so that a damaged or hostile file costs little:
// the largest Windows icon is 256 px and a group rarely holds more than a dozen images.
constexpr quint64 MaxImageBytes = 8 * 1024 * 1024;
constexpr quint64 MaxGroupBytes = 32 * 1024 * 1024;
constexpr quint64 MaxGroupDirectoryBytes = 6 + 14 * 256;
constexpr quint32 MaxIconImages = 256;
constexpr quint32 MaxDirectoryEntries = 8192;
constexpr quint32 MaxSections = 96;
constexpr int MaxIconSide = 1024;
constexpr qint64 MaxPlainImageBytes = 32 * 1024 * 1024;
constexpr int MaxPlainImageSide = 4096;

constexpr quint16 ResourceTypeIcon = 3;
constexpr quint16 ResourceTypeGroupIcon = 14;
constexpr quint32 HighBit = 0x80000000u;

// The little-endian number at `at`; 0 where the bytes do not reach that far. Callers check the
// sizes they rely on: this only makes sure that a mistake there never reads past the buffer.
quint32 littleEndian(const QByteArray &bytes, qsizetype at, qsizetype width)
{
    if (at < 0 || width > bytes.size() || at > bytes.size() - width)
        return 0;
    quint32 value = 0;
    for (qsizetype i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<uchar>(bytes.at(at + i));
    return value;
}

quint16 u16(const QByteArray &bytes, qsizetype at)
{
    return static_cast<quint16>(littleEndian(bytes, at, 2));
}

quint32 u32(const QByteArray &bytes, qsizetype at)
{
    return littleEndian(bytes, at, 4);
}

// Reads only whole ranges that lie inside the device: a short read is as good as none.
class BoundedReader
{
public:
    explicit BoundedReader(QIODevice &device) : m_device(device), m_size(std::max<qint64>(device.size(), 0))
    {
    }

    std::optional<QByteArray> read(quint64 offset, quint64 length) const
    {
        if (length > MaxGroupBytes || offset > m_size || length > m_size - offset)
            return std::nullopt;
        if (!m_device.seek(static_cast<qint64>(offset)))
            return std::nullopt;
        QByteArray bytes = m_device.read(static_cast<qint64>(length));
        if (static_cast<quint64>(bytes.size()) != length)
            return std::nullopt;
        return bytes;
    }

private:
    QIODevice &m_device;
    quint64 m_size;
};

// One image of an icon as stored in a resource or an .ico file, decoded only when its
// header promises a sane size.
QImage decodeWith(const QByteArray &bytes, const char *format)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    const QSize size = reader.size();
    if (size.isValid() && (size.isEmpty() || size.width() > MaxIconSide || size.height() > MaxIconSide))
        return {};
    QImage image = reader.read();
    if (image.width() > MaxIconSide || image.height() > MaxIconSide)
        return {};
    return image;
}

// Windows draws a pixel that the AND mask sets as see-through, whatever the colour bits say;
// Qt's reader leaves the mask out of some bitmaps (24-bit ones), so it is laid on here. An
// alpha channel replaces the mask unless it is all zero, as in icons written before alpha.
QImage applyMask(QImage image, const QByteArray &dib)
{
    const quint32 headerSize = u32(dib, 0);
    const quint16 bitCount = u16(dib, 14);
    const quint32 compression = u32(dib, 16);
    const quint32 paletteUsed = u32(dib, 32);
    const quint64 colours = bitCount > 8 ? 0 : paletteUsed ? paletteUsed : quint64{1} << bitCount;
    const quint64 bitFields = compression == 3 && headerSize == 40 ? 12 : 0;
    const auto width = static_cast<quint64>(image.width());
    const auto height = static_cast<quint64>(image.height());
    if (static_cast<qint32>(u32(dib, 4)) != image.width() ||
        static_cast<qint32>(u32(dib, 8)) / 2 != image.height() || colours > 256 || bitCount == 0)
        return image;
    const quint64 colourStride = (width * bitCount + 31) / 32 * 4;
    const quint64 maskStride = (width + 31) / 32 * 4;
    const quint64 maskOffset = headerSize + bitFields + 4 * colours + colourStride * height;
    if (maskOffset > static_cast<quint64>(dib.size()) ||
        maskStride * height > static_cast<quint64>(dib.size()) - maskOffset)
        return image;

    image.convertTo(QImage::Format_ARGB32);
    if (bitCount == 32) {
        for (int y = 0; y < image.height(); ++y) {
            const auto *pixels = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            if (std::any_of(pixels, pixels + width, [](QRgb pixel) { return qAlpha(pixel) != 0; }))
                return image;
        }
    }
    const auto *mask = reinterpret_cast<const uchar *>(dib.constData()) + maskOffset;
    for (quint64 y = 0; y < height; ++y) {
        auto *pixels = reinterpret_cast<QRgb *>(image.scanLine(static_cast<int>(y)));
        const uchar *maskRow = mask + (height - 1 - y) * maskStride;
        for (quint64 x = 0; x < width; ++x) {
            const bool clear = (maskRow[x / 8] & (0x80 >> (x % 8))) != 0;
            pixels[x] = clear ? 0 : pixels[x] | 0xff000000u;
        }
    }
    return image;
}

QImage decodeIconImage(const QByteArray &data)
{
    static const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);
    if (data.startsWith(pngSignature))
        return decodeWith(data, "png");

    // Otherwise a device-independent bitmap whose height counts the AND mask too. Qt reads
    // it inside an .ico of one image, so a header is put in front of it.
    if (data.size() < 40 || u32(data, 0) < 40)
        return {};
    const auto width = static_cast<qint32>(u32(data, 4));
    const auto doubledHeight = static_cast<qint32>(u32(data, 8));
    const quint16 bitCount = u16(data, 14);
    if (width <= 0 || width > MaxIconSide || doubledHeight <= 1 || doubledHeight / 2 > MaxIconSide)
        return {};
    const int height = doubledHeight / 2;
    QByteArray ico;
    ico.reserve(22 + data.size());
    auto put16 = [&ico](quint16 value) {
        const quint16 little = qToLittleEndian(value);
        ico.append(reinterpret_cast<const char *>(&little), 2);
    };
    auto put32 = [&ico](quint32 value) {
        const quint32 little = qToLittleEndian(value);
        ico.append(reinterpret_cast<const char *>(&little), 4);
    };
    put16(0);
    put16(1);
    put16(1);
    ico.append(static_cast<char>(width >= 256 ? 0 : width));
    ico.append(static_cast<char>(height >= 256 ? 0 : height));
    ico.append(static_cast<char>(bitCount < 8 ? 1 << bitCount : 0));
    ico.append('\0');
    put16(1);
    put16(bitCount);
    put32(static_cast<quint32>(data.size()));
    put32(22);
    ico.append(data);
    const QImage image = decodeWith(ico, "ico");
    return image.isNull() ? image : applyMask(image, data);
}

// Decodes what it can: one damaged image does not hide the others of its icon.
QList<QImage> decodeAll(const QList<QByteArray> &stored)
{
    QList<QImage> images;
    for (const QByteArray &data : stored) {
        QImage image = decodeIconImage(data);
        if (!image.isNull())
            images.append(std::move(image));
    }
    return images;
}

QList<QImage> readIcoFile(const BoundedReader &reader, const QByteArray &header)
{
    const quint16 count = u16(header, 4);
    if (count == 0 || count > MaxIconImages)
        return {};
    const std::optional<QByteArray> entries = reader.read(6, 16 * quint64{count});
    if (!entries)
        return {};
    QList<QByteArray> stored;
    quint64 total = 0;
    for (qsizetype entry = 0; entry < count; ++entry) {
        const quint32 size = u32(*entries, entry * 16 + 8);
        total += size;
        if (size > MaxImageBytes || total > MaxGroupBytes)
            return {};
        if (const std::optional<QByteArray> data = reader.read(u32(*entries, entry * 16 + 12), size))
            stored.append(*data);
    }
    return decodeAll(stored);
}

struct Section
{
    quint32 virtualAddress = 0;
    quint32 mappedSize = 0;
    quint32 rawOffset = 0;
};

struct ResourceEntry
{
    quint32 name = 0;
    quint32 target = 0;

    bool named() const { return (name & HighBit) != 0; }
    bool isId(quint16 id) const { return !named() && name == id; }
    bool isDirectory() const { return (target & HighBit) != 0; }
    quint32 offset() const { return target & ~HighBit; }
};

// The icon resources of a PE file, read through its section table by bounded reads. The
// resource tree is walked at its fixed three levels (type, name, language), never by
// following links further, so a directory that points back at itself costs one more read.
class PeResources
{
public:
    explicit PeResources(const BoundedReader &reader) : m_reader(reader) {}

    bool open()
    {
        const std::optional<QByteArray> dos = m_reader.read(0, 64);
        if (!dos)
            return false;
        const quint32 peOffset = u32(*dos, 0x3c);
        const std::optional<QByteArray> coff = m_reader.read(peOffset, 24);
        if (!coff || !coff->startsWith(QByteArrayView("PE\0\0", 4)))
            return false;
        const quint16 sectionCount = u16(*coff, 6);
        const quint16 optionalSize = u16(*coff, 20);
        if (sectionCount > MaxSections)
            return false;
        const quint64 optionalOffset = quint64{peOffset} + 24;
        const std::optional<QByteArray> optional = m_reader.read(optionalOffset, optionalSize);
        if (!optional || optionalSize < 2)
            return false;
        // PE32 and PE32+ differ here only in where the data directories begin.
        qsizetype directories = 0;
        switch (u16(*optional, 0)) {
        case 0x10b:
            directories = 96;
            break;
        case 0x20b:
            directories = 112;
            break;
        default:
            return false;
        }
        const qsizetype resourceDirectory = directories + 2 * 8;
        if (optional->size() < resourceDirectory + 8 || u32(*optional, directories - 4) <= 2)
            return false;
        m_resourceRva = u32(*optional, resourceDirectory);
        if (m_resourceRva == 0)
            return false;

        const std::optional<QByteArray> table =
            m_reader.read(optionalOffset + optionalSize, 40 * quint64{sectionCount});
        if (!table)
            return false;
        for (qsizetype at = 0; at < table->size(); at += 40) {
            const quint32 virtualSize = u32(*table, at + 8);
            const quint32 rawSize = u32(*table, at + 16);
            // Past its raw data a section is zeros in memory, never more of the file.
            m_sections.append({u32(*table, at + 12), virtualSize ? std::min(virtualSize, rawSize) : rawSize,
                               u32(*table, at + 20)});
        }
        return true;
    }

    QList<QImage> group(int index)
    {
        const std::optional<QList<ResourceEntry>> groups = typeDirectory(ResourceTypeGroupIcon);
        if (!groups)
            return {};
        std::optional<ResourceEntry> chosen;
        if (index >= 0) {
            if (index < groups->size())
                chosen = groups->at(index);
        } else {
            const qint64 id = -qint64{index};
            for (const ResourceEntry &entry : *groups) {
                if (id <= std::numeric_limits<quint16>::max() && entry.isId(static_cast<quint16>(id))) {
                    chosen = entry;
                    break;
                }
            }
        }
        if (!chosen)
            return {};
        const std::optional<QByteArray> directory = firstLanguageData(*chosen, MaxGroupDirectoryBytes);
        if (!directory || directory->size() < 6 || u16(*directory, 0) != 0 || u16(*directory, 2) != 1)
            return {};
        const quint16 count = u16(*directory, 4);
        if (count == 0 || count > MaxIconImages || directory->size() < 6 + 14 * qsizetype{count})
            return {};

        const std::optional<QList<ResourceEntry>> icons = typeDirectory(ResourceTypeIcon);
        if (!icons)
            return {};
        QList<QByteArray> stored;
        quint64 total = 0;
        for (qsizetype entry = 0; entry < count; ++entry) {
            const quint16 id = u16(*directory, 6 + entry * 14 + 12);
            const auto icon = std::find_if(icons->cbegin(), icons->cend(),
                                           [id](const ResourceEntry &e) { return e.isId(id); });
            if (icon == icons->cend())
                continue;
            const std::optional<QByteArray> data = firstLanguageData(*icon, MaxImageBytes);
            if (!data)
                continue;
            total += static_cast<quint64>(data->size());
            if (total > MaxGroupBytes)
                break;
            stored.append(*data);
        }
        return decodeAll(stored);
    }

private:
    std::optional<QByteArray> readMapped(quint64 rva, quint64 length) const
    {
        for (const Section &section : m_sections) {
            if (rva < section.virtualAddress)
                continue;
            const quint64 into = rva - section.virtualAddress;
            if (into < section.mappedSize && length <= section.mappedSize - into)
                return m_reader.read(section.rawOffset + into, length);
        }
        return std::nullopt;
    }

    std::optional<QByteArray> readResource(quint64 offset, quint64 length) const
    {
        return readMapped(m_resourceRva + offset, length);
    }

    // Named entries come first, then ids ascending: the order Windows counts icons in.
    std::optional<QList<ResourceEntry>> directory(quint32 offset) const
    {
        const std::optional<QByteArray> header = readResource(offset, 16);
        if (!header)
            return std::nullopt;
        const quint32 count = quint32{u16(*header, 12)} + u16(*header, 14);
        if (count > MaxDirectoryEntries)
            return std::nullopt;
        const std::optional<QByteArray> table = readResource(quint64{offset} + 16, 8 * quint64{count});
        if (!table)
            return std::nullopt;
        QList<ResourceEntry> entries;
        entries.reserve(count);
        for (qsizetype at = 0; at < table->size(); at += 8)
            entries.append({u32(*table, at), u32(*table, at + 4)});
        return entries;
    }

    std::optional<QList<ResourceEntry>> typeDirectory(quint16 type) const
    {
        const std::optional<QList<ResourceEntry>> root = directory(0);
        if (!root)
            return std::nullopt;
        for (const ResourceEntry &entry : *root) {
            if (entry.isId(type))
                return entry.isDirectory() ? directory(entry.offset()) : std::nullopt;
        }
        return std::nullopt;
    }

    // A resource in more than one language shows its first.
    std::optional<QByteArray> firstLanguageData(const ResourceEntry &name, quint64 maxSize) const
    {
        if (!name.isDirectory())
            return std::nullopt;
        const std::optional<QList<ResourceEntry>> languages = directory(name.offset());
        if (!languages || languages->isEmpty() || languages->first().isDirectory())
            return std::nullopt;
        const std::optional<QByteArray> dataEntry = readResource(languages->first().offset(), 16);
        if (!dataEntry)
            return std::nullopt;
        const quint32 size = u32(*dataEntry, 4);
        if (size > maxSize)
            return std::nullopt;
        return readMapped(u32(*dataEntry, 0), size);
    }

    const BoundedReader &m_reader;
    quint32 m_resourceRva = 0;
    QList<Section> m_sections;
};

QList<QImage> readPlainImage(QIODevice &device)
{
    if (device.size() > MaxPlainImageBytes || !device.seek(0))
        return {};
    QImageReader reader(&device);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > MaxPlainImageSide || size.height() > MaxPlainImageSide))
        return {};
    const QImage image = reader.read();
    if (image.isNull() || image.width() > MaxPlainImageSide || image.height() > MaxPlainImageSide)
        return {};
    return {image};
}

} // namespace

std::optional<QList<QImage>> readIconContainer(QIODevice &device, int index)
{
    if (!device.isOpen() || device.isSequential())
        return std::nullopt;
    const BoundedReader reader(device);
    const std::optional<QByteArray> magic = reader.read(0, 6);
    if (!magic)
        return std::nullopt;
    if (magic->startsWith("MZ")) {
        PeResources resources(reader);
        return resources.open() ? resources.group(index) : QList<QImage>();
    }
    if (u16(*magic, 0) == 0 && u16(*magic, 2) == 1)
        return readIcoFile(reader, *magic);
    return std::nullopt;
}

QList<QImage> loadIconImages(const QString &file, int index)
{
    if (file.isEmpty())
        return {};
    // Opened without blocking and checked on the open handle: a FIFO, a device or a link to
    // one is refused before anything is read, and cannot be swapped in after the check.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    struct stat status
    {
    };
    QFile device;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        !device.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    if (std::optional<QList<QImage>> images = readIconContainer(device, index))
        return *images;
    return readPlainImage(device);
}

QImage iconForSize(const QList<QImage> &images, int size)
{
    if (size <= 0)
        return {};
    auto area = [](const QImage &image) { return qint64{image.width()} * image.height(); };
    auto covers = [size](const QImage &image) { return image.width() >= size && image.height() >= size; };
    const QImage *best = nullptr;
    for (const QImage &image : images) {
        if (image.isNull())
            continue;
        if (!best || (covers(image) && !covers(*best)) ||
            (covers(image) == covers(*best) &&
             (covers(image) ? area(image) < area(*best) : area(image) > area(*best))))
            best = &image;
    }
    if (!best)
        return {};
    if (best->width() == size && best->height() == size)
        return *best;
    const QImage scaled = best->scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (scaled.width() == size && scaled.height() == size)
        return scaled;
    // A picture that is not square keeps its shape, centred on a clear square.
    QImage square(size, size, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    QPainter painter(&square);
    painter.drawImage((size - scaled.width()) / 2, (size - scaled.height()) / 2, scaled);
    painter.end();
    return square;
}

} // namespace WindowsIcon
