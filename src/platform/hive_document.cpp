// SPDX-License-Identifier: GPL-3.0-or-later
#include "hive_document.h"

#include "registry_files.h"

#include <QStringDecoder>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

using RegistryFiles::hasControlCharacter;
using RegistryFiles::setError;

namespace {

// After trimming, the first non-blank line must equal this exactly, and serialize always writes it
// first.
const QLatin1String kHeader("Windows Registry Editor Version 5.00");
// This is the only root a key line may name. It is compared without regard to case on reading and
// written as is before every path.
const QLatin1String kRootName("HKEY_CURRENT_USER");
const QLatin1String kHexStringPrefix("hex(1):");

// Every key and value index uses this folded form, so "Software" and "SOFTWARE" find the same
// entry while the stored name keeps the case first seen.
QString folded(const QString &name)
{
    return name.toCaseFolded();
}

// The lines of the text without their line ends, numbered from 1.
class LineReader
{
public:
    // The reader only views the text, so the text must outlive it.
    explicit LineReader(QStringView text) : m_text(text) {}

    // A final newline yields one more, empty line, because the reader stops only once m_pos passes
    // the size. For "a\n" it returns "a" and then "". An empty text yields a single empty line.
    bool next(QStringView &line)
    {
        if (m_pos > m_text.size())
            return false;
        qsizetype end = m_text.indexOf(QLatin1Char('\n'), m_pos);
        if (end < 0)
            end = m_text.size();
        line = m_text.sliced(m_pos, end - m_pos);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        m_pos = end + 1;
        // number() is the line last returned, including continuation lines that parseData reads,
        // and parse puts it in its error messages.
        ++m_number;
        return true;
    }

    qsizetype number() const { return m_number; }

private:
    QStringView m_text;
    qsizetype m_pos = 0;
    qsizetype m_number = 0;
};

// Reads a quoted string that starts at pos and leaves pos just past the closing quote. It returns
// nullopt when pos is not at a quote or the line ends first. For example, at "a\"b"= it returns
// a"b with pos on the =.
std::optional<QString> parseQuoted(QStringView line, qsizetype &pos)
{
    if (pos >= line.size() || line[pos] != QLatin1Char('"'))
        return std::nullopt;
    QString out;
    ++pos;
    while (pos < line.size()) {
        // Each run of ordinary characters is appended in one piece.
        qsizetype plain = pos;
        while (plain < line.size() && line[plain] != QLatin1Char('"') && line[plain] != QLatin1Char('\\'))
            ++plain;
        out += line.sliced(pos, plain - pos);
        pos = plain;
        if (pos == line.size())
            break;
        if (line[pos] == QLatin1Char('"')) {
            ++pos;
            return out;
        }
        // Only \\ and \" are escapes; any other backslash stands for itself.
        const bool escape = pos + 1 < line.size() &&
                            (line[pos + 1] == QLatin1Char('\\') || line[pos + 1] == QLatin1Char('"'));
        // A backslash before any other character, or at the very end of the line, is kept as it
        // is. A trailing one then leaves the string unterminated.
        if (escape)
            ++pos;
        out += line[pos];
        ++pos;
    }
    return std::nullopt;
}

// This is the inverse of parseQuoted: a backslash goes before each backslash and quote, and the
// runs between them are copied whole, so a"b becomes "a\"b". No other character is escaped.
void appendQuoted(QString &out, const QString &text)
{
    out += QLatin1Char('"');
    qsizetype plain = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\\') || text[i] == QLatin1Char('"')) {
            out += QStringView(text).sliced(plain, i - plain);
            out += QLatin1Char('\\');
            plain = i;
        }
    }
    out += QStringView(text).sliced(plain);
    out += QLatin1Char('"');
}

// The range check rejects non-ASCII characters and keeps std::isxdigit within the values it
// accepts.
bool isHexDigit(QChar c)
{
    return c.unicode() < 128 && std::isxdigit(c.unicode());
}

