// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// The per-user hive in memory, and its text: the Windows registry export format
// ("Windows Registry Editor Version 5.00", a "[HKEY_CURRENT_USER\...]" line per key and a
// line per value), UTF-8.
//
// Keys form a tree. Subkeys and values are indexed by their case-folded names, so finding a
// key costs the length of its path and finding a value one look-up, whatever the size of
// the hive. Names compare case-insensitively and keep the case they were first given.
//
// Whatever parse() accepts, serialize() writes so that parse() gives the same keys and values
// back. Copies are cheap until one of them changes.
class HiveDocument
{
public:
    // A key by its place in the document; it stays valid until the key is removed.
    using KeyId = qsizetype;
    // HKEY_CURRENT_USER itself.
    static constexpr KeyId Root = 0;
    // Far past what Windows allows or a real hive holds, and low enough that a hostile file
    // cannot make the reader exhaust memory: how deep a key may nest, and how many keys a
    // file may hold.
    static constexpr qsizetype MaxDepth = 65536;
    static constexpr qsizetype MaxKeys = 4000000;

    struct Value
    {
        // Empty for the key's default value.
        QString name;
        // A string value's text; for any other type its exported form ("dword:00000001",
        // "hex(2):..."), kept so that a write never drops a value it cannot show.
        QString data;
        bool isString = true;

        bool operator==(const Value &) const = default;
    };

    HiveDocument();

    // The document held by a hive file's bytes, or nothing with the line and the reason in
    // *error. A file that is not UTF-8 throughout is refused, even when only its end is cut;
    // an empty file is an empty hive.
    static std::optional<HiveDocument> parse(QByteArrayView bytes, QString *error = nullptr);
    QByteArray serialize() const;

    // A key path below HKEY_CURRENT_USER ("Software\VivUv") as its names; empty for the root.
    // Leading and trailing backslashes are ignored; an empty name, a control character or a
    // path deeper than MaxDepth is refused with the reason in *error.
    static std::optional<QStringList> splitPath(QStringView key, QString *error = nullptr);

    std::optional<KeyId> findKey(const QStringList &path) const;
    // The key at the path, created with any missing parent; existing keys keep their case.
    KeyId createKey(const QStringList &path);
    // Removes a key other than the root, with its subkeys and values.
    void removeKey(KeyId key);
    // How many keys the document holds, the root included.
    qsizetype keyCount() const;

    QString keyName(KeyId key) const;
    // In the order the file lists them: by name, case-insensitively.
    QList<KeyId> subKeys(KeyId key) const;
    // In the order they were added.
    const QList<Value> &values(KeyId key) const;
    const Value *findValue(KeyId key, const QString &name) const;
    // Adds the value, or gives the value of that name (which keeps its case) the new data and
    // type. False when the value already held exactly that.
    bool setValue(KeyId key, Value value);
    // False when the key has no value of that name.
    bool removeValue(KeyId key, const QString &name);

    // The same keys and values: names and data compared exactly, each key's values in the
    // same order.
    bool operator==(const HiveDocument &other) const;

private:
    struct Key
    {
        QString name;
        KeyId parent = -1;
        QHash<QString, KeyId> subKeys;
        QList<KeyId> subKeyOrder;
        QList<Value> values;
        QHash<QString, qsizetype> valueIndex;

        void indexValues();
    };

    const Key &key(KeyId id) const { return m_keys.at(id); }
    KeyId createSubKey(KeyId parent, const QString &name);

    // Implicitly shared: a copy made for a write that changes nothing copies nothing.
    QList<Key> m_keys;
    qsizetype m_removedKeys = 0;
};
