// SPDX-License-Identifier: GPL-3.0-or-later
#include "registry_hive.h"

#include "atomic_file.h"
#include "autostart_entries.h"
#include "hive_document.h"
#include "no_follow_file.h"
#include "registry_files.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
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

// Used only to name the root in deleteKey's refusal for an empty path.
const QLatin1String kRootName("HKEY_CURRENT_USER");
// Values under exactly this path are kept as autostart entries in the autostart folder, not in the
// hive file; this path and each of its prefixes are reported as existing keys.
const QStringList kRunPath = {QStringLiteral("SOFTWARE"), QStringLiteral("Microsoft"),
                              QStringLiteral("Windows"), QStringLiteral("CurrentVersion"),
                              QStringLiteral("Run")};
// Long enough for a slow installer's write, short enough that a hung holder is reported.
constexpr int kLockTimeoutMs = 15000;
// 100 ms in nanoseconds: only a file whose modification time lies more than this in the past has
// its stamp trusted without comparing bytes.
constexpr qint64 kSettledNs = 100 * 1000 * 1000;

using KeyId = HiveDocument::KeyId;

// Equal length and every component equal ignoring case, so {"Software", "microsoft"} matches
// {"SOFTWARE", "Microsoft"}.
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

// The size test comes first so first() is never asked for more elements than path holds; an empty
// prefix, the root, matches every path.
bool isPrefixOf(const QStringList &prefix, const QStringList &path)
{
    return prefix.size() <= path.size() && samePath(prefix, path.first(prefix.size()));
}

// Only the Run key itself goes to the autostart entries; its subkeys stay in the hive.
bool isRunKey(const QStringList &path)
{
    return samePath(path, kRunPath);
}

// A key path that a write may create: within Windows' limits.
std::optional<QStringList> splitNewKey(const QString &key, QString *error)
{
    // Shape errors come from splitPath first; depth and per-level length are checked only on a
    // path that parsed.
    std::optional<QStringList> path = HiveDocument::splitPath(key, error);
    if (!path)
        return std::nullopt;
    if (path->size() > RegistryHive::MaxKeyDepth) {
        setError(error, QStringLiteral("The key name has %1 levels; at most %2 are allowed.")
                            .arg(path->size())
                            .arg(RegistryHive::MaxKeyDepth));
        return std::nullopt;
    }
    for (const QString &name : std::as_const(*path)) {
        if (name.size() > RegistryHive::MaxKeyNameLength) {
            // Only the first 40 characters are quoted so an overlong name does not flood the
            // message.
            setError(error,
                     QStringLiteral("The key name \"%1...\" has %2 characters at one level; at most %3 "
                                    "are allowed.")
                         .arg(name.left(40))
                         .arg(name.size())
                         .arg(RegistryHive::MaxKeyNameLength));
            return std::nullopt;
        }
    }
    return path;
}

// The value name is checked before the key path, so when both are bad the error names the value; a
// path comes back only when both pass.
std::optional<QStringList> splitNewValue(const QString &key, const QString &name, QString *error)
{
    if (hasControlCharacter(name)) {
        setError(error,
                 QStringLiteral("The value name \"%1\" contains control or invalid characters.").arg(name));
        return std::nullopt;
    }
    if (name.size() > RegistryHive::MaxValueNameLength) {
        setError(error, QStringLiteral("The value name \"%1...\" has %2 characters; at most %3 are allowed.")
                            .arg(name.left(40))
                            .arg(name.size())
                            .arg(RegistryHive::MaxValueNameLength));
        return std::nullopt;
    }
    return splitNewKey(key, error);
}