// "hex(1):" is how the export format carries a string that cannot stand in quotes: its
// UTF-16LE bytes, two hexadecimal digits each, separated by commas, with the terminating zero.
// Anything else of that type is not a string we can read and stays as it was written.
std::optional<QString> decodeHexString(const QString &raw)
{
    // The prefix matches in any case. An empty list after it decodes to the empty string.
    if (!raw.startsWith(kHexStringPrefix, Qt::CaseInsensitive))
        return std::nullopt;
    QByteArray digits;
    digits.reserve((raw.size() - kHexStringPrefix.size()) / 3 * 2 + 2);
    qsizetype pos = kHexStringPrefix.size();
    auto skipSpaces = [&] {
        while (pos < raw.size() && raw[pos].isSpace())
            ++pos;
    };
    // Blanks may stand around each comma, and from the second byte on a comma must come first. For
    // example, hex(1):41,00,00,00 collects the digits 41000000.
    skipSpaces();
    while (pos < raw.size()) {
        if (!digits.isEmpty()) {
            if (raw[pos] != QLatin1Char(','))
                return std::nullopt;
            ++pos;
            skipSpaces();
        }
        // Each byte must be exactly two hex digits; a lone digit or a third one leaves the whole
        // value raw.
        if (pos + 1 >= raw.size() || !isHexDigit(raw[pos]) || !isHexDigit(raw[pos + 1]))
            return std::nullopt;
        digits.append(static_cast<char>(raw[pos].unicode()));
        digits.append(static_cast<char>(raw[pos + 1].unicode()));
        pos += 2;
        skipSpaces();
    }
    const QByteArray bytes = QByteArray::fromHex(digits);
    // An odd number of bytes cannot be UTF-16 code units.
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    QString text(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The low byte comes first, so the bytes 41 00 give U+0041.
        text[i] = QChar(static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                              static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    // At most one terminating zero is dropped, and a value without one is accepted too. In the
    // example above, the text "A\0" becomes "A".
    if (text.endsWith(QChar(0)))
        text.chop(1);
    return text;
}

// Writes the form that decodeHexString reads, always with a terminating zero, so the two
// round-trip. Each code unit takes about six characters: two bytes of two digits and a comma each.
void appendHexString(QString &out, const QString &text)
{
    static const char digits[] = "0123456789abcdef";
    out += kHexStringPrefix;
    out.reserve(out.size() + (text.size() + 1) * 6);
    auto byte = [&](unsigned value, bool first) {
        if (!first)
            out += QLatin1Char(',');
        out += QLatin1Char(digits[value >> 4]);
        out += QLatin1Char(digits[value & 15]);
    };
    bool first = true;
    const QString terminated = text + QChar(0);
    for (const QChar c : terminated) {
        // The low byte comes before the high byte, matching decodeHexString.
        byte(c.unicode() & 0xff, first);
        byte(c.unicode() >> 8, false);
        first = false;
    }
}

// The data of a value line from the "=" on. A line that ends in a backslash continues on the
// next one; at the end of the file it continues with nothing. The result never ends in a
// backslash or a blank, so it is written back on one line and reads back the same.
std::optional<HiveDocument::Value> parseData(QStringView rest, LineReader &lines, QString *problem)
{
    // Quoted data must fill the rest of the line and never continues onto the next one.
    if (rest.startsWith(QLatin1Char('"'))) {
        qsizetype pos = 0;
        std::optional<QString> data = parseQuoted(rest, pos);
        if (!data || !rest.sliced(pos).trimmed().isEmpty()) {
            *problem = QStringLiteral("unterminated or malformed string data");
            return std::nullopt;
        }
        return HiveDocument::Value{{}, *data, true};
    }
    // Other data, such as dword: or hex: forms, is kept as trimmed raw text.
    QString raw = rest.trimmed().toString();
    // Each trailing backslash is dropped and the next line, trimmed, is appended. For example,
    // "hex:01,\" followed by "  02" gives "hex:01,02".
    while (raw.endsWith(QLatin1Char('\\'))) {
        raw.chop(1);
        QStringView next;
        if (lines.next(next))
            raw += next.trimmed();
        // Blanks are chopped after each join, so a continuation line holding only spaces and a
        // backslash makes the loop run again.
        while (!raw.isEmpty() && raw.back().isSpace())
            raw.chop(1);
    }
    if (raw.isEmpty()) {
        *problem = QStringLiteral("missing value data");
        return std::nullopt;
    }
    // Written back on one line it would read as an unterminated string.
    if (raw.startsWith(QLatin1Char('"'))) {
        *problem = QStringLiteral("malformed value data");
        return std::nullopt;
    }
    // A hex(1) string becomes an ordinary string value, so serialize writes it in quotes unless it
    // holds a control character.
    if (std::optional<QString> text = decodeHexString(raw))
        return HiveDocument::Value{{}, *text, true};
    // Anything else stays raw and is written back verbatim.
    return HiveDocument::Value{{}, raw, false};
}

std::optional<HiveDocument::Value> parseValueLine(QStringView line, LineReader &lines, QString *problem)
{
    qsizetype pos = 0;
    QString name;
    // @ and a quoted "" both leave the name empty, and serialize writes an empty name as @.
    if (line.startsWith(QLatin1Char('@'))) {
        pos = 1;
    } else {
        std::optional<QString> quoted = parseQuoted(line, pos);
        if (!quoted) {
            *problem = QStringLiteral("expected a quoted value name or @");
            return std::nullopt;
        }
        name = *quoted;
    }
    while (pos < line.size() && line[pos].isSpace())
        ++pos;
    if (pos >= line.size() || line[pos] != QLatin1Char('=')) {
        *problem = QStringLiteral("expected = after the value name");
        return std::nullopt;
    }
    // The line reader is passed on so that data ending in a backslash can take in the lines that
    // follow.
    std::optional<HiveDocument::Value> value = parseData(line.sliced(pos + 1).trimmed(), lines, problem);
    if (value)
        value->name = name;
    return value;
}

// The path below HKEY_CURRENT_USER that a key line names, as written.
std::optional<QStringView> parseKeyLine(QStringView line, QString *problem)
{
    if (!line.endsWith(QLatin1Char(']')) || line.size() < 2) {
        *problem = QStringLiteral("unterminated key name");
        return std::nullopt;
    }
    const QStringView name = line.sliced(1, line.size() - 2);
    // In the export format a leading - deletes a key; the hive refuses such lines.
    if (name.startsWith(QLatin1Char('-'))) {
        *problem = QStringLiteral("key deletions are not allowed in the hive");
        return std::nullopt;
    }
    const qsizetype slash = name.indexOf(QLatin1Char('\\'));
    // The root is compared without regard to case, so [hkey_current_user\Software] is accepted.
    // The result leaves out the root and its backslash.
    const QStringView root = slash < 0 ? name : name.first(slash);
    if (root.compare(kRootName, Qt::CaseInsensitive) != 0) {
        *problem = QStringLiteral("the key \"%1\" is not under %2").arg(name.left(300), kRootName);
        return std::nullopt;
    }
    // The root alone gives an empty path, which splitPath turns into no parts and parse maps to
    // the root key.
    return slash < 0 ? QStringView(u"") : name.sliced(slash + 1);
}

} // namespace

HiveDocument::HiveDocument()
{
    // The first slot is the unnamed root key, and every created key takes the next index.
    m_keys.append(Key{});
}

// Leading and trailing backslashes are ignored, so "\a\b\" gives [a, b] and an empty key gives no
// parts.
std::optional<QStringList> HiveDocument::splitPath(QStringView key, QString *error)
{
    while (key.startsWith(QLatin1Char('\\')))
        key = key.sliced(1);
    while (key.endsWith(QLatin1Char('\\')))
        key.chop(1);
    QStringList parts;
    if (key.isEmpty())
        return parts;
    // The depth is checked by counting separators before any part is built, so a very long path is
    // refused cheaply.
    if (key.count(QLatin1Char('\\')) >= MaxDepth) {
        setError(error, QStringLiteral("The key name has more than %1 levels.").arg(MaxDepth));
        return std::nullopt;
    }
    for (const QStringView part : key.tokenize(QLatin1Char('\\'))) {
        // A doubled backslash inside the name makes an empty part.
        if (part.isEmpty()) {
            setError(error, QStringLiteral("The key name contains an empty component."));
            return std::nullopt;
        }
        parts.append(part.toString());
        if (hasControlCharacter(parts.last())) {
            setError(error, QStringLiteral("The key name contains control or invalid characters."));
            return std::nullopt;
        }
    }
    return parts;
}

std::optional<HiveDocument> HiveDocument::parse(QByteArrayView bytes, QString *error)
{
    // Any invalid UTF-8 rejects the whole file.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        setError(error, QStringLiteral("the file is not UTF-8 text"));
        return std::nullopt;
    }
    QStringView rest(text);
    // A leading byte order mark is skipped.
    if (rest.startsWith(QChar(0xfeff)))
        rest = rest.sliced(1);

    HiveDocument document;
    LineReader lines(rest);
    auto fail = [&](const QString &problem) {
        // The number is that of the line last read, which after continuation lines is the last of
        // them.
        setError(error, QStringLiteral("line %1: %2").arg(lines.number()).arg(problem));
        return std::nullopt;
    };
    bool headerSeen = false;
    std::optional<KeyId> current;
    QStringView lastParent;
    KeyId lastParentId = Root;
    QStringView raw;
    while (lines.next(raw)) {
        const QStringView line = raw.trimmed();
        // Blank lines are skipped everywhere, but ; comments only after the header. Before it, a
        // comment fails the header check.
        if (line.isEmpty() || (headerSeen && line.startsWith(QLatin1Char(';'))))
            continue;
        if (!headerSeen) {
            if (line != kHeader)
                return fail(QStringLiteral("missing the line \"%1\"").arg(kHeader));
            headerSeen = true;
            continue;
        }
        QString problem;
        if (line.startsWith(QLatin1Char('['))) {
            const std::optional<QStringView> name = parseKeyLine(line, &problem);
            if (!name)
                return fail(problem);
            // Keys mostly follow their siblings: their parent is looked up once.
            const qsizetype slash = name->lastIndexOf(QLatin1Char('\\'));
            // Example: after Software\A\B, the line Software\A\C has the same parent text, so only
            // C is split and created under lastParentId. A name ending in a backslash would leave
            // an empty last part, so the full path is taken instead.
            const bool named = slash > 0 && !name->endsWith(QLatin1Char('\\'));
            const QStringView parent = named ? name->first(slash) : QStringView();
            // The parent texts are compared exactly, so a parent written in other case only misses
            // this shortcut.
            const bool sibling = named && parent == lastParent;
            const std::optional<QStringList> path =
                splitPath(sibling ? name->sliced(slash + 1) : *name, &problem);
            if (!path)
                return fail(problem);
            current =
                sibling ? document.createSubKey(lastParentId, path->first()) : document.createKey(*path);
            if (named) {
                lastParent = parent;
                // The parent id is read from the created key, with no new path lookup.
                lastParentId = document.key(*current).parent;
            }
            // The count includes the intermediate keys that createKey adds, and it is checked
            // after every key line.
            if (document.keyCount() > MaxKeys)
                return fail(QStringLiteral("more than %1 keys").arg(MaxKeys));
            continue;
        }
        // A value line before the first key line is refused.
        if (!current)
            return fail(QStringLiteral("a value outside of any key"));
        std::optional<Value> value = parseValueLine(line, lines, &problem);
        if (!value)
            return fail(problem);
        // Values are appended unindexed here; indexValues resolves repeated names at the end.
        document.m_keys[*current].values.append(std::move(*value));
    }
    // Indexed once all are read, each index sized once.
    for (Key &key : document.m_keys)
        key.indexValues();
    return document;
}

