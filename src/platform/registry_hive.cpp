// SPDX-License-Identifier: GPL-3.0-or-later
#include "registry_hive.h"

#include "atomic_file.h"
#include "autostart_entries.h"
#include "registry_files.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using RegistryFiles::hasControlCharacter;
using RegistryFiles::sameName;
using RegistryFiles::setError;

namespace {

const QLatin1String kHeader("Windows Registry Editor Version 5.00");
const QLatin1String kRootName("HKEY_CURRENT_USER");
const QStringList kRunPath = {QStringLiteral("SOFTWARE"), QStringLiteral("Microsoft"),
                              QStringLiteral("Windows"), QStringLiteral("CurrentVersion"),
                              QStringLiteral("Run")};
constexpr qint64 kMaxHiveBytes = 64 * 1024 * 1024;
// Long enough for a slow installer's write, short enough that a hung holder is reported.
constexpr int kLockTimeoutMs = 15000;
constexpr qint64 kSettledNs = 100 * 1000 * 1000;

bool samePath(const QStringList &a, const QStringList &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!sameName(a[i], b[i]))
            return false;
    }
    return true;
}

bool isPrefixOf(const QStringList &prefix, const QStringList &path)
{
    return prefix.size() <= path.size() && samePath(prefix, path.first(prefix.size()));
}

// A key path relative to HKEY_CURRENT_USER, as its components; empty for the root itself.
std::optional<QStringList> splitKey(const QString &key, QString *error)
{
    QString trimmed = key;
    while (trimmed.startsWith(QLatin1Char('\\')))
        trimmed.remove(0, 1);
    while (trimmed.endsWith(QLatin1Char('\\')))
        trimmed.chop(1);
    if (trimmed.isEmpty())
        return QStringList();
    const QStringList parts = trimmed.split(QLatin1Char('\\'));
    for (const QString &part : parts) {
        if (part.isEmpty()) {
            setError(error, QStringLiteral("The key name \"%1\" contains an empty component.").arg(key));
            return std::nullopt;
        }
        if (hasControlCharacter(part)) {
            setError(error,
                     QStringLiteral("The key name \"%1\" contains control or invalid characters.").arg(key));
            return std::nullopt;
        }
    }
    return parts;
}

bool isRunKey(const QStringList &path)
{
    return samePath(path, kRunPath);
}

// Values of other types are kept as their exported text so that a write never drops them.
struct HiveValue
{
    QString name;
    bool isString = true;
    QString data;
    QString raw;
};

struct HiveKey
{
    QStringList path;
    QList<HiveValue> values;

    // The non-const finders detach, so a change never reaches a copy held by the cache.
    HiveValue *findValue(const QString &name)
    {
        const auto it = std::find_if(values.begin(), values.end(),
                                     [&](const HiveValue &v) { return sameName(v.name, name); });
        return it == values.end() ? nullptr : &*it;
    }
    const HiveValue *findValue(const QString &name) const
    {
        const auto it = std::find_if(values.cbegin(), values.cend(),
                                     [&](const HiveValue &v) { return sameName(v.name, name); });
        return it == values.cend() ? nullptr : &*it;
    }
};

struct Hive
{
    // Every key, its ancestors included, and where each stands by its case-folded path.
    QList<HiveKey> keys;
    QHash<QString, qsizetype> index;

    static QString folded(const QStringList &path) { return path.join(QLatin1Char('\\')).toCaseFolded(); }

    HiveKey *find(const QStringList &path)
    {
        const auto it = index.constFind(folded(path));
        return it == index.constEnd() ? nullptr : &keys[*it];
    }
    const HiveKey *find(const QStringList &path) const
    {
        const auto it = index.constFind(folded(path));
        return it == index.constEnd() ? nullptr : &keys.at(*it);
    }

    HiveKey &ensure(const QStringList &path)
    {
        QStringList stored;
        HiveKey *current = nullptr;
        for (qsizetype depth = 0; depth <= path.size(); ++depth) {
            if (depth > 0)
                stored.append(path[depth - 1]);
            current = find(stored);
            if (current) {
                stored = current->path;
            } else {
                index.insert(folded(stored), keys.size());
                current = &keys.emplace_back(HiveKey{stored, {}});
            }
        }
        return *current;
    }