// Held for the whole read-change-replace of a write; flock() is released by the kernel
// when a writer dies, so a crashed installer never leaves the hive locked.
class HiveLock
{
public:
    HiveLock() = default;
    // Copying is deleted because the destructor closes m_fd; two copies would close one descriptor
    // twice.
    HiveLock(const HiveLock &) = delete;
    HiveLock &operator=(const HiveLock &) = delete;
    ~HiveLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool acquire(const QString &path, QString *error)
    {
        // The lock lives in its own file beside the hive, created 0600 when absent, because every
        // write replaces the hive with a new inode and a lock on the old one would guard nothing.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            setError(error, QStringLiteral("Cannot open the lock file %1: %2")
                                .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
            return false;
        }
        const QDeadlineTimer deadline(kLockTimeoutMs);
        // Non-blocking attempts are polled every 2 ms until the 15 s deadline, so a stuck holder
        // gives an error instead of a hang; EINTR retries at once and any error but EWOULDBLOCK
        // fails immediately.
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
        // The lock is held until the destructor closes the descriptor, so it lasts as long as this
        // object; on failure an opened descriptor is closed there too.
        return true;
    }

private:
    int m_fd = -1;
};

// A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask, and ~/.config is
// used instead.
QString configHome()
{
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return configured;
    return QDir::homePath() + QLatin1String("/.config");
}

// The views read a few values per game on every rebuild and a query reads many; parsing
// the file only when it changed keeps that cheap. Every write replaces the file, so a new
// inode, size or time tells that it changed. The time has the kernel's coarse resolution, so
// a file changed in place within one tick keeps its stamp: a document read less than
// kSettledNs after that time is trusted only while the file still holds the same bytes.
struct FileStamp
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    qint64 modifiedNs = 0;
    // All four fields must match; a different device, inode, size or nanosecond modification time
    // counts as a changed file.
    bool operator==(const FileStamp &) const = default;
};

// The shared pointer lets every reader and the cache hold the same parsed document, which stays
// alive after the cache drops or replaces its entry.
struct LoadedHive
{
    // Null when the file cannot be read; then error says why.
    std::shared_ptr<const HiveDocument> document;
    QString error;
};

struct CachedHive
{
    FileStamp stamp;
    // Set once the file was seen more than kSettledNs after its modification time; only then does
    // a matching stamp alone return the cached document.
    bool settled = false;
    // Kept only until the stamp can be trusted alone.
    QByteArray bytes;
    LoadedHive loaded;
};