QByteArray HiveDocument::serialize() const
{
    // An empty document serializes to the header and a blank line. The root gets a key line only
    // when it has values.
    QString out = kHeader + QLatin1String("\n\n");
    // A key with values or without subkeys gets its own line; the others are implied by their
    // subkeys' lines, which keeps a deep key's file as long as its path instead of its square.
    // Depth first without recursion: a hand-made file may nest far deeper than a stack allows.
    struct Pending
    {
        // The key to write.
        KeyId id;
        // The length of the path shared by the walk that belongs to this key's parent.
        qsizetype parentPathLength;
    };
    std::vector<Pending> pending{{Root, 0}};
    QString path = kRootName;
    while (!pending.empty()) {
        const Pending next = pending.back();
        pending.pop_back();
        const Key &current = key(next.id);
        if (next.id != Root) {
            // Cutting the path to the parent's length and appending the name rebuilds this key's
            // path. For example, after HKEY_CURRENT_USER\A\B, its sibling C gives
            // HKEY_CURRENT_USER\A\C.
            path.truncate(next.parentPathLength);
            path += QLatin1Char('\\') + current.name;
        }
        // For example, a document whose only keys are A and its value-less subkey B writes just
        // [HKEY_CURRENT_USER\A\B], and parsing that line creates A again.
        if (!current.values.isEmpty() || (current.subKeyOrder.isEmpty() && next.id != Root)) {
            out += QLatin1Char('[') + path + QLatin1String("]\n");
            for (const Value &value : current.values) {
                if (value.name.isEmpty())
                    out += QLatin1Char('@');
                else
                    appendQuoted(out, value.name);
                out += QLatin1Char('=');
                // Raw data is written verbatim. A string with a control character goes out as
                // hex(1), since in quotes it could break the line.
                if (!value.isString)
                    out += value.data;
                else if (hasControlCharacter(value.data))
                    appendHexString(out, value.data);
                else
                    appendQuoted(out, value.data);
                out += QLatin1Char('\n');
            }
            out += QLatin1Char('\n');
        }
        const QList<KeyId> children = subKeys(next.id);
        // Children are pushed in reverse, so the stack pops them in the order that subKeys sorts.
        for (auto child = children.crbegin(); child != children.crend(); ++child)
            pending.push_back({*child, path.size()});
    }
    // The file is UTF-8, as parse requires.
    return out.toUtf8();
}

