// SPDX-License-Identifier: GPL-3.0-or-later
#include "profile_file.h"

#include "atomic_file.h"
#include "gbk_text.h"

#include "no_follow_file.h"

#include <QFile>

#include <algorithm>
#include <climits>
#include <optional>

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Lines stay raw bytes so that a write gives every other line back byte for byte, even
// one that is not valid GBK.
struct ProfileLine
{
    QByteArray text;
    QByteArray ending;
};

QList<ProfileLine> splitLines(const QByteArray &bytes)
{
    QList<ProfileLine> lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype newline = bytes.indexOf('\n', start);
        if (newline < 0) {
            lines.append({bytes.mid(start), {}});
            break;
        }
        qsizetype end = newline;
        if (end > start && bytes[end - 1] == '\r')
            --end;
        lines.append({bytes.mid(start, end - start), bytes.mid(end, newline + 1 - end)});
        start = newline + 1;
    }
    return lines;
}

QString decodedLine(const QByteArray &line, bool first)
{
    QByteArray bytes = line;
    if (first && bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return Gbk::decode(bytes).trimmed();
}

bool sameName(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

std::optional<QString> sectionName(const QString &line)
{
    if (!line.startsWith(QLatin1Char('[')))
        return std::nullopt;
    const qsizetype close = line.indexOf(QLatin1Char(']'));
    return (close < 0 ? line.mid(1) : line.mid(1, close - 1)).trimmed();
}

struct KeyLine
{
    QString key;
    QString value;
};

std::optional<KeyLine> keyLine(const QString &line)
{
    if (line.startsWith(QLatin1Char(';')))
        return std::nullopt;
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals < 0)
        return std::nullopt;
    return KeyLine{line.left(equals).trimmed(), line.mid(equals + 1).trimmed()};
}

// Where a key lives in the file: its section header line, the key's line if present,
// and the line after the section's last entry.
struct Location
{
    qsizetype section = -1;
    qsizetype key = -1;
    qsizetype insertAt = -1;
    QString keyText;
    QString value;
};

Location locate(const QList<ProfileLine> &lines, const QString &section, const QString &key)
{
    Location where;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = decodedLine(lines[i].text, i == 0);
        if (const std::optional<QString> name = sectionName(line)) {
            if (where.section >= 0)
                break;
            if (sameName(*name, section)) {
                where.section = i;
                where.insertAt = i + 1;
            }
            continue;
        }
        if (where.section < 0 || line.isEmpty())
            continue;
        where.insertAt = i + 1;
        if (const std::optional<KeyLine> entry = keyLine(line); entry && sameName(entry->key, key)) {
            where.key = i;
            where.keyText = entry->key;
            where.value = entry->value;
            break;
        }
    }
    return where;
}

// The value of a key as the profile functions give it: trimmed, one pair of enclosing
// quotes removed.
std::optional<QString> lookup(const QByteArray &text, const QString &section, const QString &key)
{
    const Location where = locate(splitLines(text), section, key);
    if (where.key < 0)
        return std::nullopt;
    QString value = where.value;
    if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
        value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value;
}

} // namespace

ProfileText::ProfileText(QByteArray bytes) : m_bytes(std::move(bytes)) {}

int ProfileText::readInt(const QString &section, const QString &key, int defaultValue) const
{
    const std::optional<QString> found = lookup(m_bytes, section.trimmed(), key.trimmed());
    if (!found)
        return defaultValue;
    const QString &text = *found;
    qsizetype pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == QLatin1Char('-') || text[pos] == QLatin1Char('+')))
        negative = text[pos++] == QLatin1Char('-');
    const qsizetype firstDigit = pos;
    long long magnitude = 0;
    for (; pos < text.size() && text[pos] >= QLatin1Char('0') && text[pos] <= QLatin1Char('9'); ++pos) {
        // Saturate instead of overflowing: a value past the int range reads as its bound.
        if (magnitude <= static_cast<long long>(INT_MAX) + 1)
            magnitude = magnitude * 10 + (text[pos].unicode() - '0');
    }
    // A present key without digits reads as 0, as the Windows integer read gives it.
    if (pos == firstDigit)
        return 0;
    const long long value = negative ? -magnitude : magnitude;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