    qsizetype removeSubtree(const QStringList &path)
    {
        const qsizetype removed =
            keys.removeIf([&path](const HiveKey &stored) { return isPrefixOf(path, stored.path); });
        index.clear();
        for (qsizetype i = 0; i < keys.size(); ++i)
            index.insert(folded(keys[i].path), i);
        return removed;
    }

    void setString(const QStringList &path, const QString &name, const QString &data)
    {
        HiveKey &key = ensure(path);
        HiveValue *value = key.findValue(name);
        if (value)
            *value = HiveValue{value->name, true, data, {}};
        else
            key.values.append(HiveValue{name, true, data, {}});
    }
};

std::optional<QString> parseQuoted(const QString &line, qsizetype &pos)
{
    if (pos >= line.size() || line[pos] != QLatin1Char('"'))
        return std::nullopt;
    QString out;
    ++pos;
    while (pos < line.size()) {
        const QChar c = line[pos];
        if (c == QLatin1Char('"')) {
            ++pos;
            return out;
        }
        if (c == QLatin1Char('\\') && pos + 1 < line.size() &&
            (line[pos + 1] == QLatin1Char('\\') || line[pos + 1] == QLatin1Char('"'))) {
            out.append(line[pos + 1]);
            pos += 2;
            continue;
        }
        out.append(c);
        ++pos;
    }
    return std::nullopt;
}