// Wall-clock time, the clock the file's modification time is measured on; a clock set back only
// makes the difference smaller, which delays settling.
qint64 nowNs()
{
    timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// lstat stamps a symbolic link itself, not its target. A missing file returns nothing with error
// left empty, which loadHive reads as an empty hive; any other failure sets error.
std::optional<FileStamp> stampOf(const QString &path, QString *error)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        if (errno != ENOENT)
            setError(error, QStringLiteral("Cannot read the registry file %1: %2").arg(path, systemError()));
        return std::nullopt;
    }
    return FileStamp{info.st_dev, info.st_ino, info.st_size,
                     qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// A parse failure gives a null document with the parser's problem in the message.
LoadedHive parseHiveFile(const QString &path, const QByteArray &bytes)
{
    QString problem;
    std::optional<HiveDocument> document = HiveDocument::parse(bytes, &problem);
    if (!document)
        return {nullptr, QStringLiteral("The registry file %1 is damaged (%2).").arg(path, problem)};
    return {std::make_shared<const HiveDocument>(std::move(*document)), {}};
}

// Guards the cache map and each entry in it; loadHive holds it only around lookups, never while
// reading or parsing, so two threads may parse the same file and the later remember wins.
QMutex cacheMutex;
QHash<QString, CachedHive> &hiveCache()
{
    static QHash<QString, CachedHive> cache;
    return cache;
}

void remember(const QString &path, CachedHive entry)
{
    const QMutexLocker locker(&cacheMutex);
    QHash<QString, CachedHive> &cache = hiveCache();
    // At most eight paths are kept: a ninth new path clears the whole cache instead of evicting
    // one, while storing under a cached path never clears.
    if (cache.size() >= 8 && !cache.contains(path))
        cache.clear();
    cache.insert(path, std::move(entry));
}

LoadedHive loadHive(const QString &path)
{
    // One document shared by every load of a missing file, so a hive not written yet reads as one
    // with no keys.
    static const std::shared_ptr<const HiveDocument> empty = std::make_shared<const HiveDocument>();
    QString error;
    const std::optional<FileStamp> stamp = stampOf(path, &error);
    // No stamp with an empty error means the file does not exist; any other stat failure yields a
    // null document with that error.
    if (!stamp)
        return {error.isEmpty() ? empty : nullptr, error};
    // Checked on the stamp's size before any read, so an oversized file is never loaded.
    if (stamp->size > RegistryHive::MaxFileBytes)
        return {nullptr, QStringLiteral("The registry file %1 is too large.").arg(path)};
    // Example: a file modified 50 ms ago is not settled, so even a matching stamp leads to reading
    // and comparing its bytes; at 150 ms the stamp alone decides.
    const bool settled = nowNs() - stamp->modifiedNs > kSettledNs;
    {
        const QMutexLocker locker(&cacheMutex);
        const auto it = hiveCache().constFind(path);
        // Fast path: same stamp and settled, so the file is neither read nor parsed.
        if (it != hiveCache().cend() && it->stamp == *stamp && it->settled)
            return it->loaded;
    }
    // Every write replaces the file: a link or anything but a regular file there was planted.
    NoFollowFile::Result file = NoFollowFile::read(path, RegistryHive::MaxFileBytes);
    if (file.outcome == NoFollowFile::Outcome::TooLarge)
        return {nullptr, QStringLiteral("The registry file %1 is too large.").arg(path)};
    if (!file.ok())
        return {nullptr, QStringLiteral("Cannot read the registry file %1").arg(file.error)};
    const QByteArray bytes = std::move(file.bytes);
    {
        const QMutexLocker locker(&cacheMutex);
        const auto it = hiveCache().find(path);
        // Same stamp and same bytes as cached, so the parse is reused; once the file has settled
        // the entry is promoted and its bytes dropped, so later calls take the fast path.
        if (it != hiveCache().end() && it->stamp == *stamp && it->bytes == bytes) {
            if (settled) {
                it->settled = true;
                it->bytes.clear();
            }
            return it->loaded;
        }
    }
    // A damaged file is cached too, so its error comes back without reparsing until the file
    // changes; bytes are kept only while unsettled, for the comparison above.
    LoadedHive loaded = parseHiveFile(path, bytes);
    remember(path, {*stamp, settled, settled ? QByteArray() : bytes, loaded});
    return loaded;
}

// What a change reports to modifyHive: None leaves the file alone and succeeds, Made serializes
// and replaces it, Refused fails with whatever error the change set.
enum class Change {
    None,
    Made,
    Refused,
};

// Under the lock: take the hive as the file holds it now, let the change act on a copy and
// replace the file when something changed.
bool modifyHive(const QString &path, const std::function<Change(HiveDocument &, QString *)> &change,
                QString *error)
{
    // The folder is made before locking because the lock file is created beside the hive.
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) {
        setError(error, QStringLiteral("Cannot create the folder %1.").arg(dir));
        return false;
    }
    HiveLock lock;
    if (!lock.acquire(path + QLatin1String(".lock"), error))
        return false;
    // Loaded after the lock is taken, so the change sees every write finished before it; the cache
    // still serves it when the stamp matches.
    const LoadedHive loaded = loadHive(path);
    if (!loaded.document) {
        setError(error, loaded.error + QLatin1String(" It was left unchanged."));
        return false;
    }
    // The loaded document is const and may be shared with the cache and readers, so the change
    // acts on a copy; a refused or failed write leaves the cached document as it was.
    auto document = std::make_shared<HiveDocument>(*loaded.document);
    switch (change(*document, error)) {
    case Change::Refused:
        return false;
    case Change::None:
        return true;
    case Change::Made:
        break;
    }
    const QByteArray bytes = document->serialize();
    // The limit is checked on the serialized result, so a write never leaves a file that loadHive
    // would refuse as too large.
    if (bytes.size() > RegistryHive::MaxFileBytes) {
        setError(error,
                 QStringLiteral("The registry file %1 would grow to %2 bytes, past the %3 it may hold; "
                                "nothing was written.")
                     .arg(path)
                     .arg(bytes.size())
                     .arg(RegistryHive::MaxFileBytes));
        return false;
    }
    // After the replace the new stamp is cached unsettled with the written bytes, so the next read
    // compares bytes once and skips the parse; a failed stat leaves the cache as it was.
    if (!AtomicFile::replacePrivate(path, bytes, error))
        return false;
    // The next reads, by the views right after a start's registration for one, need not
    // parse what was just written.
    if (const std::optional<FileStamp> stamp = stampOf(path, nullptr))
        remember(path, {*stamp, false, bytes, {std::move(document), {}}});
    return true;
}

} // namespace

