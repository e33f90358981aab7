// SPDX-License-Identifier: GPL-3.0-or-later
#include "wine_registry.h"

#include "no_follow_file.h"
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

// Compared byte for byte with the first line once a trailing '\r' is chopped; any other first line
// refuses the whole file.
const QLatin1String kServerFileHeader("WINE REGISTRY Version 2");
// The C escapes that the server writes for control characters.
constexpr std::pair<char16_t, char16_t> kControlEscapes[] = {{u'a', 7},  {u'b', 8},  {u'e', 27}, {u'f', 12},
                                                             {u'n', 10}, {u'r', 13}, {u't', 9},  {u'v', 11}};

// Gives the value of one hex digit in either case, or -1 for any other character; the "\x" loop in
// unescape stops at that -1.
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
        // A backslash that ends the line is kept as a literal backslash.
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
            // At most four hex digits are taken, so "\x41g" gives 'A' then 'g', and a "\x" with no
            // digit after it stays as the letter 'x'.
            for (; digits < 4 && pos < line.size() && hexDigit(line[pos]) >= 0; ++digits)
                value = value * 16 + hexDigit(line[pos++]);
            text.append(digits ? QChar(static_cast<char16_t>(value)) : e);
        } else if (e >= u'0' && e <= u'7') {
            // The first octal digit is e itself and at most two more follow: "\101" gives 'A', and
            // "\1018" gives 'A' then '8'. The largest value is 0777 (511).
            int value = e.unicode() - u'0';
            for (int digits = 1; digits < 3 && pos < line.size() && line[pos] >= u'0' && line[pos] <= u'7';
                 ++digits)
                value = value * 8 + (line[pos++].unicode() - u'0');
            text.append(QChar(static_cast<char16_t>(value)));
        } else {
            text.append(e);
        }
    }
    // Reached when the line ends before `end`, as with an unclosed quote; every caller drops such
    // a line.
    return std::nullopt;
}

// Compares names one by one with RegistryFiles::sameName; an empty prefix matches every path.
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
        // A key with withSubKeys false matches only its own path, because the sizes must be equal;
        // otherwise any path at or below it matches.
        return (key.withSubKeys || path.size() == key.path.size()) && startsWithPath(path, key.path);
    });
}

// A value line ("name"=data or @=data) as a hive value; nothing for a line that is none.
std::optional<HiveDocument::Value> parseValue(QStringView line)
{
    HiveDocument::Value value;
    // pos starts just past the opening quote or '@'. For '@' the name stays empty.
    qsizetype pos = 1;
    if (line.startsWith(u'"')) {
        std::optional<QString> name = unescape(line, pos, u'"');
        if (!name)
            return std::nullopt;
        value.name = std::move(*name);
    } else if (!line.startsWith(u'@')) {
        return std::nullopt;
    }
    // '=' must follow the name directly: a space before it makes the line no value.
    if (pos >= line.size() || line[pos] != u'=')
        return std::nullopt;
    QStringView data = line.mid(pos + 1);

    // Plain strings, and strings of type 1 (REG_SZ) or 2 (REG_EXPAND_SZ) written as str(N):.
    const bool expandable = data.startsWith(u"str(2):");
    // "str(1):" and "str(2):" are both 7 characters long; stripping them leaves the quoted text to
    // be unescaped like a plain string.
    if (expandable || data.startsWith(u"str(1):"))
        data = data.mid(7);
    if (data.startsWith(u'"')) {
        qsizetype textPos = 1;
        std::optional<QString> text = unescape(data, textPos, u'"');
        if (!text)
            return std::nullopt;
        // For example str(2):"%PATH%" becomes RegistryValue::expandableForm of the text with
        // isString false, while "x" and str(1):"x" both give the string x.
        value.data = expandable ? RegistryValue::expandableForm(*text) : std::move(*text);
        value.isString = !expandable;
        return value;
    }
    // Anything not quoted, such as dword:00000001 or hex:..., is kept as it stands, as data that
    // is not a string.
    value.data = data.toString();
    value.isString = false;
    return value;
}

// The wanted keys of a server file fed line by line, so that a large file is never held as
// one text: only the lines of wanted keys are decoded, and only up to the kept bounds.
class ServerFileParser
{
public:
    explicit ServerFileParser(QList<SplitWantedKey> wanted) : m_wanted(std::move(wanted)) {}

