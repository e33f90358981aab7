// SPDX-License-Identifier: GPL-3.0-or-later
// Game icons out of Windows programs, libraries, .ico files and plain images, and what a
// damaged or hostile file gives instead.
#include "windows_icon.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace {

// The expected looks below pair each image size with one of these colours, so the colour at an
// image's centre tells which image came back.
constexpr QRgb Red = qRgb(255, 0, 0);
constexpr QRgb Green = qRgb(0, 255, 0);
constexpr QRgb Blue = qRgb(0, 0, 255);
constexpr QRgb Yellow = qRgb(255, 255, 0);
constexpr QRgb Magenta = qRgb(255, 0, 255);
constexpr QRgb Orange = qRgb(255, 128, 0);

// An image reduced to its width and its centre colour, compared field by field.
struct Look
{
    int size;
    QRgb colour;

    bool operator==(const Look &) const = default;
};

// gtest calls this to print a Look in failure messages. Alpha is masked off so only the RGB hex
// appears.
void PrintTo(const Look &look, std::ostream *out)
{
    *out << look.size << "px #" << std::hex << (look.colour & 0xffffff) << std::dec;
}

// Every test image is one colour with a see-through top-left pixel: a wrong image, a wrong
// orientation or a lost mask all show here.
std::vector<Look> looksOf(const QList<QImage> &images)
{
    std::vector<Look> looks;
    for (const QImage &image : images) {
        // Each image must be square, with a clear top-left pixel and an opaque bottom-right one.
        // The centre pixel then gives the colour.
        EXPECT_EQ(image.width(), image.height());
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << image.width() << "px";
        EXPECT_EQ(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 255) << image.width() << "px";
        looks.push_back({image.width(), image.pixel(image.width() / 2, image.height() / 2)});
    }
    return looks;
}

// Little-endian fields, a byte at a time: the files are the test's own, read within bounds.
quint32 getBytes(const QByteArray &bytes, qsizetype at, int width)
{
    quint32 value = 0;
    // Reads from the highest address down, shifting each byte in, so the lowest address ends as
    // the least significant byte: bytes 34 12 give 0x1234.
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<uchar>(bytes.at(at + i));
    return value;
}

quint16 get16(const QByteArray &bytes, qsizetype at)
{
    return static_cast<quint16>(getBytes(bytes, at, 2));
}

quint32 get32(const QByteArray &bytes, qsizetype at)
{
    return getBytes(bytes, at, 4);
}