QString quoted(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    out.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

// "hex(1):" is how the export format carries a string that cannot be written in quotes:
// its UTF-16LE bytes with the terminating zero.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "QString holds UTF-16LE here");

std::optional<QString> decodeHexString(const QString &raw)
{
    static const QRegularExpression form(
        QStringLiteral("^hex\\(1\\):\\s*([0-9a-f]{2}(\\s*,\\s*[0-9a-f]{2})*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    const QByteArray bytes = QByteArray::fromHex(raw.mid(7).toLatin1());
    if (!form.match(raw).hasMatch() || bytes.size() % 2 != 0)
        return std::nullopt;
    QString text(bytes.size() / 2, Qt::Uninitialized);
    std::memcpy(text.data(), bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (text.endsWith(QChar(0)))
        text.chop(1);
    return text;
}

QString encodeHexString(const QString &text)
{
    const QString terminated = text + QChar(0);
    const QByteArray bytes(reinterpret_cast<const char *>(terminated.utf16()), terminated.size() * 2);
    return QLatin1String("hex(1):") + QString::fromLatin1(bytes.toHex(','));
}

struct LoadedHive
{
    Hive hive;
    bool readable = true;
    QString error;
};

bool parseValueLine(const QString &line, const QStringList &lines, qsizetype &index, HiveValue &value,
                    QString *problem)
{
    qsizetype pos = 0;
    if (line.startsWith(QLatin1Char('@'))) {
        pos = 1;
    } else {
        const std::optional<QString> name = parseQuoted(line, pos);
        if (!name) {
            *problem = QStringLiteral("expected a quoted value name or @");
            return false;
        }
        value.name = *name;
    }
    while (pos < line.size() && line[pos].isSpace())
        ++pos;
    if (pos >= line.size() || line[pos] != QLatin1Char('=')) {
        *problem = QStringLiteral("expected = after the value name");
        return false;
    }
    ++pos;
    while (pos < line.size() && line[pos].isSpace())
        ++pos;
    if (pos < line.size() && line[pos] == QLatin1Char('"')) {
        const std::optional<QString> data = parseQuoted(line, pos);
        if (!data || !line.mid(pos).trimmed().isEmpty()) {
            *problem = QStringLiteral("unterminated or malformed string data");
            return false;
        }
        value.data = *data;
        return true;
    }
    QString raw = line.mid(pos).trimmed();
    while (raw.endsWith(QLatin1Char('\\')) && index + 1 < lines.size()) {
        raw.chop(1);
        raw += lines[++index].trimmed();
    }
    if (raw.isEmpty()) {
        *problem = QStringLiteral("missing value data");
        return false;
    }
    if (const std::optional<QString> text = decodeHexString(raw)) {
        value.data = *text;
    } else {
        value.isString = false;
        value.raw = raw;
    }
    return true;
}

LoadedHive parseHive(const QByteArray &bytes)
{
    LoadedHive result;
    auto fail = [&result](qsizetype lineIndex, const QString &problem) {
        result.readable = false;
        result.hive = {};
        result.error = QStringLiteral("line %1: %2").arg(lineIndex + 1).arg(problem);
        return result;
    };
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return fail(0, QStringLiteral("the file is not UTF-8 text"));
    if (text.startsWith(QChar(0xfeff)))
        text.remove(0, 1);
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }

    bool headerSeen = false;
    qsizetype current = -1;
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const QString line = lines[index].trimmed();
        if (line.isEmpty() || (headerSeen && line.startsWith(QLatin1Char(';'))))
            continue;
        if (!headerSeen) {
            if (line != kHeader)
                return fail(index, QStringLiteral("missing the line \"%1\"").arg(kHeader));
            headerSeen = true;
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')) || line.size() < 2)
                return fail(index, QStringLiteral("unterminated key name"));
            const QString name = line.mid(1, line.size() - 2);
            if (name.startsWith(QLatin1Char('-')))
                return fail(index, QStringLiteral("key deletions are not allowed in the hive"));
            const qsizetype slash = name.indexOf(QLatin1Char('\\'));
            const QString root = slash < 0 ? name : name.left(slash);
            if (!sameName(root, kRootName))
                return fail(index, QStringLiteral("the key \"%1\" is not under %2").arg(name, kRootName));
            QString problem;
            const std::optional<QStringList> path =
                splitKey(slash < 0 ? QString() : name.mid(slash + 1), &problem);
            if (!path)
                return fail(index, problem);
            result.hive.ensure(*path);
            current = result.hive.index.value(Hive::folded(*path));
            continue;
        }
        if (current < 0)
            return fail(index, QStringLiteral("a value outside of any key"));
        HiveValue value;
        QString problem;
        if (!parseValueLine(line, lines, index, value, &problem))
            return fail(index, problem);
        HiveKey &key = result.hive.keys[current];
        if (HiveValue *existing = key.findValue(value.name)) {
            value.name = existing->name;
            *existing = value;
        } else {
            key.values.append(value);
        }
    }
    return result;
}

bool pathLess(const QStringList &a, const QStringList &b)
{
    for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i) {
        const int order = QString::compare(a[i], b[i], Qt::CaseInsensitive);
        if (order != 0)
            return order < 0;
    }
    return a.size() < b.size();
}

QByteArray serializeHive(const Hive &hive)
{
    QList<const HiveKey *> keys;
    for (const HiveKey &key : hive.keys)
        keys.append(&key);
    std::sort(keys.begin(), keys.end(),
              [](const HiveKey *a, const HiveKey *b) { return pathLess(a->path, b->path); });
    QString out = kHeader + QLatin1String("\n\n");
    for (const HiveKey *key : keys) {
        if (key->path.isEmpty() && key->values.isEmpty())
            continue;
        out += QLatin1Char('[') + kRootName;
        if (!key->path.isEmpty())
            out += QLatin1Char('\\') + key->path.join(QLatin1Char('\\'));
        out += QLatin1String("]\n");
        for (const HiveValue &value : key->values) {
            const QString name = value.name.isEmpty() ? QStringLiteral("@") : quoted(value.name);
            QString data;
            if (!value.isString)
                data = value.raw;
            else if (hasControlCharacter(value.data))
                data = encodeHexString(value.data);
            else
                data = quoted(value.data);
            out += name + QLatin1Char('=') + data + QLatin1Char('\n');
        }
        out += QLatin1Char('\n');
    }
    return out.toUtf8();
}

// Held for the whole read-change-replace of a write; flock() is released by the kernel
// when a writer dies, so a crashed installer never leaves the hive locked.
class HiveLock
{
public:
    HiveLock() = default;
    HiveLock(const HiveLock &) = delete;
    HiveLock &operator=(const HiveLock &) = delete;
    ~HiveLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool acquire(const QString &path, QString *error)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            setError(error, QStringLiteral("Cannot open the lock file %1: %2")
                                .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
            return false;
        }
        const QDeadlineTimer deadline(kLockTimeoutMs);
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK) {
                setError(error, QStringLiteral("Cannot lock %1: %2")
                                    .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
                return false;
            }
            if (deadline.hasExpired()) {
                setError(error, QStringLiteral("The registry is locked by another program (%1).").arg(path));
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    int m_fd = -1;
};

QString configHome()
{
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return configured;
    return QDir::homePath() + QLatin1String("/.config");
}

LoadedHive readHiveFile(const QString &path)
{
    QFile file(path);
    if (file.size() > kMaxHiveBytes)
        return {{}, false, QStringLiteral("The registry file %1 is too large.").arg(path)};
    if (!file.open(QIODevice::ReadOnly))
        return {
            {}, false, QStringLiteral("Cannot read the registry file %1: %2").arg(path, file.errorString())};
    LoadedHive result = parseHive(file.readAll());
    if (!result.readable)
        result.error = QStringLiteral("The registry file %1 is damaged (%2).").arg(path, result.error);
    return result;
}

// The views read a few values per game on every rebuild; parsing the file only when it
// changed keeps that cheap. Every write replaces the file, so a new inode, size or time
// tells that it changed. The time has the kernel's coarse resolution, so a file changed
// in place within one tick would keep its stamp: only a file that has not changed for
// kSettledNs is cached.
struct FileStamp
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    qint64 modifiedNs = 0;
    bool operator==(const FileStamp &) const = default;
};

LoadedHive loadHive(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        if (errno == ENOENT)
            return {};
        return {{},
                false,
                QStringLiteral("Cannot read the registry file %1: %2")
                    .arg(path, QString::fromLocal8Bit(std::strerror(errno)))};
    }
    const FileStamp stamp{info.st_dev, info.st_ino, info.st_size,
                          qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
    timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const bool settled = qint64(now.tv_sec) * 1000000000 + now.tv_nsec - stamp.modifiedNs > kSettledNs;
    static QMutex mutex;
    static QHash<QString, std::pair<FileStamp, LoadedHive>> cache;
    {
        const QMutexLocker locker(&mutex);
        const auto it = cache.constFind(path);
        if (it != cache.constEnd() && it->first == stamp)
            return it->second;
    }
    LoadedHive loaded = readHiveFile(path);
    if (!settled)
        return loaded;
    const QMutexLocker locker(&mutex);
    if (cache.size() >= 8)
        cache.clear();
    cache.insert(path, {stamp, loaded});
    return loaded;
}

// Under the lock: read the hive afresh, let the change act on it, replace the file.
bool modifyHive(const QString &path, const std::function<bool(Hive &, QString *)> &change, QString *error)
{
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) {
        setError(error, QStringLiteral("Cannot create the folder %1.").arg(dir));
        return false;
    }
    HiveLock lock;
    if (!lock.acquire(path + QLatin1String(".lock"), error))
        return false;
    LoadedHive loaded = loadHive(path);
    if (!loaded.readable) {
        setError(error, loaded.error + QLatin1String(" It was left unchanged."));
        return false;
    }
    if (!change(loaded.hive, error))
        return false;
    return AtomicFile::replace(path, serializeHive(loaded.hive), error);
}