// An empty path gives the root. Each name is matched through its folded form.
std::optional<HiveDocument::KeyId> HiveDocument::findKey(const QStringList &path) const
{
    KeyId id = Root;
    for (const QString &name : path) {
        const auto found = key(id).subKeys.constFind(folded(name));
        if (found == key(id).subKeys.cend())
            return std::nullopt;
        id = *found;
    }
    return id;
}

// Keys missing along the path are created and existing ones reused, so this always returns an id.
HiveDocument::KeyId HiveDocument::createKey(const QStringList &path)
{
    KeyId id = Root;
    for (const QString &name : path)
        id = createSubKey(id, name);
    return id;
}

HiveDocument::KeyId HiveDocument::createSubKey(KeyId parent, const QString &name)
{
    const QString foldedName = folded(name);
    const auto found = key(parent).subKeys.constFind(foldedName);
    // An existing key keeps its id and the case it was first created with.
    if (found != key(parent).subKeys.cend())
        return *found;
    // Ids only grow, and removed slots are never reused.
    const KeyId created = m_keys.size();
    m_keys.append(Key{name, parent, {}, {}, {}, {}});
    m_keys[parent].subKeys.insert(foldedName, created);
    m_keys[parent].subKeyOrder.append(created);
    return created;
}

void HiveDocument::removeKey(KeyId id)
{
    // The root cannot be removed.
    if (id == Root)
        return;
    Key &parent = m_keys[key(id).parent];
    parent.subKeys.remove(folded(key(id).name));
    parent.subKeyOrder.removeOne(id);
    // The removed keys keep their places, emptied, so that every other KeyId stays valid.
    std::vector<KeyId> removed{id};
    while (!removed.empty()) {
        Key &gone = m_keys[removed.back()];
        removed.pop_back();
        for (const KeyId child : std::as_const(gone.subKeyOrder))
            removed.push_back(child);
        // Clearing the slot also drops its subkey list, but the children were pushed onto the
        // stack just before.
        gone = Key{};
        // One is counted for each cleared slot, so keyCount stays the number of live keys.
        ++m_removedKeys;
    }
}

