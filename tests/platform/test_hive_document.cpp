// SPDX-License-Identifier: GPL-3.0-or-later
// The hive's text round trip: every key and value survives a parse, a write and another
// parse, whatever the file looks like and whatever the write changes.

#include "hive_document.h"
#include "registry_hive.h"

#include "file_bytes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <numeric>
#include <random>

namespace {

using KeyId = HiveDocument::KeyId;

// What a generated file holds, key by key, in the order the hive must keep.
struct ModelKey
{
    // The key's full path from the top level, without the root name; its last element is the key's
    // own name.
    QStringList path;
    QList<HiveDocument::Value> values;
};
using Model = QList<ModelKey>;

// Long text is cut for messages: a 400-character name shows as its first 60 characters followed by
// "...(400)".
QString describe(const QString &text)
{
    return text.size() > 60 ? text.left(60) + QStringLiteral("...(%1)").arg(text.size()) : text;
}

// The first difference between a document and the model, or nothing.
QString differenceFrom(const HiveDocument &document, const Model &model)
{
    // A document holds one key more than the model: the one all top-level keys hang from. The deep
    // test shows a document with every key removed still counting 1.
    if (document.keyCount() != model.size() + 1)
        return QStringLiteral("%1 keys instead of %2").arg(document.keyCount()).arg(model.size() + 1);
    for (const ModelKey &expected : model) {
        const QString where = describe(expected.path.join(QLatin1Char('\\')));
        const std::optional<KeyId> key = document.findKey(expected.path);
        if (!key)
            return QStringLiteral("key %1 is missing").arg(where);
        // The name must keep the spelling it was written with, not only match when case is
        // ignored.
        if (document.keyName(*key) != expected.path.value(expected.path.size() - 1))
            return QStringLiteral("key %1 is named %2").arg(where, describe(document.keyName(*key)));
        const QList<HiveDocument::Value> &values = document.values(*key);
        if (values.size() != expected.values.size())
            return QStringLiteral("key %1 has %2 values instead of %3")
                .arg(where)
                .arg(values.size())
                .arg(expected.values.size());
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (!(values[i] == expected.values[i]))
                return QStringLiteral("key %1, value %2: [%3] %4 instead of [%5] %6")
                    .arg(where, describe(expected.values[i].name), describe(values[i].name),
                         describe(values[i].data), describe(expected.values[i].name),
                         describe(expected.values[i].data));
        }
    }
    // An empty string means no difference, which the tests compare against QString().
    return {};
}

// Random hive files written the many ways a person, regedit or an older client writes them.
class HiveFileGenerator
{
public:
    // A seeded mt19937 makes the same seed produce the same models and files, so a failing round
    // can be repeated.
    explicit HiveFileGenerator(std::uint32_t seed) : m_random(seed) {}

    // Uniform over 0 to n - 1; n must be at least 1. Callers only pass model sizes, which are at
    // least 1, and value lists already checked to be non-empty.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }
    bool chance(int percent) { return below(100) < percent; }

    enum class Kind {
        KeyName,   // no control characters, no backslash
        ValueName, // any control character but a line end
        Data,
    };

    QString text(int maxLength, Kind kind)
    {
        static const QList<QChar> plain = {u'a', u'Z', u'0',      u' ',      u'.',      u'-',     u'_',
                                           u'@', u'[', u']',      u';',      u'=',      u'"',     u'\\',
                                           u'/', u'#', u'七',     u'星',     u'游',     u'戏',    u'é',
                                           u'ß', u'Σ', u'\u3000', u'\u00a0', u'\u2028', u'\xfeff'};
        static const QList<QChar> control = {u'\n', u'\r', u'\t', u'\x01', u'\x1f', u'\x7f'};
        // A 3% chance forces the full maxLength, so the long limits are actually reached;
        // otherwise the length is uniform from 0 to maxLength.
        const int length = chance(3) ? maxLength : below(maxLength + 1);
        QString out;
        for (int i = 0; i < length; ++i) {
            QChar c = plain[below(plain.size())];
            // Control characters appear only in value names and data. Key names swap a backslash
            // for a slash because the backslash separates the levels of a path. Value names swap a
            // line end for a tab.
            if (kind != Kind::KeyName && chance(4))
                c = control[below(control.size())];
            if (kind == Kind::KeyName && c == QLatin1Char('\\'))
                c = QLatin1Char('/');
            if (kind == Kind::ValueName && c == QLatin1Char('\n'))
                c = QLatin1Char('\t');
            out += c;
        }
        return out;
    }