void putBytes(QByteArray &bytes, qsizetype at, quint32 value, int width)
{
    // Writes the least significant byte first, the inverse of getBytes.
    for (int i = 0; i < width; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

void put16(QByteArray &bytes, qsizetype at, quint16 value)
{
    putBytes(bytes, at, value, 2);
}

void put32(QByteArray &bytes, qsizetype at, quint32 value)
{
    putBytes(bytes, at, value, 4);
}

// Where the parts of a PE file are, found the plain way, so that a test can damage them.
struct PeLayout
{
    QByteArray bytes;
    qsizetype pe = 0;
    qsizetype optional = 0;
    qsizetype sections = 0;
    qsizetype resourceDirectoryEntry = 0;
    qsizetype resources = 0;

    explicit PeLayout(QByteArray file) : bytes(std::move(file))
    {
        // Offset 0x3c of the DOS header holds the PE header's file offset. The optional header
        // follows the 4-byte signature and the 20-byte file header.
        pe = get32(bytes, 0x3c);
        optional = pe + 24;
        // The file header's field at +20 gives the optional header's size, and the section table
        // follows right after it.
        sections = optional + get16(bytes, pe + 20);
        // Magic 0x20b marks PE32+, whose data directories start at 112 instead of 96. The resource
        // directory is the entry at index 2 of these 8-byte entries, so it sits 16 bytes in.
        const bool plus = get16(bytes, optional) == 0x20b;
        resourceDirectoryEntry = optional + (plus ? 112 : 96) + 16;
        // The directory entry holds an RVA, which becomes a file offset through the section table.
        resources = fileOffset(get32(bytes, resourceDirectoryEntry));
    }

    qsizetype fileOffset(quint32 rva) const
    {
        // The field at pe+6 is the section count. Each 40-byte section header gives the virtual
        // start at +12, the virtual size at +16 and the file offset at +20. An RVA inside a
        // section maps to that section's file offset plus its distance from the start.
        for (int section = 0; section < get16(bytes, pe + 6); ++section) {
            const qsizetype header = sections + 40 * section;
            const quint32 start = get32(bytes, header + 12);
            if (rva >= start && rva < start + get32(bytes, header + 16))
                return get32(bytes, header + 20) + (rva - start);
        }
        // With no matching section the test fails, and 0 keeps the caller's reads inside the file.
        ADD_FAILURE() << "no section holds RVA " << rva;
        return 0;
    }

    // The file offsets of a resource directory's entries.
    std::vector<qsizetype> entries(qsizetype directory) const
    {
        std::vector<qsizetype> found;
        // A resource directory counts its named entries at +12 and its id entries at +14. Its
        // 8-byte entries follow its 16-byte header.
        const int count = get16(bytes, directory + 12) + get16(bytes, directory + 14);
        for (int entry = 0; entry < count; ++entry)
            found.push_back(directory + 16 + 8 * entry);
        return found;
    }

    // The high bit of an entry's second field marks a subdirectory. The remaining 31 bits are an
    // offset from the resource root.
    qsizetype target(qsizetype entry) const { return resources + (get32(bytes, entry + 4) & 0x7fffffff); }

    // Finds the root entry whose id is type. In these tests 14 is the icon group type and 3 the
    // icon image type.
    qsizetype typeEntry(quint16 type) const
    {
        for (const qsizetype entry : entries(resources)) {
            if (get32(bytes, entry) == type)
                return entry;
        }
        ADD_FAILURE() << "no resources of type " << type;
        return 0;
    }

    // The data entry (RVA, size) of each resource of a type, in its first language.
    std::vector<qsizetype> dataEntries(quint16 type) const
    {
        std::vector<qsizetype> found;
        // Goes from the type directory to each name's language directory. The first language entry
        // points at a data entry that holds the RVA at +0 and the size at +4.
        for (const qsizetype name : entries(target(typeEntry(type))))
            found.push_back(target(entries(target(name)).front()));
        return found;
    }
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(path);
    return file.readAll();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

class WindowsIconFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without the fixture folder in the environment, these tests are skipped rather than
        // failed.
        m_folder = qEnvironmentVariable("QUORLINHUB_ICON_FIXTURES");
        if (m_folder.isEmpty())
            GTEST_SKIP() << "the icon test programs were not built: install gcc-mingw-w64 and python3";
        ASSERT_TRUE(QFile::exists(path("icons32.exe"))) << qPrintable(m_folder);
        ASSERT_TRUE(m_scratch.isValid());
    }

    QString path(const char *name) const { return m_folder + QLatin1Char('/') + QLatin1String(name); }
    QString scratch(const char *name) const { return m_scratch.filePath(QLatin1String(name)); }

private:
    QString m_folder;
    QTemporaryDir m_scratch;
};

const std::vector<Look> FirstIcon = {{16, Red}, {32, Green}, {48, Blue}};
const std::vector<Look> SecondIcon = {{16, Yellow}, {32, Magenta}};

TEST_F(WindowsIconFiles, IconGroupsByIndexAndByIdInProgramsLibrariesAndIcoFiles)
{
    struct Case
    {
        const char *file;
        int index;
        std::vector<Look> expected;
    };
    // Non-negative indices count groups in file order. Negative ones pick a group by id: -5 finds
    // the second group here, while -1 and -6 find none. An index past the last group, the int
    // extremes, a file with no icons, a text file and a missing file all give nothing.
    const Case cases[] = {
        {"icons32.exe", 0, FirstIcon},
        {"icons32.exe", 1, SecondIcon},
        {"icons32.exe", -5, SecondIcon},
        {"icons32.exe", 2, {}},
        {"icons32.exe", -1, {}},
        {"icons64.exe", 0, FirstIcon},
        {"icons64.exe", 1, SecondIcon},
        {"icons64.exe", -5, SecondIcon},
        {"icons64.exe", -6, {}},
        {"icons64.exe", std::numeric_limits<int>::min(), {}},
        {"icons64.exe", std::numeric_limits<int>::max(), {}},
        {"icons64.dll", 0, FirstIcon},
        {"icons64.dll", -5, SecondIcon},
        {"no-icons.exe", 0, {}},
        {"first.ico", 0, FirstIcon},
        {"second.ico", 1, SecondIcon},
        {"icons.rc", 0, {}},
        {"missing.exe", 0, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(looksOf(WindowsIcon::loadIconImages(path(c.file), c.index)), c.expected)
            << c.file << " at " << c.index;
}

TEST_F(WindowsIconFiles, TheTreeAndTheListGetTheSizeThatFitsBest)
{
    const QList<QImage> first = WindowsIcon::loadIconImages(path("icons64.exe"), 0);
    const QList<QImage> second = WindowsIcon::loadIconImages(path("icons64.exe"), 1);
    struct Case
    {
        const QList<QImage> &images;
        int size;
        QRgb colour;
    };
    // The chosen image is the smallest one at least as large as the asked size, or else the
    // largest, scaled to the asked size. So 24 uses the 32 px green image, 40 and 64 use the 48 px
    // blue one, and 8 uses the 16 px yellow one. In the second group, 48 uses its 32 px magenta
    // image.
    const Case cases[] = {
        {first, 16, Red},  {first, 32, Green},  {first, 24, Green},    {first, 40, Blue},
        {first, 64, Blue}, {second, 8, Yellow}, {second, 48, Magenta},
    };
    for (const Case &c : cases) {
        const QImage icon = WindowsIcon::iconForSize(c.images, c.size);
        ASSERT_EQ(icon.size(), QSize(c.size, c.size));
        EXPECT_EQ(icon.pixel(c.size / 2, c.size / 2), c.colour) << c.size;
        // Below 16 the corner comes from scaling the 16 px image down, so only sizes from 16 up
        // need a clear corner.
        if (c.size >= 16) {
            EXPECT_LT(qAlpha(icon.pixel(0, 0)), 128) << c.size;
        }
    }
    EXPECT_TRUE(WindowsIcon::iconForSize({}, 16).isNull());

    // A plain picture keeps its shape, centred on a clear square.
    const QList<QImage> plain = WindowsIcon::loadIconImages(path("plain.bmp"), 0);
    ASSERT_EQ(plain.size(), 1);
    EXPECT_EQ(plain.front().size(), QSize(20, 10));
    // The 20×10 picture scales to 16×8 and sits in rows 4 to 11. So (8, 1) stays clear and (8, 8)
    // is orange.
    const QImage icon = WindowsIcon::iconForSize(plain, 16);
    ASSERT_EQ(icon.size(), QSize(16, 16));
    EXPECT_EQ(qAlpha(icon.pixel(8, 1)), 0);
    EXPECT_EQ(icon.pixel(8, 8), Orange);
}

// Each case damages a good file; the result is no icon, at once.
TEST_F(WindowsIconFiles, DamagedFilesGiveNothingFast)
{
    using Damage = std::function<void(PeLayout &)>;
    // cut truncates the file at an offset computed from the layout. forEachGroup applies a change
    // to every icon group's data entry.
    auto cut = [](auto at) { return [at](PeLayout &pe) { pe.bytes.truncate(at(pe)); }; };
    auto forEachGroup = [](auto change) {
        return [change](PeLayout &pe) {
            for (const qsizetype entry : pe.dataEntries(14))
                change(pe, entry);
        };
    };
    struct Case
    {
        const char *what;
        Damage damage;
    };
    const std::vector<Case> cases = {
        {"cut inside the DOS header", cut([](const PeLayout &) { return 0x30; })},
        {"cut inside the PE header", cut([](const PeLayout &pe) { return pe.pe + 10; })},
        {"cut inside the optional header", cut([](const PeLayout &pe) { return pe.optional + 50; })},
        {"cut inside the section table", cut([](const PeLayout &pe) { return pe.sections + 60; })},
        {"cut inside the resource root", cut([](const PeLayout &pe) { return pe.resources + 20; })},
        {"cut inside the first group directory", cut([](const PeLayout &pe) {
             // The lowest file offset among the group data, plus 8, cuts inside the first group's
             // 6-byte header or its first entry.
             qsizetype first = pe.bytes.size();
             for (const qsizetype entry : pe.dataEntries(14))
                 first = std::min(first, pe.fileOffset(get32(pe.bytes, entry)));
             return first + 8;
         })},
        {"PE header past the end", [](PeLayout &pe) { put32(pe.bytes, 0x3c, 0xfffffff0); }},
        {"PE header at the last bytes", [](PeLayout &pe) { put32(pe.bytes, 0x3c, pe.bytes.size() - 2); }},
        {"no PE signature", [](PeLayout &pe) { pe.bytes[pe.pe + 1] = 'X'; }},
        {"unknown optional header", [](PeLayout &pe) { put16(pe.bytes, pe.optional, 0x30b); }},
        {"too few data directories",
         [](PeLayout &pe) { put32(pe.bytes, pe.resourceDirectoryEntry - 20, 2); }},
        {"optional header as long as can be", [](PeLayout &pe) { put16(pe.bytes, pe.pe + 20, 0xffff); }},
        {"sections beyond count", [](PeLayout &pe) { put16(pe.bytes, pe.pe + 6, 0xffff); }},
        {"no sections", [](PeLayout &pe) { put16(pe.bytes, pe.pe + 6, 0); }},
        {"resources outside every section",
         [](PeLayout &pe) { put32(pe.bytes, pe.resourceDirectoryEntry, 0x7fff0000); }},
        {"sections' data past the end",
         [](PeLayout &pe) {
             // Every section's file offset is moved near the 4 GiB limit, so every RVA maps past
             // the end of the file.
             for (int section = 0; section < get16(pe.bytes, pe.pe + 6); ++section)
                 put32(pe.bytes, pe.sections + 40 * section + 20, 0xfffff000);
         }},
        {"huge counts in the resource root",
         [](PeLayout &pe) {
             // 0xffff named plus 0xffff id entries claim far more entries than the file holds.
             put16(pe.bytes, pe.resources + 12, 0xffff);
             put16(pe.bytes, pe.resources + 14, 0xffff);
         }},
        {"icon groups that are the resource root",
         [](PeLayout &pe) { put32(pe.bytes, pe.typeEntry(14) + 4, 0x80000000); }},
        {"an icon group whose languages are the resource root",
         [](PeLayout &pe) {
             // Each icon group's language directory gets offset 0 with the subdirectory bit set,
             // so following it leads back to the root.
             for (const qsizetype name : pe.entries(pe.target(pe.typeEntry(14))))
                 put32(pe.bytes, name + 4, 0x80000000);
         }},
        {"icon group data past the end",
         forEachGroup([](PeLayout &pe, qsizetype entry) { put32(pe.bytes, entry, 0xfffffff0); })},
        {"icon group of the largest size",
         forEachGroup([](PeLayout &pe, qsizetype entry) { put32(pe.bytes, entry + 4, 0xffffffff); })},
        {"icon group counting every image there could be", forEachGroup([](PeLayout &pe, qsizetype entry) {
             // Offset +4 of an icon group header is its image count, set here to the maximum.
             put16(pe.bytes, pe.fileOffset(get32(pe.bytes, entry)) + 4, 0xffff);
         })},
        {"icon group of cursors", forEachGroup([](PeLayout &pe, qsizetype entry) {
             // Offset +2 of the group header is the resource type, and 2 marks cursors.
             put16(pe.bytes, pe.fileOffset(get32(pe.bytes, entry)) + 2, 2);
         })},
        {"no icon images", [](PeLayout &pe) { put32(pe.bytes, pe.typeEntry(3), 99); }},
        {"icon images past the end",
         [](PeLayout &pe) {
             // Every icon image's RVA is moved past any section.
             for (const qsizetype entry : pe.dataEntries(3))
                 put32(pe.bytes, entry, 0xfffffff0);
         }},
        {"icon images of a size no icon has",
         [](PeLayout &pe) {
             for (const qsizetype entry : pe.dataEntries(3)) {
                 const qsizetype image = pe.fileOffset(get32(pe.bytes, entry));
                 // An image that starts with a 40-byte bitmap header gets a width of 0x7fffffff.
                 // Any other image is treated as PNG. There the top byte of the width sits at
                 // offset 16, after the 8-byte signature and the IHDR length and type.
                 if (get32(pe.bytes, image) == 40) {
                     put32(pe.bytes, image + 4, 0x7fffffff);
                 } else {
                     pe.bytes[image + 16] = '\x7f';
                 }
             }
         }},
    };
    // Each case starts from a fresh copy of the good file. It is checked at three indices, and all
    // three must finish within a second.
    for (const char *program : {"icons32.exe", "icons64.exe"}) {
        for (const Case &c : cases) {
            PeLayout pe(readAll(path(program)));
            c.damage(pe);
            writeAll(scratch("damaged.exe"), pe.bytes);
            QElapsedTimer timer;
            timer.start();
            for (const int index : {0, 1, -5})
                EXPECT_TRUE(WindowsIcon::loadIconImages(scratch("damaged.exe"), index).isEmpty())
                    << program << ": " << c.what << " at " << index;
            EXPECT_LT(timer.elapsed(), 1000) << program << ": " << c.what;
        }
    }

    struct IcoCase
    {
        const char *what;
        std::function<void(QByteArray &)> damage;
    };
    // An .ico file has a 6-byte header with the image count at +4. Then come 16-byte entries with
    // the image size at +8 and its offset at +12. The loops below change the three entries of
    // first.ico.
    const IcoCase icoCases[] = {
        {"cut inside the header", [](QByteArray &ico) { ico.truncate(4); }},
        {"cut inside the entries", [](QByteArray &ico) { ico.truncate(30); }},
        {"every image there could be", [](QByteArray &ico) { put16(ico, 4, 0xffff); }},
        {"no images", [](QByteArray &ico) { put16(ico, 4, 0); }},
        {"images past the end",
         [](QByteArray &ico) {
             for (int entry = 0; entry < 3; ++entry)
                 put32(ico, 6 + 16 * entry + 12, 0xfffffff0);
         }},
        {"images of the largest size",
         [](QByteArray &ico) {
             for (int entry = 0; entry < 3; ++entry)
                 put32(ico, 6 + 16 * entry + 8, 0xffffffff);
         }},
    };
    for (const IcoCase &c : icoCases) {
        QByteArray ico = readAll(path("first.ico"));
        c.damage(ico);
        writeAll(scratch("damaged.ico"), ico);
        EXPECT_TRUE(WindowsIcon::loadIconImages(scratch("damaged.ico"), 0).isEmpty()) << c.what;
    }
}

// Cut anywhere, a file gives some of its images or none, and never a broken one.
TEST_F(WindowsIconFiles, FilesCutAnywhereGiveWholeImagesOnly)
{
    // Each file is cut at every step-th byte, starting from 0. Any image that still comes back
    // must be whole and no larger than 48 px, the largest size in the expected looks.
    for (const auto &[file, step] : {std::pair{"icons32.exe", 29}, {"icons64.dll", 31}, {"first.ico", 5}}) {
        const QByteArray whole = readAll(path(file));
        const QString damaged = scratch("cut");
        for (qsizetype at = 0; at < whole.size(); at += step) {
            writeAll(damaged, whole.left(at));
            for (const QImage &image : WindowsIcon::loadIconImages(damaged, 0)) {
                ASSERT_FALSE(image.isNull()) << file << " cut at " << at;
                ASSERT_LE(image.width(), 48) << file << " cut at " << at;
            }
        }
    }
}

// What is not a regular file is never opened for reading: a FIFO would block, a device
// never ends.
TEST(WindowsIcon, OnlyRegularFilesAreRead)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString fifo = folder.filePath(QStringLiteral("fifo.exe"));
    // The FIFO, the link to /dev/zero, the device itself, a folder, an empty file and an empty
    // path must each give nothing without blocking.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = folder.filePath(QStringLiteral("zero.exe"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), link));
    const QString empty = folder.filePath(QStringLiteral("empty.ico"));
    ASSERT_TRUE(QFile(empty).open(QIODevice::WriteOnly));
    // Hundreds of megabytes that are nearly all a hole: only the headers may be read.
    const QString large = folder.filePath(QStringLiteral("large.exe"));
    {
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write("MZ"), 2);
        // Growing the file by resize leaves a hole behind the two-byte MZ or BM header, so 600 MiB
        // appear with almost nothing written.
        ASSERT_TRUE(file.resize(qint64{600} * 1024 * 1024));
    }
    const QString largeImage = folder.filePath(QStringLiteral("large.bmp"));
    {
        QFile file(largeImage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write("BM"), 2);
        ASSERT_TRUE(file.resize(qint64{600} * 1024 * 1024));
    }

    QElapsedTimer timer;
    timer.start();
    for (const QString &file :
         {fifo, link, QStringLiteral("/dev/zero"), folder.path(), empty, large, largeImage, QString()})
        EXPECT_TRUE(WindowsIcon::loadIconImages(file, 0).isEmpty()) << qPrintable(file);
    // All eight inputs together must finish within two seconds.
    EXPECT_LT(timer.elapsed(), 2000);
}

} // namespace