QString ProfileText::readString(const QString &section, const QString &key, const QString &defaultValue) const
{
    return lookup(m_bytes, section.trimmed(), key.trimmed()).value_or(defaultValue);
}

bool ProfileText::writeString(const QString &sectionName, const QString &keyName, const QString &value,
                              QString *error)
{
    // Names are read back trimmed, so they are written so.
    const QString section = sectionName.trimmed();
    const QString key = keyName.trimmed();
    // A line break or a delimiter inside a name would write a different file than asked for.
    auto hasLineBreak = [](const QString &text) {
        return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
    };
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value) ||
        section.contains(QLatin1Char(']')) || key.contains(QLatin1Char('=')) || key.isEmpty() ||
        key.startsWith(QLatin1Char(';')) || key.startsWith(QLatin1Char('['))) {
        setError(error,
                 QStringLiteral("\"%1\" in [%2] cannot be written as a profile line.").arg(key, section));
        return false;
    }

    QList<ProfileLine> lines = splitLines(m_bytes);
    const QByteArray ending = !lines.isEmpty() && lines.first().ending == "\r\n" ? QByteArray("\r\n") : "\n";
    // The last line gets an ending so that lines can follow it. A carriage return at its end
    // belongs to its text: only "\r\n" after it keeps it there ("\n" would take it in).
    if (!lines.isEmpty() && lines.last().ending.isEmpty())
        lines.last().ending = lines.last().text.endsWith('\r') ? QByteArray("\r\n") : ending;

    // The file is GBK: a text it cannot hold would come back as other characters.
    bool encodable = true;
    auto gbk = [&encodable](const QString &text) {
        const std::optional<QByteArray> bytes = Gbk::encodeExact(text);
        encodable = encodable && bytes.has_value();
        return bytes.value_or(QByteArray());
    };
    const Location where = locate(lines, section, key);
    if (where.key >= 0) {
        lines[where.key].text = gbk(where.keyText + QLatin1Char('=') + value);
    } else if (where.section >= 0) {
        lines.insert(where.insertAt, {gbk(key + QLatin1Char('=') + value), ending});
    } else {
        if (!lines.isEmpty() && !lines.last().text.trimmed().isEmpty())
            lines.append({{}, ending});
        lines.append({gbk(QLatin1Char('[') + section + QLatin1Char(']')), ending});
        lines.append({gbk(key + QLatin1Char('=') + value), ending});
    }
    if (!encodable) {
        setError(error,
                 QStringLiteral("\"%1\" in [%2] holds characters the GBK file cannot.").arg(key, section));
        return false;
    }

    m_bytes.clear();
    for (const ProfileLine &line : lines)
        m_bytes += line.text + line.ending;
    return true;
}

ProfileFile::ProfileFile(QString path) : m_path(std::move(path)) {}

std::optional<ProfileText> ProfileFile::contents(QString *error) const
{
    NoFollowFile::Result file = NoFollowFile::read(m_path, MaxFileBytes);
    if (file.outcome == NoFollowFile::Outcome::Missing)
        return ProfileText();
    if (!file.ok()) {
        setError(error, file.error);
        return std::nullopt;
    }
    return ProfileText(std::move(file.bytes));
}

int ProfileFile::readInt(const QString &section, const QString &key, int defaultValue) const
{
    // A file that cannot be read has no keys.
    return contents().value_or(ProfileText()).readInt(section, key, defaultValue);
}

QString ProfileFile::readString(const QString &section, const QString &key, const QString &defaultValue) const
{
    return contents().value_or(ProfileText()).readString(section, key, defaultValue);
}

bool ProfileFile::writeString(const QString &section, const QString &key, const QString &value,
                              QString *error)
{
    std::optional<ProfileText> text = contents(error);
    return text && text->writeString(section, key, value, error) && replace(*text, error);
}

bool ProfileFile::replace(const ProfileText &text, QString *error)
{
    return AtomicFile::replacePrivate(m_path, text.bytes(), error);
}