std::optional<QStringList> splitValueKey(const QString &key, const QString &name, QString *error)
{
    if (hasControlCharacter(name)) {
        setError(error,
                 QStringLiteral("The value name \"%1\" contains control or invalid characters.").arg(name));
        return std::nullopt;
    }
    return splitKey(key, error);
}

} // namespace

RegistryHive RegistryHive::forCurrentUser()
{
    const QString config = configHome();
    return RegistryHive(config + QLatin1String("/quorlinhub/HKCU.reg"), config + QLatin1String("/autostart"));
}

RegistryHive::RegistryHive(QString hiveFile, QString autostartDir)
    : m_hiveFile(std::move(hiveFile)), m_autostartDir(std::move(autostartDir))
{
}

bool RegistryHive::keyExists(const QString &key) const
{
    const std::optional<QStringList> path = splitKey(key, nullptr);
    if (!path)
        return false;
    if (isPrefixOf(*path, kRunPath))
        return true;
    const LoadedHive loaded = loadHive(m_hiveFile);
    return loaded.hive.find(*path) != nullptr;
}

std::optional<QString> RegistryHive::readString(const QString &key, const QString &name) const
{
    const std::optional<QStringList> path = splitKey(key, nullptr);
    if (!path)
        return std::nullopt;
    if (isRunKey(*path))
        return AutostartEntries(m_autostartDir).read(name);
    const LoadedHive loaded = loadHive(m_hiveFile);
    const HiveKey *found = loaded.hive.find(*path);
    const HiveValue *value = found ? found->findValue(name) : nullptr;
    if (!value || !value->isString)
        return std::nullopt;
    return value->data;
}

