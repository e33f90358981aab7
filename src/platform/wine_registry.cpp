// SPDX-License-Identifier: GPL-3.0-or-later
#include "wine_registry.h"

#include "registry_files.h"
#include "registry_value.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <iterator>
#include <utility>

#include <sys/stat.h>

namespace WineRegistry {

namespace {

const QLatin1String kServerFileHeader("WINE REGISTRY Version 2");
// The C escapes that the server writes for control characters.
constexpr std::pair<char16_t, char16_t> kControlEscapes[] = {{u'a', 7},  {u'b', 8},  {u'e', 27}, {u'f', 12},
                                                             {u'n', 10}, {u'r', 13}, {u't', 9},  {u'v', 11}};

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// The quoted text from `pos` up to an unescaped `end`, with the server's escapes undone: C
// escapes, "\x" with up to four hex digits, up to three octal digits, and any other character
// standing for itself. On return `pos` is just past `end`. Nothing when `end` never comes.
std::optional<QString> unescape(QStringView line, qsizetype &pos, QChar end)
{
    QString text;
    while (pos < line.size()) {
        const QChar c = line[pos++];
        if (c == end)
            return text;
        if (c != u'\\' || pos == line.size()) {
            text.append(c);
            continue;
        }
        const QChar e = line[pos++];
        if (const auto control = std::find_if(std::begin(kControlEscapes), std::end(kControlEscapes),
                                              [e](const auto &escape) { return escape.first == e; });
            control != std::end(kControlEscapes)) {
            text.append(QChar(control->second));
        } else if (e == u'x') {
            int value = 0;
            int digits = 0;
            for (; digits < 4 && pos < line.size() && hexDigit(line[pos]) >= 0; ++digits)
                value = value * 16 + hexDigit(line[pos++]);
            text.append(digits ? QChar(static_cast<char16_t>(value)) : e);
        } else if (e >= u'0' && e <= u'7') {
            int value = e.unicode() - u'0';
            for (int digits = 1; digits < 3 && pos < line.size() && line[pos] >= u'0' && line[pos] <= u'7';
                 ++digits)
                value = value * 8 + (line[pos++].unicode() - u'0');
            text.append(QChar(static_cast<char16_t>(value)));
        } else {
            text.append(e);
        }
    }
    return std::nullopt;
}

bool startsWithPath(const QStringList &path, const QStringList &prefix)
{
    if (path.size() < prefix.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        if (!RegistryFiles::sameName(path[i], prefix[i]))
            return false;
    }
    return true;
}

struct SplitWantedKey
{
    QStringList path;
    bool withSubKeys = true;
};

bool isWanted(const QStringList &path, const QList<SplitWantedKey> &wanted)
{
    return std::any_of(wanted.cbegin(), wanted.cend(), [&path](const SplitWantedKey &key) {
        return (key.withSubKeys || path.size() == key.path.size()) && startsWithPath(path, key.path);
    });
}

// A value line ("name"=data or @=data) as a hive value; nothing for a line that is none.
std::optional<HiveDocument::Value> parseValue(QStringView line)
{
    HiveDocument::Value value;
    qsizetype pos = 1;
    if (line.startsWith(u'"')) {
        std::optional<QString> name = unescape(line, pos, u'"');
        if (!name)
            return std::nullopt;
        value.name = std::move(*name);
    } else if (!line.startsWith(u'@')) {
        return std::nullopt;
    }
    if (pos >= line.size() || line[pos] != u'=')
        return std::nullopt;
    QStringView data = line.mid(pos + 1);

    // Plain strings, and strings of type 1 (REG_SZ) or 2 (REG_EXPAND_SZ) written as str(N):.
    const bool expandable = data.startsWith(u"str(2):");
    if (expandable || data.startsWith(u"str(1):"))
        data = data.mid(7);
    if (data.startsWith(u'"')) {
        qsizetype textPos = 1;
        std::optional<QString> text = unescape(data, textPos, u'"');
        if (!text)
            return std::nullopt;
        value.data = expandable ? RegistryValue::expandableForm(*text) : std::move(*text);
        value.isString = !expandable;
        return value;
    }
    value.data = data.toString();
    value.isString = false;
    return value;
}

} // namespace

std::optional<HiveDocument> parseServerFile(QByteArrayView bytes, QStringView under)
{
    return parseServerFile(bytes, {WantedKey{under.toString(), true}});
}

std::optional<HiveDocument> parseServerFile(QByteArrayView bytes, const QList<WantedKey> &wantedKeys)
{
    if (bytes.size() > MaxFileBytes)
        return std::nullopt;
    QList<SplitWantedKey> wanted;
    for (const WantedKey &key : wantedKeys) {
        std::optional<QStringList> path = HiveDocument::splitPath(key.path);
        if (!path)
            return std::nullopt;
        wanted.append({std::move(*path), key.withSubKeys});
    }
    const QString text = QString::fromUtf8(bytes);

    HiveDocument document;
    // The key whose values follow, when it is wanted.
    constexpr HiveDocument::KeyId NoKey = -1;
    HiveDocument::KeyId key = NoKey;
    bool headerSeen = false;
    const QList<QStringView> lines = QStringView(text).split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QStringView line = lines[i];
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (!headerSeen) {
            if (line != kServerFileHeader)
                return std::nullopt;
            headerSeen = true;
            continue;
        }
        if (line.startsWith(u'[')) {
            key = NoKey;
            qsizetype pos = 1;
            const std::optional<QString> name = unescape(line, pos, u']');
            const std::optional<QStringList> path = name ? HiveDocument::splitPath(*name) : std::nullopt;
            if (path && isWanted(*path, wanted) && document.keyCount() < HiveDocument::MaxKeys)
                key = document.createKey(*path);
            continue;
        }
        if (!(line.startsWith(u'"') || line.startsWith(u'@')))
            continue;
        // Long binary values go on over lines that end in a backslash, in a key that is not
        // wanted too: what such a line swallows is never a key.
        QString joined;
        if (line.endsWith(u'\\')) {
            if (key != NoKey)
                joined = line.chopped(1).toString();
            while (i + 1 < lines.size()) {
                QStringView next = lines[++i].trimmed();
                const bool more = next.endsWith(u'\\');
                if (key != NoKey)
                    joined += more ? next.chopped(1) : next;
                if (!more)
                    break;
            }
            line = joined;
        }
        if (key == NoKey)
            continue;
        if (std::optional<HiveDocument::Value> value = parseValue(line))
            document.setValue(key, std::move(*value));
    }
    return headerSeen ? std::optional<HiveDocument>(std::move(document)) : std::nullopt;
}

