// SPDX-License-Identifier: GPL-3.0-or-later
#include "portal_config.h"

#include "gbk_text.h"
#include "portal_packet.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// "/games/1.exe" of "http://host/games/1.exe": what the client will ask the web server for.
QByteArray urlPath(const QByteArray &url)
{
    const qsizetype scheme = url.indexOf("//");
    const qsizetype path = url.indexOf('/', scheme < 0 ? 0 : scheme + 2);
    return path < 0 ? QByteArray("/") : url.mid(path);
}

std::optional<DownloadServing> servingNamed(const QString &name)
{
    // A missing or empty "serve" means the download is served whole.
    if (name.isEmpty() || name == QLatin1String("whole"))
        return DownloadServing::Whole;
    if (name == QLatin1String("truncated"))
        return DownloadServing::Truncated;
    if (name == QLatin1String("error"))
        return DownloadServing::ErrorStatus;
    if (name == QLatin1String("slow"))
        return DownloadServing::Slow;
    return std::nullopt;
}

// Reads one entry of the file; the first problem found is kept with the entry's path
// ("games[2].name") so that the message points at the line to fix.
class EntryReader
{
public:
    EntryReader(const QJsonObject &object, QString where) : m_object(object), m_where(std::move(where)) {}

    bool ok() const { return m_error.isEmpty(); }
    const QString &error() const { return m_error; }

    // The fallback applies only when the key is absent; null or a string still fails. JSON numbers
    // arrive as doubles, and the floor test refuses fractions such as 1.5.
    qint64 integer(const QString &key, qint64 min, qint64 max, std::optional<qint64> fallback = {})
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined() && fallback)
            return *fallback;
        const double number = value.toDouble(std::numeric_limits<double>::quiet_NaN());
        if (!value.isDouble() || std::floor(number) != number || number < double(min) ||
            number > double(max)) {
            fail(key, QStringLiteral("needs a whole number from %1 to %2").arg(min).arg(max));
            // The value returned after a failure is 0. Reading goes on, but only the first error
            // is kept.
            return 0;
        }
        return static_cast<qint64>(number);
    }

    // An optional plain text; empty when absent.
    QString text(const QString &key)
    {
        const QJsonValue value = m_object.value(key);
        // An absent key gives an empty text. A non-string fails and also yields an empty text.
        if (!value.isUndefined() && !value.isString())
            fail(key, QStringLiteral("needs a text"));
        return value.toString();
    }

    // GBK bytes of a text that must leave room for the terminating zero of its field.
    QByteArray gbkText(const QString &key, int fieldWidth, bool required = true)
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined() && !required)
            return {};
        if (!value.isString()) {
            fail(key, QStringLiteral("needs a text"));
            return {};
        }
        const QString text = value.toString();
        const QByteArray gbk = Gbk::encode(text);
        if (Gbk::decode(gbk) != text) {
            fail(key, QStringLiteral("has characters that GBK cannot hold"));
            return {};
        }
        if (gbk.size() >= fieldWidth || gbk.contains('\0')) {
            fail(key, QStringLiteral("is %1 GBK bytes, at most %2 fit").arg(gbk.size()).arg(fieldWidth - 1));
            return {};
        }
        if (required && gbk.isEmpty()) {
            fail(key, QStringLiteral("is empty"));
            return {};
        }
        return gbk;
    }

private:
    // The first error wins; later failures in the same entry are ignored.
    void fail(const QString &key, const QString &what)
    {
        if (m_error.isEmpty())
            m_error = m_where + u'.' + key + u' ' + what;
    }

    QJsonObject m_object;
    QString m_where;
    QString m_error;
};

constexpr qint64 Int32Min = std::numeric_limits<std::int32_t>::min();
constexpr qint64 Int32Max = std::numeric_limits<std::int32_t>::max();

// readOne reports problems through the reader, or returns one that concerns the whole entry.
bool readEntries(const QJsonObject &root, const QString &section, QString *error,
                 const std::function<QString(EntryReader &)> &readOne)
{
    const QJsonValue value = root.value(section);
    if (value.isUndefined())
        return true;
    if (!value.isArray()) {
        *error = section + QStringLiteral(" must be an array");
        return false;
    }
    const QJsonArray entries = value.toArray();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString where = section + u'[' + QString::number(i) + u']';
        if (!entries.at(i).isObject()) {
            *error = where + QStringLiteral(" must be an object");
            return false;
        }
        EntryReader reader(entries.at(i).toObject(), where);
        const QString problem = readOne(reader);
        if (!reader.ok()) {
            *error = reader.error();
            return false;
        }
        if (!problem.isEmpty()) {
            *error = where + u' ' + problem;
            return false;
        }
    }
    return true;
}

} // namespace

// The file's path is put in front of every message, both for open failures and for parse failures.
std::optional<PortalConfig> PortalConfig::load(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = path + QStringLiteral(": ") + file.errorString();
        return std::nullopt;
    }
    auto config = parse(file.readAll(), error);
    if (!config)
        *error = path + QStringLiteral(": ") + *error;
    return config;
}