    // Draws until the case-folded name is unused in this set, because the hive treats names that
    // differ only in case as the same name. Key names must also be non-empty.
    QString uniqueName(QSet<QString> &taken, int maxLength, Kind kind)
    {
        for (;;) {
            QString name = text(maxLength, kind);
            if (kind == Kind::KeyName && name.isEmpty())
                continue;
            if (!taken.contains(name.toCaseFolded())) {
                taken.insert(name.toCaseFolded());
                return name;
            }
        }
    }

    QString rawValue()
    {
        static const QList<QString> types = {QStringLiteral("hex:"),    QStringLiteral("hex(2):"),
                                             QStringLiteral("hex(7):"), QStringLiteral("hex(0):"),
                                             QStringLiteral("hex(b):"), QStringLiteral("hex(1):")};
        // A 25% chance gives a dword with exactly 8 hex digits. Otherwise the value is a hex type
        // with a list of two-digit bytes separated by commas.
        if (chance(25))
            return QStringLiteral("dword:%1").arg(quint32(m_random()), 8, 16, QLatin1Char('0'));
        const QString type = types[below(types.size())];
        QStringList bytes;
        // An odd count keeps a hex(1) from reading as a string.
        const int count = type == QLatin1String("hex(1):") ? 2 * below(20) + 1 : below(40);
        for (int i = 0; i < count; ++i)
            bytes.append(QStringLiteral("%1").arg(below(256), 2, 16, QLatin1Char('0')));
        const QString raw = type + bytes.join(QLatin1Char(','));
        // An empty byte list leaves the text ending in a colon. Half of those get a single 00 byte
        // instead, so both forms are covered.
        return raw.endsWith(QLatin1Char(':')) && chance(50) ? raw + QStringLiteral("00") : raw;
    }

    HiveDocument::Value value(QSet<QString> &taken)
    {
        // A 10% chance gives the key's empty-named value. A key may hold only one of them, so a
        // second draw of the empty name tries again.
        const QString name =
            chance(10) ? QString() : uniqueName(taken, chance(5) ? 400 : 12, Kind::ValueName);
        if (name.isEmpty()) {
            if (taken.contains(QString()))
                return value(taken);
            taken.insert(QString());
        }
        // Raw values have isString false: their data is the type and hex text as written in the
        // file.
        if (chance(20))
            return {name, rawValue(), false};
        // One string in twenty is 11000 characters long. One in twenty also ends with a lone
        // 0xd800 surrogate, which cannot be written as quoted text.
        QString data = text(chance(5) ? 11000 : 24, Kind::Data);
        if (chance(5))
            data += QChar(0xd800);
        return {name, data, true};
    }

    Model model()
    {
        Model keys;
        // subKeyNames[parent + 1] holds the names already taken under each parent. Index 0 is for
        // top-level keys, and each new key appends its own empty set.
        QList<QSet<QString>> subKeyNames{{}};
        auto addKey = [&](qsizetype parent, int maxLength) {
            const QStringList parentPath = parent < 0 ? QStringList() : keys[parent].path;
            QSet<QString> &taken = subKeyNames[parent + 1];
            keys.append({parentPath + QStringList{uniqueName(taken, maxLength, Kind::KeyName)}, {}});
            subKeyNames.append(QSet<QString>());
        };
        const int count = 1 + below(12);
        // The first key, and any key with a 30% chance, is top-level; the rest go under a random
        // earlier key. A 3% chance allows a name of up to 300 characters.
        for (int i = 0; i < count; ++i)
            addKey(keys.isEmpty() || chance(30) ? -1 : below(keys.size()), chance(3) ? 300 : 10);
        if (chance(5)) {
            // Sometimes a chain from MaxKeyDepth - 3 to MaxKeyDepth + 96 levels long hangs under
            // the last key. This places keys on both sides of the depth limit that writes enforce.
            const int depth = RegistryHive::MaxKeyDepth - 3 + below(100);
            for (int level = 0; level < depth; ++level)
                addKey(keys.size() - 1, 3);
        }
        for (ModelKey &key : keys) {
            QSet<QString> taken;
            // 40% of keys get no values; the rest get 0 to 4.
            const int values = chance(40) ? 0 : below(5);
            for (int i = 0; i < values; ++i)
                key.values.append(value(taken));
        }
        return keys;
    }