qsizetype HiveDocument::keyCount() const
{
    return m_keys.size() - m_removedKeys;
}

QString HiveDocument::keyName(KeyId id) const
{
    return key(id).name;
}

QList<HiveDocument::KeyId> HiveDocument::subKeys(KeyId id) const
{
    // A file that this class wrote lists every key's subkeys in order already.
    QList<KeyId> ids = key(id).subKeyOrder;
    const auto byName = [this](KeyId a, KeyId b) {
        // Names are ordered without regard to case.
        return QString::compare(key(a).name, key(b).name, Qt::CaseInsensitive) < 0;
    };
    // Sorting happens only when the stored order is not sorted already.
    if (!std::is_sorted(ids.cbegin(), ids.cend(), byName))
        std::sort(ids.begin(), ids.end(), byName);
    return ids;
}

const QList<HiveDocument::Value> &HiveDocument::values(KeyId id) const
{
    return key(id).values;
}

const HiveDocument::Value *HiveDocument::findValue(KeyId id, const QString &name) const
{
    const Key &owner = key(id);
    const auto found = owner.valueIndex.constFind(folded(name));
    // The pointer refers into the key's value list and stays valid only while that list is
    // unchanged.
    return found == owner.valueIndex.cend() ? nullptr : &owner.values.at(*found);
}