    // One line without its '\n'.
    void feed(QByteArrayView line)
    {
        // Once the header was wrong, every later line is ignored and finish gives nothing.
        if (m_refused)
            return;
        if (line.endsWith('\r'))
            line.chop(1);
        // The very first line fed must be the header: not even a blank line may come before it.
        if (!m_headerSeen) {
            m_headerSeen = line == QByteArrayView(kServerFileHeader.data(), kServerFileHeader.size());
            m_refused = !m_headerSeen;
            return;
        }
        if (m_continuing) {
            // Long binary values go on over lines that end in a backslash, in a key that is
            // not wanted too: what such a line swallows is never a key.
            line = line.trimmed();
            const bool more = line.endsWith('\\');
            // The continued parts are joined only for a wanted key. Once the joined text would
            // pass MaxLineBytes, the rest is dropped and the value is never added.
            if (m_key != NoKey && !m_joinedTooLong) {
                const QByteArrayView part = more ? line.chopped(1) : line;
                m_joinedTooLong = m_joined.size() + part.size() > MaxLineBytes;
                if (!m_joinedTooLong)
                    m_joined += part;
            }
            if (!more) {
                m_continuing = false;
                if (m_key != NoKey && !m_joinedTooLong)
                    addValue(QString::fromUtf8(m_joined));
                m_joined.clear();
            }
            return;
        }
        // Every key line resets m_key, so the values after an unwanted or unreadable key, or after
        // MaxKeptKeys keys were kept, are all skipped.
        if (line.startsWith('[')) {
            m_key = NoKey;
            const QString text = QString::fromUtf8(line);
            qsizetype pos = 1;
            const std::optional<QString> name = unescape(text, pos, u']');
            const std::optional<QStringList> path = name ? HiveDocument::splitPath(*name) : std::nullopt;
            if (path && isWanted(*path, m_wanted) && m_document.keyCount() < MaxKeptKeys)
                m_key = m_document.createKey(*path);
            return;
        }
        // Lines of other kinds, such as "#" lines, time stamps and blank lines, are passed over.
        if (!(line.startsWith('"') || line.startsWith('@')))
            return;
        // A value line that ends in a backslash starts a continuation: the backslash is dropped
        // and the following lines are appended, trimmed.
        if (line.endsWith('\\')) {
            m_continuing = true;
            m_joinedTooLong = false;
            m_joined.clear();
            if (m_key != NoKey)
                m_joined = line.chopped(1).toByteArray();
            return;
        }
        if (m_key != NoKey)
            addValue(QString::fromUtf8(line));
    }

    std::optional<HiveDocument> finish()
    {
        // A file that ends inside a continuation still adds the value gathered up to that point.
        if (m_continuing) {
            m_continuing = false;
            if (m_key != NoKey && !m_joinedTooLong)
                addValue(QString::fromUtf8(m_joined));
        }
        if (!m_headerSeen || m_refused)
            return std::nullopt;
        return std::move(m_document);
    }

private:
    static constexpr HiveDocument::KeyId NoKey = -1;

    void addValue(const QString &line)
    {
        std::optional<HiveDocument::Value> value = parseValue(line);
        if (!value)
            return;
        // The cost is the UTF-16 size of name plus data: name "ab" with data "cde" costs 10 bytes.
        // A value that would pass MaxKeptBytes is dropped, but a smaller one later can still fit.
        const qsizetype bytes = (value->name.size() + value->data.size()) * qsizetype(sizeof(QChar));
        if (m_keptBytes + bytes > MaxKeptBytes)
            return;
        m_keptBytes += bytes;
        m_document.setValue(m_key, std::move(*value));
    }

    QList<SplitWantedKey> m_wanted;
    HiveDocument m_document;
    // The key whose values follow, when it is wanted.
    HiveDocument::KeyId m_key = NoKey;
    qsizetype m_keptBytes = 0;
    bool m_headerSeen = false;
    bool m_refused = false;
    bool m_continuing = false;
    bool m_joinedTooLong = false;
    QByteArray m_joined;
};

// Pieces of a file as lines; a line longer than MaxLineBytes is passed over whole.
class LineSplitter
{
public:
    template <typename Consume> void feed(QByteArrayView piece, Consume &&consume)
    {
        while (!piece.isEmpty()) {
            const qsizetype end = piece.indexOf('\n');
            const QByteArrayView part = end < 0 ? piece : piece.first(end);
            if (!m_skipping) {
                // Once the pending text plus this part would pass MaxLineBytes, the line is
                // dropped, and skipping lasts until its '\n'.
                if (m_pending.size() + part.size() > MaxLineBytes) {
                    m_skipping = true;
                    m_pending.clear();
                } else if (end >= 0 && m_pending.isEmpty()) {
                    consume(part);
                } else {
                    m_pending += part;
                    if (end >= 0) {
                        consume(QByteArrayView(m_pending));
                        m_pending.clear();
                    }
                }
            }
            if (end < 0)
                return;
            // A newline ends any skipping, so the next line starts fresh.
            m_skipping = false;
            piece = piece.sliced(end + 1);
        }
    }
    template <typename Consume> void finish(Consume &&consume)
    {
        // The text after the last '\n' is passed on even when it is empty, so a file that ends in
        // '\n' feeds one last empty line, which the parser passes over.
        if (!m_skipping)
            consume(QByteArrayView(m_pending));
        m_pending.clear();
    }

private:
    QByteArray m_pending;
    bool m_skipping = false;
};