    QString valueLine(const HiveDocument::Value &value, const QString &lineEnd, bool last)
    {
        QString line;
        // An empty name is written as @ 70% of the time and as "" otherwise, so both spellings are
        // parsed.
        if (value.name.isEmpty() && chance(70)) {
            line = QStringLiteral("@");
        } else {
            line = QStringLiteral("\"") + escaped(value.name) + QLatin1Char('"');
        }
        line += chance(20) ? QStringLiteral(" = ") : QStringLiteral("=");
        if (!value.isString)
            return line + wrapped(value.data, lineEnd, last);
        // Strings with a character below 0x20, DEL or a surrogate cannot be written in quotes, so
        // they must go as hex(1). Other strings also go as hex(1) one time in five.
        const bool needsHex = std::any_of(value.data.begin(), value.data.end(), [](QChar c) {
            return c.unicode() < 0x20 || c.unicode() == 0x7f || c.isSurrogate();
        });
        if (!needsHex && chance(80))
            return line + QLatin1Char('"') + escaped(value.data) + QLatin1Char('"');
        // hex(1) stores each UTF-16 unit as its low byte, then its high byte, followed by a
        // terminating zero unit. For example, "a" becomes 61,00,00,00.
        const QString terminated = value.data + QChar(0);
        QStringList bytes;
        for (const QChar c : terminated) {
            bytes.append(QStringLiteral("%1").arg(c.unicode() & 0xff, 2, 16, QLatin1Char('0')));
            bytes.append(QStringLiteral("%1").arg(c.unicode() >> 8, 2, 16, QLatin1Char('0')));
        }
        QString hex = QStringLiteral("hex(1):") + bytes.join(QLatin1Char(','));
        // Half of the time the digits are uppercased; the prefix is turned back to lowercase hex,
        // so only the digits change case.
        return line +
               wrapped(chance(50) ? hex.toUpper().replace(QStringLiteral("HEX"), QStringLiteral("hex")) : hex,
                       lineEnd, last);
    }

    static QString escaped(const QString &text)
    {
        QString out = text;
        // Backslashes are doubled before quotes are escaped. Doing it the other way round would
        // double the backslash added in front of each quote.
        out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        out.replace(QLatin1Char('"'), QStringLiteral("\\\""));
        return out;
    }

    // Exported data spread over lines that end in a backslash, as regedit wraps it; on the
    // file's last line, sometimes with a backslash that continues into the end of the file.
    QString wrapped(const QString &data, const QString &lineEnd, bool last)
    {
        QString out;
        qsizetype lineStart = 0;
        for (qsizetype i = 0; i < data.size(); ++i) {
            out += data[i];
            // A line is broken only after a comma, more than 20 characters after the last break,
            // with a 30% chance. The next line starts with two spaces.
            if (data[i] == QLatin1Char(',') && i - lineStart > 20 && chance(30)) {
                out += QStringLiteral("\\") + lineEnd + QStringLiteral("  ");
                lineStart = i;
            }
        }
        // Only on the file's very last line, a backslash, or one followed by more text, runs on
        // into the end of the file.
        if (last && chance(50))
            out += chance(50) ? QStringLiteral("\\") : QStringLiteral("\\ \\\\ ");
        return out;
    }