// The hive file and the autostart folder both sit under the XDG config home.
RegistryHive RegistryHive::forCurrentUser()
{
    const QString config = configHome();
    return RegistryHive(config + QLatin1String("/quorlinhub/HKCU.reg"), config + QLatin1String("/autostart"));
}

RegistryHive::RegistryHive(QString hiveFile, QString autostartDir)
    : m_hiveFile(std::move(hiveFile)), m_autostartDir(std::move(autostartDir))
{
}

// The root (an empty path), the Run key and every key between them exist without a file lookup; in
// an unreadable hive no other key exists.
bool RegistryHive::keyExists(const QString &key) const
{
    const std::optional<QStringList> path = HiveDocument::splitPath(key, nullptr);
    if (!path)
        return false;
    if (isPrefixOf(*path, kRunPath))
        return true;
    const LoadedHive loaded = loadHive(m_hiveFile);
    return loaded.document && loaded.document->findKey(*path);
}

// Only string values are returned; a value of another kind reads as absent, like a missing key or
// value.
std::optional<QString> RegistryHive::readString(const QString &key, const QString &name) const
{
    const std::optional<QStringList> path = HiveDocument::splitPath(key, nullptr);
    if (!path)
        return std::nullopt;
    if (isRunKey(*path))
        return AutostartEntries(m_autostartDir).read(name);
    const LoadedHive loaded = loadHive(m_hiveFile);
    const std::optional<KeyId> found = loaded.document ? loaded.document->findKey(*path) : std::nullopt;
    const HiveDocument::Value *value = found ? loaded.document->findValue(*found, name) : nullptr;
    if (!value || !value->isString)
        return std::nullopt;
    return value->data;
}

QStringList RegistryHive::valueNames(const QString &key) const
{
    QStringList names;
    const std::optional<QStringList> path = HiveDocument::splitPath(key, nullptr);
    if (!path)
        return names;
    if (isRunKey(*path))
        return AutostartEntries(m_autostartDir).names();
    const LoadedHive loaded = loadHive(m_hiveFile);
    const std::optional<KeyId> found = loaded.document ? loaded.document->findKey(*path) : std::nullopt;
    if (found) {
        for (const HiveDocument::Value &value : loaded.document->values(*found))
            names.append(value.name);
    }
    return names;
}

// Built on values(), so the Run key's autostart entries appear here as well.
QList<RegistryHive::StringValue> RegistryHive::stringValues(const QString &key) const
{
    QList<StringValue> strings;
    for (const HiveDocument::Value &value : values(key)) {
        if (value.isString)
            strings.append({value.name, value.data});
    }
    return strings;
}

QList<HiveDocument::Value> RegistryHive::values(const QString &key) const
{
    const std::optional<QStringList> path = HiveDocument::splitPath(key, nullptr);
    if (!path)
        return {};
    // An entry that names() lists but read() cannot return is left out.
    if (isRunKey(*path)) {
        QList<HiveDocument::Value> entries;
        const AutostartEntries autostart(m_autostartDir);
        for (const QString &name : autostart.names()) {
            if (const std::optional<QString> data = autostart.read(name))
                entries.append({name, *data, true});
        }
        return entries;
    }
    const LoadedHive loaded = loadHive(m_hiveFile);
    const std::optional<KeyId> found = loaded.document ? loaded.document->findKey(*path) : std::nullopt;
    return found ? loaded.document->values(*found) : QList<HiveDocument::Value>();
}