// Sections are read in this order: closeAnonymous, users, games, servers. Any failure returns
// nullopt, with *error already set.
std::optional<PortalConfig> PortalConfig::parse(const QByteArray &json, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("not valid JSON at offset %1: %2")
                     .arg(parseError.offset)
                     .arg(parseError.errorString());
        return std::nullopt;
    }
    if (!document.isObject()) {
        *error = QStringLiteral("the top level must be an object");
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    PortalConfig config;

    const QJsonValue closeAnonymous = root.value(QStringLiteral("closeAnonymous"));
    if (!closeAnonymous.isUndefined() && !closeAnonymous.isBool()) {
        *error = QStringLiteral("closeAnonymous must be true or false");
        return std::nullopt;
    }
    // closeAnonymous defaults to true when absent.
    config.m_closeAnonymous = closeAnonymous.toBool(true);

    const bool usersRead = readEntries(root, QStringLiteral("users"), error, [&](EntryReader &entry) {
        SimUser user;
        // The name's width is the gap between two offsets in HelloPacket, where the client places
        // its user name.
        user.gbkName =
            entry.gbkText(QStringLiteral("name"), HelloPacket::DigestOffset - HelloPacket::UserNameOffset);
        // The password is required and is stored only as an MD5 digest of its GBK bytes, in
        // uppercase hex.
        const QByteArray password = entry.gbkText(QStringLiteral("password"), 1 << 16);
        user.userId = static_cast<std::int32_t>(
            entry.integer(QStringLiteral("userId"), Int32Min, Int32Max, config.m_users.size() + 1));
        // result defaults to 1 and accepts any value in the byte range -128..255.
        user.acceptedResult = static_cast<std::int8_t>(entry.integer(QStringLiteral("result"), -128, 255, 1));
        user.passwordDigest = QCryptographicHash::hash(password, QCryptographicHash::Md5).toHex().toUpper();
        // Duplicates are checked only when the entry read cleanly, since a failed name is empty.
        // The comparison is byte for byte, so it is case-sensitive.
        if (entry.ok() && config.findUser(user.gbkName))
            return QStringLiteral("repeats the name of an earlier user");
        config.m_users.append(user);
        return QString();
    });
    if (!usersRead)
        return std::nullopt;

    const bool gamesRead = readEntries(root, QStringLiteral("games"), error, [&](EntryReader &entry) {
        const auto id = static_cast<std::int32_t>(entry.integer(QStringLiteral("id"), Int32Min, Int32Max));
        const auto version =
            static_cast<std::int32_t>(entry.integer(QStringLiteral("latestVersion"), Int32Min, Int32Max));
        const QByteArray name = entry.gbkText(QStringLiteral("name"), GameRecord::GameNameSize);
        const QByteArray url =
            entry.gbkText(QStringLiteral("downloadUrl"), GameRecord::DownloadUrlSize, false);
        const auto placement =
            static_cast<std::int8_t>(entry.integer(QStringLiteral("placement"), -128, 127));
        // A bad "serve" value is reported only when no reader error came first, because
        // readEntries checks the reader before the returned problem.
        const std::optional<DownloadServing> serving = servingNamed(entry.text(QStringLiteral("serve")));
        if (!serving)
            return QStringLiteral("serve must be whole, truncated, error or slow");
        if (entry.ok()) {
            config.m_games.append(GameRecord::make(id, version, name, url, placement));
            // Only non-whole modes are recorded, keyed by the URL path the client will request. A
            // game with no download URL is keyed "/".
            if (*serving != DownloadServing::Whole)
                config.m_serving.insert(urlPath(url), *serving);
        }
        return QString();
    });
    if (!gamesRead)
        return std::nullopt;

    const bool serversRead = readEntries(root, QStringLiteral("servers"), error, [&](EntryReader &entry) {
        const auto gameId =
            static_cast<std::int32_t>(entry.integer(QStringLiteral("gameId"), Int32Min, Int32Max));
        const auto port =
            static_cast<std::int32_t>(entry.integer(QStringLiteral("port"), Int32Min, Int32Max));
        const QByteArray name = entry.gbkText(QStringLiteral("name"), ServerRecord::ServerNameSize);
        const QByteArray address = entry.gbkText(QStringLiteral("address"), ServerRecord::ServerAddressSize);
        if (entry.ok())
            config.m_servers.append(ServerRecord::make(gameId, port, name, address));
        return QString();
    });
    if (!serversRead)
        return std::nullopt;
    return config;
}

// Replaces every occurrence of the placeholder in each download URL. The result must leave room
// for the terminating zero. When a URL is too long, the games already rewritten keep their new
// URLs.
bool PortalConfig::useWebAddress(const QString &hostPort, QString *error, QByteArrayView placeholder)
{
    for (GameRecord &game : m_games) {
        QByteArray url = game.downloadUrl();
        if (!url.contains(placeholder))
            continue;
        url.replace(placeholder, hostPort.toLatin1());
        if (url.size() >= GameRecord::DownloadUrlSize) {
            *error = QStringLiteral("download URL %1 is longer than %2 bytes")
                         .arg(QString::fromLatin1(url))
                         .arg(GameRecord::DownloadUrlSize - 1);
            return false;
        }
        // The record is rebuilt with make() from its own fields plus the new URL.
        game = GameRecord::make(game.gameId(), game.latestVersion(), game.gameName(), url, game.placement());
    }
    return true;
}

// A linear search by exact GBK bytes. The returned pointer points into m_users and is valid only
// while that list is unchanged.
const SimUser *PortalConfig::findUser(const QByteArray &gbkName) const
{
    for (const SimUser &user : m_users) {
        if (user.gbkName == gbkName)
            return &user;
    }
    return nullptr;
}