    QByteArray file(const Model &model)
    {
        // The line end is CRLF 30% of the time and LF otherwise. It is used for the whole file.
        const QString lineEnd = chance(30) ? QStringLiteral("\r\n") : QStringLiteral("\n");
        QStringList blocks;
        QList<qsizetype> order(model.size());
        std::iota(order.begin(), order.end(), 0);
        // Blocks come in shuffled order, so a child key can appear before its parent.
        std::shuffle(order.begin(), order.end(), m_random);
        for (const qsizetype index : order) {
            const ModelKey &key = model[index];
            const bool hasSubKeys = std::any_of(model.begin(), model.end(), [&](const ModelKey &other) {
                return other.path.size() == key.path.size() + 1 &&
                       other.path.first(key.path.size()) == key.path;
            });
            // A key with no values but with sub-keys is left out half the time. Its existence must
            // then follow from its children's paths alone.
            if (key.values.isEmpty() && hasSubKeys && chance(50))
                continue;
            // The root is sometimes lowercase, and sometimes followed by a trailing backslash.
            const QString root =
                chance(80) ? QStringLiteral("HKEY_CURRENT_USER") : QStringLiteral("hkey_current_user");
            const QString trailing = chance(5) ? QStringLiteral("\\") : QString();
            QStringList lines{QLatin1Char('[') + root + QLatin1Char('\\') + key.path.join(QLatin1Char('\\')) +
                              trailing + QLatin1Char(']')};
            const bool comment = chance(10);
            for (const HiveDocument::Value &value : key.values) {
                // True only for the last value of the last block when no comment follows it, so
                // wrapped's end-of-file continuation lands on the file's actual last line.
                const bool lastLine = !comment && index == order.last() && &value == &key.values.last();
                lines.append(valueLine(value, lineEnd, lastLine));
            }
            if (comment)
                lines.append(QStringLiteral("; a comment \"x\"=\\"));
            blocks.append(lines.join(lineEnd));
        }
        QString text = QStringLiteral("Windows Registry Editor Version 5.00") + lineEnd + lineEnd +
                       blocks.join(chance(50) ? lineEnd + lineEnd : lineEnd);
        if (chance(50))
            text += lineEnd;
        QByteArray bytes = text.toUtf8();
        // One file in ten gets a three-byte prefix before the text.
        return chance(10) ? QByteArray("\xEF\xBB\xBF") + bytes : bytes;
    }

    std::mt19937 &random() { return m_random; }

private:
    std::mt19937 m_random;
};

std::uint32_t propertySeed()
{
    bool ok = false;
    const uint seed = qEnvironmentVariableIntValue("QUORLINHUB_PROPERTY_SEED", &ok);
    // Any integer in QUORLINHUB_PROPERTY_SEED replaces the fixed default, and each trace prints
    // the seed so a failure can be rerun with it.
    return ok ? seed : 20261213;
}

TEST(HiveDocumentProperty, EveryGeneratedFileReadsAsWrittenAndSurvivesItsOwnWrite)
{
    const std::uint32_t seed = propertySeed();
    HiveFileGenerator generate(seed);
    for (int round = 0; round < 200; ++round) {
        const Model model = generate.model();
        const QByteArray bytes = generate.file(model);
        SCOPED_TRACE(QStringLiteral("seed %1, round %2").arg(seed).arg(round).toStdString());

        QString error;
        const std::optional<HiveDocument> parsed = HiveDocument::parse(bytes, &error);
        ASSERT_TRUE(parsed) << error.toStdString() << "\n" << bytes.left(2000).toStdString();
        // The parsed document must match the model key for key and value for value.
        ASSERT_EQ(differenceFrom(*parsed, model), QString()) << bytes.left(2000).toStdString();

        const QByteArray written = parsed->serialize();
        const std::optional<HiveDocument> reparsed = HiveDocument::parse(written, &error);
        ASSERT_TRUE(reparsed) << error.toStdString() << "\n" << written.left(2000).toStdString();
        ASSERT_EQ(differenceFrom(*reparsed, model), QString()) << written.left(2000).toStdString();
        // Serializing must lose nothing: the reparsed document equals the first parse, and
        // serializing it again gives the same bytes.
        ASSERT_TRUE(*reparsed == *parsed);
        ASSERT_EQ(reparsed->serialize(), written);
    }
}