QStringList RegistryHive::subKeyNames(const QString &key) const
{
    QStringList names;
    const std::optional<QStringList> path = HiveDocument::splitPath(key, nullptr);
    if (!path)
        return names;
    const LoadedHive loaded = loadHive(m_hiveFile);
    const std::optional<KeyId> found = loaded.document ? loaded.document->findKey(*path) : std::nullopt;
    if (found) {
        for (const KeyId subKey : loaded.document->subKeys(*found))
            names.append(loaded.document->keyName(subKey));
    }
    // The Run key and its parents exist even when the file has none of them.
    if (path->size() < kRunPath.size() && isPrefixOf(*path, kRunPath)) {
        const QString &implied = kRunPath[path->size()];
        const auto byName = [](const QString &a, const QString &b) {
            return QString::compare(a, b, Qt::CaseInsensitive) < 0;
        };
        const auto place = std::lower_bound(names.begin(), names.end(), implied, byName);
        if (place == names.end() || !sameName(*place, implied))
            names.insert(place, implied);
    }
    return names;
}

// The root and the Run key are never stored in the hive, so creating them succeeds without
// touching the file; otherwise the file is rewritten only if the key count grew.
bool RegistryHive::createKey(const QString &key, QString *error)
{
    const std::optional<QStringList> path = splitNewKey(key, error);
    if (!path)
        return false;
    if (path->isEmpty() || isRunKey(*path))
        return true;
    return modifyHive(
        m_hiveFile,
        [&path](HiveDocument &document, QString *) {
            const qsizetype before = document.keyCount();
            document.createKey(*path);
            return document.keyCount() == before ? Change::None : Change::Made;
        },
        error);
}

// Both names are checked before anything is written; a Run key value goes to the autostart
// entries, otherwise missing keys are created and the file rewritten only if the value or key
// count changed.
bool RegistryHive::writeString(const QString &key, const QString &name, const QString &data, QString *error)
{
    const std::optional<QStringList> path = splitNewValue(key, name, error);
    if (!path)
        return false;
    if (isRunKey(*path))
        return AutostartEntries(m_autostartDir).write(name, data, error);
    return modifyHive(
        m_hiveFile,
        [&](HiveDocument &document, QString *) {
            const qsizetype before = document.keyCount();
            const bool valueChanged = document.setValue(document.createKey(*path), {name, data, true});
            return valueChanged || document.keyCount() != before ? Change::Made : Change::None;
        },
        error);
}

// Uses plain splitPath, not the creation limits, so any parsable key is accepted; a missing key or
// value is refused with an error rather than counted as done.
bool RegistryHive::deleteValue(const QString &key, const QString &name, QString *error)
{
    const std::optional<QStringList> path = HiveDocument::splitPath(key, error);
    if (!path)
        return false;
    if (isRunKey(*path))
        return AutostartEntries(m_autostartDir).remove(name, error);
    return modifyHive(
        m_hiveFile,
        [&](HiveDocument &document, QString *problem) {
            const std::optional<KeyId> found = document.findKey(*path);
            if (!found || !document.removeValue(*found, name)) {
                setError(problem, QStringLiteral("The value \"%1\" does not exist in %2.").arg(name, key));
                return Change::Refused;
            }
            return Change::Made;
        },
        error);
}

bool RegistryHive::deleteKey(const QString &key, QString *error)
{
    const std::optional<QStringList> path = HiveDocument::splitPath(key, error);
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
        [&](HiveDocument &document, QString *problem) {
            const std::optional<KeyId> found = document.findKey(*path);
            if (found) {
                document.removeKey(*found);
                return Change::Made;
            }
            // An absent ancestor of the Run key counts as already deleted: success without a
            // write.
            if (alwaysExists)
                return Change::None;
            setError(problem, QStringLiteral("The key %1 does not exist.").arg(key));
            return Change::Refused;
        },
        error);
}

// A missing file counts as readable, since it loads as the empty document.
bool RegistryHive::isReadable(QString *error) const
{
    const LoadedHive loaded = loadHive(m_hiveFile);
    if (!loaded.document)
        setError(error, loaded.error);
    return loaded.document != nullptr;
}