QStringList RegistryHive::valueNames(const QString &key) const
{
    QStringList names;
    const std::optional<QStringList> path = splitKey(key, nullptr);
    if (!path)
        return names;
    if (isRunKey(*path))
        return AutostartEntries(m_autostartDir).names();
    const LoadedHive loaded = loadHive(m_hiveFile);
    if (const HiveKey *found = loaded.hive.find(*path)) {
        for (const HiveValue &value : found->values)
            names.append(value.name);
    }
    return names;
}

QStringList RegistryHive::subKeyNames(const QString &key) const
{
    QStringList names;
    const std::optional<QStringList> path = splitKey(key, nullptr);
    if (!path)
        return names;
    auto add = [&names](const QString &name) {
        if (std::none_of(names.begin(), names.end(), [&name](const QString &n) { return sameName(n, name); }))
            names.append(name);
    };
    const LoadedHive loaded = loadHive(m_hiveFile);
    for (const HiveKey &stored : loaded.hive.keys) {
        if (stored.path.size() == path->size() + 1 && isPrefixOf(*path, stored.path))
            add(stored.path.last());
    }
    if (path->size() < kRunPath.size() && isPrefixOf(*path, kRunPath))
        add(kRunPath[path->size()]);
    return names;
}

bool RegistryHive::createKey(const QString &key, QString *error)
{
    const std::optional<QStringList> path = splitKey(key, error);
    if (!path)
        return false;
    if (path->isEmpty() || isRunKey(*path))
        return true;
    return modifyHive(
        m_hiveFile,
        [&path](Hive &hive, QString *) {
            hive.ensure(*path);
            return true;
        },
        error);
}

bool RegistryHive::writeString(const QString &key, const QString &name, const QString &data, QString *error)
{
    const std::optional<QStringList> path = splitValueKey(key, name, error);
    if (!path)
        return false;
    if (isRunKey(*path))
        return AutostartEntries(m_autostartDir).write(name, data, error);
    return modifyHive(
        m_hiveFile,
        [&](Hive &hive, QString *) {
            hive.setString(*path, name, data);
            return true;
        },
        error);
}

bool RegistryHive::deleteValue(const QString &key, const QString &name, QString *error)
{
    const std::optional<QStringList> path = splitKey(key, error);
    if (!path)
        return false;
    if (isRunKey(*path))
        return AutostartEntries(m_autostartDir).remove(name, error);
    return modifyHive(
        m_hiveFile,
        [&](Hive &hive, QString *problem) {
            HiveKey *found = hive.find(*path);
            const qsizetype before = found ? found->values.size() : 0;
            if (found)
                found->values.removeIf(
                    [&name](const HiveValue &value) { return sameName(value.name, name); });
            if (!found || found->values.size() == before) {
                setError(problem, QStringLiteral("The value \"%1\" does not exist in %2.").arg(name, key));
                return false;
            }
            return true;
        },
        error);
}

bool RegistryHive::deleteKey(const QString &key, QString *error)
{
    const std::optional<QStringList> path = splitKey(key, error);
    if (!path)
        return false;
    if (path->isEmpty()) {
        setError(error, QStringLiteral("%1 itself cannot be deleted.").arg(kRootName));
        return false;
    }
    if (isRunKey(*path)) {
        setError(error, QStringLiteral("The Run key cannot be deleted; delete its values instead."));
        return false;
    }
    // Ancestors of the Run key always exist; deleting one removes what the hive stores beneath it.
    const bool alwaysExists = isPrefixOf(*path, kRunPath);
    return modifyHive(
        m_hiveFile,
        [&](Hive &hive, QString *problem) {
            const qsizetype removed = hive.removeSubtree(*path);
            if (removed == 0 && !alwaysExists) {
                setError(problem, QStringLiteral("The key %1 does not exist.").arg(key));
                return false;
            }
            return true;
        },
        error);
}

bool RegistryHive::isReadable(QString *error) const
{
    const LoadedHive loaded = loadHive(m_hiveFile);
    if (!loaded.readable)
        setError(error, loaded.error);
    return loaded.readable;
}