// The hive as a file: after any write, the value written and every other key and value read
// back exactly, and a write the limits refuse leaves the file as it was.
TEST(HiveDocumentProperty, WritesKeepEveryOtherKeyAndValue)
{
    // Adding 1 gives this test a different stream of files than the parse test.
    const std::uint32_t seed = propertySeed() + 1;
    HiveFileGenerator generate(seed);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("HKCU.reg"));
    RegistryHive hive(path, dir.filePath(QStringLiteral("autostart")));
    for (int round = 0; round < 100; ++round) {
        Model model = generate.model();
        const QByteArray bytes = generate.file(model);
        // The same RegistryHive is used for every round, while the file under it is replaced with
        // a new generated one. The checks below require each write to build on what is on disk at
        // that moment.
        writeFileBytes(path, bytes);
        SCOPED_TRACE(QStringLiteral("seed %1, round %2").arg(seed).arg(round).toStdString());

        for (int write = 0; write < 3; ++write) {
            const QByteArray before = readFileBytes(path);
            const qsizetype targetIndex = generate.below(model.size());
            const QStringList target = model[targetIndex].path;
            const QString key = target.join(QLatin1Char('\\'));
            const bool namesWithinLimits = std::all_of(target.begin(), target.end(), [](const QString &name) {
                return name.size() <= RegistryHive::MaxKeyNameLength;
            });
            QString error;
            const int operation = generate.below(4);
            bool withinLimits = true;
            bool written = false;
            // When the chosen key has no values, operation 0 falls through to the final branch and
            // writes a string instead. So operations 0 (on an empty key), 2 and 3 all write
            // strings.
            if (operation == 0 && !model[targetIndex].values.isEmpty()) {
                QList<HiveDocument::Value> &values = model[targetIndex].values;
                const qsizetype index = generate.below(values.size());
                written = hive.deleteValue(key, values[index].name, &error);
                // Deleting a value has no limit to break, so the model drops it and the write is
                // expected to succeed.
                values.remove(index);
            } else if (operation == 1) {
                // The +sub suffix keeps the name non-empty. Since no generated key name contains
                // '+', it can only clash with a key an earlier write created.
                const QString name =
                    generate.text(8, HiveFileGenerator::Kind::KeyName) + QStringLiteral("+sub");
                written = hive.createKey(key + QLatin1Char('\\') + name, &error);
                // A new key may be created only under a key fewer than MaxKeyDepth levels deep, so
                // no key ends up deeper than MaxKeyDepth. Every name on the path must also be
                // within MaxKeyNameLength.
                withinLimits = namesWithinLimits && target.size() < RegistryHive::MaxKeyDepth;
                const bool exists = std::any_of(model.begin(), model.end(), [&](const ModelKey &other) {
                    return other.path.size() == target.size() + 1 &&
                           other.path.first(target.size()) == target &&
                           other.path.last().toCaseFolded() == name.toCaseFolded();
                });
                // Creating a key that already exists, ignoring case, leaves the model as it was.
                if (withinLimits && !exists)
                    model.append({target + QStringList{name}, {}});
            } else {
                QSet<QString> noNames;
                // An empty set allows any name, including the empty default name. The value is
                // forced to a string and its name stripped of control characters, because this
                // branch writes through writeString.
                HiveDocument::Value value = generate.value(noNames);
                value.isString = true;
                value.name.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")));
                written = hive.writeString(key, value.name, value.data, &error);
                withinLimits = namesWithinLimits && target.size() <= RegistryHive::MaxKeyDepth;
                QList<HiveDocument::Value> &values = model[targetIndex].values;
                const auto same =
                    std::find_if(values.begin(), values.end(), [&](const HiveDocument::Value &v) {
                        return v.name.toCaseFolded() == value.name.toCaseFolded();
                    });
                // A name that matches an existing one when case is ignored replaces the data but
                // keeps the stored spelling. For example, writing "FOO" over "Foo" leaves the name
                // "Foo".
                if (withinLimits && same == values.end())
                    values.append(value);
                else if (withinLimits)
                    *same = {same->name, value.data, true};
            }
            // A refused write must return false, give an error and leave every byte of the file
            // unchanged.
            if (!withinLimits) {
                EXPECT_FALSE(written);
                EXPECT_FALSE(error.isEmpty());
                ASSERT_EQ(readFileBytes(path), before);
                continue;
            }
            ASSERT_TRUE(written) << error.toStdString();

            const std::optional<HiveDocument> stored = HiveDocument::parse(readFileBytes(path), &error);
            ASSERT_TRUE(stored) << error.toStdString();
            ASSERT_EQ(differenceFrom(*stored, model), QString());
            // readString returns the data of a string value and nothing for a raw value.
            for (const HiveDocument::Value &value : std::as_const(model[targetIndex].values)) {
                ASSERT_EQ(hive.readString(key, value.name),
                          value.isString ? std::optional<QString>(value.data) : std::nullopt);
            }
        }
    }
}