// A single wanted path that splitPath rejects makes the whole list fail, and with it the parse.
std::optional<QList<SplitWantedKey>> splitWanted(const QList<WantedKey> &wantedKeys)
{
    QList<SplitWantedKey> wanted;
    for (const WantedKey &key : wantedKeys) {
        std::optional<QStringList> path = HiveDocument::splitPath(key.path);
        if (!path)
            return std::nullopt;
        wanted.append({std::move(*path), key.withSubKeys});
    }
    return wanted;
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
    std::optional<QList<SplitWantedKey>> wanted = splitWanted(wantedKeys);
    if (!wanted)
        return std::nullopt;
    ServerFileParser parser(std::move(*wanted));
    LineSplitter lines;
    const auto feed = [&parser](QByteArrayView line) { parser.feed(line); };
    lines.feed(bytes, feed);
    lines.finish(feed);
    return parser.finish();
}

std::optional<HiveDocument> parseExport(QByteArrayView bytes)
{
    if (bytes.size() > MaxFileBytes)
        return std::nullopt;
    // A UTF-16 byte-order mark in either byte order sends the bytes through the decoder and back
    // out as UTF-8 for HiveDocument::parse; a decoding error rejects the file.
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
    // lstat stamps a symbolic link itself, never its target.
    struct stat status = {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    // Times are kept in nanoseconds: 2 s and 5 ns become 2000000005.
    constexpr qint64 second = 1000 * 1000 * 1000;
    return FileStamp{static_cast<quint64>(status.st_ino), static_cast<qint64>(status.st_size),
                     static_cast<qint64>(status.st_mtim.tv_sec) * second + status.st_mtim.tv_nsec,
                     static_cast<qint64>(status.st_ctim.tv_sec) * second + status.st_ctim.tv_nsec};
}

std::optional<QByteArray> readBounded(const QString &path)
{
    NoFollowFile::Result file = NoFollowFile::read(path, MaxFileBytes);
    if (!file.ok())
        return std::nullopt;
    return std::move(file.bytes);
}

ServerFileReader::ServerFileReader(QList<WantedKey> wanted) : m_wanted(std::move(wanted)) {}

ServerFileReader::Refresh ServerFileReader::refresh(const QString &path, qsizetype maxBytes)
{
    const std::optional<FileStamp> stamp = stampOf(path);
    // Unchanged needs an earlier read of the same path with an equal stamp; a file missing both
    // times compares equal too, so it also counts as Unchanged.
    if (m_read && path == m_path && stamp == m_stamp)
        return Refresh::Unchanged;
    maxBytes = std::min(maxBytes, MaxFileBytes);
    // TooLarge applies only when the caller's bound is below MaxFileBytes. At the full bound a
    // file too large is read as no keys, and that empty document replaces the previous one.
    if (stamp && stamp->size > maxBytes && maxBytes < MaxFileBytes)
        return Refresh::TooLarge;
    HiveDocument document;
    std::optional<QList<SplitWantedKey>> wanted = splitWanted(m_wanted);
    // With no stamp (missing file) or a wanted list that cannot be split, the document stays empty
    // but still replaces the old one.
    if (stamp && wanted) {
        ServerFileParser parser(std::move(*wanted));
        LineSplitter lines;
        const auto feed = [&parser](QByteArrayView line) { parser.feed(line); };
        const NoFollowFile::Result file =
            NoFollowFile::readPieces(path, maxBytes, [&](QByteArrayView piece) { lines.feed(piece, feed); });
        // It grew since it was stamped.
        if (file.outcome == NoFollowFile::Outcome::TooLarge && maxBytes < MaxFileBytes)
            return Refresh::TooLarge;
        // A failed read leaves the document empty; any keys parsed before the failure are thrown
        // away with the parser.
        if (file.ok()) {
            lines.finish(feed);
            if (std::optional<HiveDocument> keys = parser.finish())
                document = std::move(*keys);
        }
    }
    // The reader's state changes only here, so each early TooLarge return leaves the previous
    // document, path and stamp in place.
    m_read = true;
    m_path = path;
    m_stamp = stamp;
    m_document = std::move(document);
    return Refresh::Read;
}

} // namespace WineRegistry