std::optional<HiveDocument> parseExport(QByteArrayView bytes)
{
    if (bytes.size() > MaxFileBytes)
        return std::nullopt;
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(QStringDecoder::Utf16, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(bytes);
        if (decoder.hasError())
            return std::nullopt;
        return HiveDocument::parse(text.toUtf8());
    }
    return HiveDocument::parse(bytes);
}

std::optional<FileStamp> stampOf(const QString &path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    constexpr qint64 second = 1000 * 1000 * 1000;
    return FileStamp{static_cast<quint64>(status.st_ino), static_cast<qint64>(status.st_size),
                     static_cast<qint64>(status.st_mtim.tv_sec) * second + status.st_mtim.tv_nsec,
                     static_cast<qint64>(status.st_ctim.tv_sec) * second + status.st_ctim.tv_nsec};
}

std::optional<QByteArray> readBounded(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.read(MaxFileBytes + 1);
    if (bytes.size() > MaxFileBytes || file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

ServerFileReader::ServerFileReader(QList<WantedKey> wanted) : m_wanted(std::move(wanted)) {}

bool ServerFileReader::refresh(const QString &path)
{
    std::optional<FileStamp> stamp = stampOf(path);
    if (m_read && path == m_path && stamp == m_stamp)
        return false;
    m_read = true;
    m_path = path;
    m_stamp = stamp;
    m_document = HiveDocument();
    if (!stamp || stamp->size > MaxFileBytes)
        return true;
    if (const std::optional<QByteArray> bytes = readBounded(path)) {
        if (std::optional<HiveDocument> keys = parseServerFile(*bytes, m_wanted))
            m_document = std::move(*keys);
    }
    return true;
}

} // namespace WineRegistry