// Each fixture is a file as a person or an older client left it; each write after the first
// read must keep what that read found.
TEST(HiveDocumentReproducers, FilesThatOnceLostValuesKeepThemAcrossWrites)
{
    // The fixtures are read from the source tree named by QUORLINHUB_SOURCE_DIR.
    const QDir data(qEnvironmentVariable("QUORLINHUB_SOURCE_DIR") +
                    QStringLiteral("/tests/data/registry_hive"));
    const struct
    {
        const char *file;
        QStringList keys;
    } cases[] = {
        // The last line, without a newline, ends in a backslash that continues into nothing.
        {"backslash-on-the-last-line.reg", {QStringLiteral("Software\\VivUv")}},
        // Two of them after a wrapped value, in a key that a write puts before another: once
        // written back, that key's header was read as part of the value.
        {"backslash-before-a-new-key.reg", {QStringLiteral("Software\\A"), QStringLiteral("Software\\B")}},
    };
    struct Write
    {
        QString key;
        QString name;
        QString data;
    };
    // One write goes to a key from the first fixture, one to a key neither fixture has, and one to
    // Software\B, which makes the file be rewritten around the fixtures' keys.
    const QList<Write> writes = {
        {QStringLiteral("Software\\VivUv"), QStringLiteral("keep"), QStringLiteral("1")},
        {QStringLiteral("Software\\Other"), QStringLiteral("a"), QStringLiteral("1")},
        {QStringLiteral("Software\\B"), QStringLiteral("b"), QStringLiteral("2")},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("HKCU.reg"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray original = readFileBytes(data.filePath(QLatin1String(c.file)));
        ASSERT_FALSE(original.isEmpty());
        const std::optional<HiveDocument> first = HiveDocument::parse(original);
        ASSERT_TRUE(first);
        writeFileBytes(path, original);
        RegistryHive hive(path, dir.filePath(QStringLiteral("autostart")));
        for (const Write &write : writes)
            ASSERT_TRUE(hive.writeString(write.key, write.name, write.data));

        const std::optional<HiveDocument> after = HiveDocument::parse(readFileBytes(path));
        ASSERT_TRUE(after);
        for (const QString &key : c.keys) {
            const QStringList names = key.split(QLatin1Char('\\'));
            // The values are taken from the first parse. None of them may end in a backslash,
            // which would mean a line continuation had been read into the data.
            QList<HiveDocument::Value> expected = first->values(*first->findKey(names));
            for (const HiveDocument::Value &value : expected)
                EXPECT_FALSE(value.data.endsWith(QLatin1Char('\\'))) << value.data.toStdString();
            // Each write to a key must appear after that key's existing values, in the order it
            // was written.
            for (const Write &write : writes) {
                if (write.key == key)
                    expected.append({write.name, write.data, true});
            }
            EXPECT_EQ(after->values(*after->findKey(names)), expected) << key.toStdString();
        }
    }
}

TEST(HiveDocumentReproducers, ACutCharacterAtTheEndIsADamagedFileLeftAsItIs)
{
    const QByteArray original =
        readFileBytes(qEnvironmentVariable("QUORLINHUB_SOURCE_DIR") +
                      QStringLiteral("/tests/data/registry_hive/cut-character-at-the-end.reg"));
    // The fixture ends with a character whose last byte is missing.
    ASSERT_TRUE(original.endsWith("\xe6\xb8"));
    QString error;
    // Such a file is refused as damaged, with an error that names UTF-8, rather than being read
    // with the character lost.
    EXPECT_FALSE(HiveDocument::parse(original, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("UTF-8"))) << error.toStdString();
    // Whole, the character reads.
    EXPECT_TRUE(HiveDocument::parse(QByteArray(original + "\xb8")));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("HKCU.reg"));
    writeFileBytes(path, original);
    RegistryHive hive(path, dir.filePath(QStringLiteral("autostart")));
    // Because the file cannot be read, the write is refused, nothing can be read from it, and the
    // file stays exactly as it was.
    EXPECT_FALSE(
        hive.writeString(QStringLiteral("Software\\VivUv"), QStringLiteral("qhpath"), QStringLiteral("/q")));
    EXPECT_EQ(hive.readString(QStringLiteral("Software\\VivUv"), QStringLiteral("qhpath")), std::nullopt);
    EXPECT_EQ(readFileBytes(path), original);
}