// Returns true when a value is added or its data or type changes, and false when both are already
// equal. A new value goes to the end of the list.
bool HiveDocument::setValue(KeyId id, Value value)
{
    QString foldedName = folded(value.name);
    const auto found = key(id).valueIndex.constFind(foldedName);
    if (found == key(id).valueIndex.cend()) {
        Key &owner = m_keys[id];
        owner.valueIndex.insert(std::move(foldedName), owner.values.size());
        owner.values.append(std::move(value));
        return true;
    }
    const Value &stored = key(id).values.at(*found);
    if (stored.data == value.data && stored.isString == value.isString)
        return false;
    // An existing value keeps its place and the case of its name; only its data and type are
    // replaced.
    const qsizetype index = *found;
    Value &changed = m_keys[id].values[index];
    changed.data = std::move(value.data);
    changed.isString = value.isString;
    return true;
}

void HiveDocument::Key::indexValues()
{
    // A name that comes again later gives its data and type to the first, which keeps its
    // place and case.
    if (values.isEmpty())
        return;
    // For example, the values A=1, b=2, a=3 become A=3, b=2.
    QList<Value> unique;
    valueIndex.clear();
    valueIndex.reserve(values.size());
    for (Value &value : values) {
        QString foldedName = folded(value.name);
        const auto found = valueIndex.constFind(foldedName);
        if (found == valueIndex.cend()) {
            valueIndex.insert(std::move(foldedName), unique.size());
            unique.append(std::move(value));
        } else {
            unique[*found].data = std::move(value.data);
            unique[*found].isString = value.isString;
        }
    }
    values = std::move(unique);
}

bool HiveDocument::removeValue(KeyId id, const QString &name)
{
    const auto found = key(id).valueIndex.constFind(folded(name));
    if (found == key(id).valueIndex.cend())
        return false;
    const qsizetype index = *found;
    Key &owner = m_keys[id];
    owner.values.remove(index);
    owner.valueIndex.remove(folded(name));
    // Positions after the removed one shift down by one, so each index entry must follow.
    for (auto it = owner.valueIndex.begin(); it != owner.valueIndex.end(); ++it) {
        if (*it > index)
            --*it;
    }
    return true;
}

bool HiveDocument::operator==(const HiveDocument &other) const
{
    // The walk starts at both roots and pairs subkeys by folded name, so the order in which keys
    // were added does not matter, while names must match exactly.
    std::vector<std::pair<KeyId, KeyId>> pending{{Root, Root}};
    while (!pending.empty()) {
        const auto [mine, theirs] = pending.back();
        pending.pop_back();
        const Key &a = key(mine);
        const Key &b = other.key(theirs);
        // Values are compared as lists, in order, so the same values in another order make the
        // documents unequal.
        if (a.name != b.name || a.values != b.values || a.subKeys.size() != b.subKeys.size())
            return false;
        for (auto it = a.subKeys.cbegin(); it != a.subKeys.cend(); ++it) {
            const auto match = b.subKeys.constFind(it.key());
            if (match == b.subKeys.cend())
                return false;
            pending.push_back({it.value(), match.value()});
        }
    }
    return true;
}