TEST(HiveDocument, LongStringsWithControlCharactersReadBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("HKCU.reg"));
    RegistryHive hive(path, dir.filePath(QStringLiteral("autostart")));
    const QString key = QStringLiteral("Software\\VivUv");
    QList<QString> written;
    for (const qsizetype length : {10921, 10922, 10923, 50000, 400000}) {
        // The data is length - 1 copies of one character followed by a newline. The newline forces
        // the hex(1) form, and data.size() equals length, so the value name can be rebuilt from
        // the data below.
        QString data = QString(length - 1, QChar(u'游')) + QLatin1Char('\n');
        ASSERT_TRUE(hive.writeString(key, QStringLiteral("long%1").arg(length), data));
        written.append(data);
    }
    // A write to another key rewrites the whole file, so the long values must survive being
    // written out and read back again.
    ASSERT_TRUE(
        hive.writeString(QStringLiteral("Software\\Other"), QStringLiteral("x"), QStringLiteral("y")));
    for (const QString &data : written)
        EXPECT_EQ(hive.readString(key, QStringLiteral("long%1").arg(data.size())), data);
}

TEST(HiveDocument, DeepKeysStayLinear)
{
    // An older client wrote every parent of a deep key with its full path.
    constexpr int kDepth = 20000;
    QString path;
    QString file = QStringLiteral("Windows Registry Editor Version 5.00\n\n");
    // The path grows by \k for each of 20000 levels. Only the first 1000 levels get a header of
    // their own; the deepest header, which holds the value, implies every other parent.
    for (int level = 0; level < kDepth; ++level) {
        path += QStringLiteral("\\k");
        if (level < 1000)
            file += QStringLiteral("[HKEY_CURRENT_USER%1]\n\n").arg(path);
    }
    file += QStringLiteral("[HKEY_CURRENT_USER%1]\n\"deep\"=\"yes\"\n").arg(path);
    const std::optional<HiveDocument> document = HiveDocument::parse(file.toUtf8());
    ASSERT_TRUE(document);
    // 20001 keys means every implied parent was created, plus the one key every document holds.
    EXPECT_EQ(document->keyCount(), kDepth + 1);

    // Only the key with values is written, so the file grows with the path, not its square.
    const QByteArray written = document->serialize();
    // The bound is 3 * 20000 + 200 = 60200 bytes. The deepest header alone is about 40000
    // characters, while writing every parent's header would take hundreds of millions.
    EXPECT_LT(written.size(), 3 * kDepth + 200);
    const std::optional<HiveDocument> reread = HiveDocument::parse(written);
    ASSERT_TRUE(reread);
    EXPECT_TRUE(*reread == *document);
    const QStringList names = path.mid(1).split(QLatin1Char('\\'));
    // Lookups ignore case: "DEEP" finds the value stored as "deep", and below, "K" finds the key
    // k.
    EXPECT_EQ(reread->findValue(*reread->findKey(names), QStringLiteral("DEEP"))->data,
              QStringLiteral("yes"));

    // Deeper than any reader should follow: damaged, not a reason to exhaust memory.
    const QString tooDeep = QStringLiteral("[HKEY_CURRENT_USER") +
                            QStringLiteral("\\k").repeated(HiveDocument::MaxDepth + 1) + QLatin1Char(']');
    QString error;
    EXPECT_FALSE(HiveDocument::parse(
        QStringLiteral("Windows Registry Editor Version 5.00\n\n%1\n").arg(tooDeep).toUtf8(), &error));
    // A path of MaxDepth + 1 levels is refused, and the error states the limit as 65536 levels.
    EXPECT_TRUE(error.contains(QStringLiteral("65536 levels"))) << error.toStdString();

    HiveDocument copy = *reread;
    // Removing the top key removes its whole subtree, leaving only the one key every document
    // holds and a file of just the header line.
    copy.removeKey(*copy.findKey({QStringLiteral("K")}));
    EXPECT_EQ(copy.keyCount(), 1);
    EXPECT_EQ(copy.serialize(), QByteArray("Windows Registry Editor Version 5.00\n\n"));
    // The copy was changed by value, so the document it was copied from still holds all 20001
    // keys.
    EXPECT_EQ(reread->keyCount(), kDepth + 1);
}

} // namespace
