// SPDX-License-Identifier: GPL-3.0-or-later
#include "web_site.h"

#include "gbk_text.h"
#include "md5_hex.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

#include <utility>

namespace {

const QByteArray HtmlType = QByteArrayLiteral("text/html; charset=utf-8");
// The game grid of the main page holds this many; the page states the full count.
constexpr qsizetype ShownGames = 6;

using Values = QList<std::pair<QByteArray, QString>>;

// Replaces each {{key}} with its value, HTML-escaped. One pass, so a value that looks
// like a placeholder stays text; unknown keys are left as they are.
QByteArray filled(const QByteArray &text, const Values &values)
{
    // "Hi {{name}} {{x}}" with name "<b>" gives "Hi &lt;b&gt; {{x}}". An unclosed "{{" copies the
    // rest of the text unchanged.
    QByteArray out;
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype open = text.indexOf("{{", at);
        const qsizetype close = open < 0 ? -1 : text.indexOf("}}", open + 2);
        if (close < 0) {
            out += text.mid(at);
            break;
        }
        // The key is the exact text between the braces, with no trimming: "{{ name }}" looks up "
        // name ".
        const QByteArray key = text.mid(open + 2, close - open - 2);
        const auto value = std::find_if(values.begin(), values.end(),
                                        [&key](const auto &entry) { return entry.first == key; });
        out += text.mid(at, open - at);
        out +=
            value == values.end() ? text.mid(open, close + 2 - open) : value->second.toHtmlEscaped().toUtf8();
        at = close + 2;
    }
    return out;
}

// Repeats the part between {{#name}} and {{/name}} once per entry.
std::optional<QByteArray> repeated(const QByteArray &text, const QByteArray &name,
                                   const QList<Values> &entries)
{
    // Only the first block with this name is expanded. nullopt means either marker is missing, or
    // the end marker does not come after the start.
    const QByteArray start = "{{#" + name + "}}";
    const QByteArray end = "{{/" + name + "}}";
    const qsizetype from = text.indexOf(start);
    const qsizetype to = from < 0 ? -1 : text.indexOf(end, from);
    if (to < 0)
        return std::nullopt;
    // "a{{#g}}[{{n}}]{{/g}}b" with two entries, n=1 and n=2, gives "a[1][2]b".
    const QByteArray part = text.mid(from + start.size(), to - from - start.size());
    QByteArray parts;
    for (const Values &entry : entries)
        parts += filled(part, entry);
    return text.left(from) + parts + text.mid(to + end.size());
}

// Any placement other than the two named ones gets the combined label.
QString gameKind(std::int8_t placement)
{
    switch (placement) {
    case GameRecord::TreeOnly:
        return QStringLiteral(u"网络游戏");
    case GameRecord::ListOnly:
        return QStringLiteral(u"休闲游戏");
    default:
        return QStringLiteral(u"网络/休闲");
    }
}

std::optional<QByteArray> mainPage(const QByteArray &text, const PortalConfig &config)
{
    // shown counts every game that can be displayed, while games holds at most ShownGames cards.
    // Nine displayable games give six cards and a gameCount of 9.
    QList<Values> games;
    qsizetype shown = 0;
    for (const GameRecord &game : config.games()) {
        const std::int8_t placement = game.placement();
        // The client shows no other placements, so neither does the portal.
        if (placement < GameRecord::TreeOnly || placement > GameRecord::TreeAndList)
            continue;
        ++shown;
        if (games.size() == ShownGames)
            continue;
        const auto servers =
            std::count_if(config.servers().begin(), config.servers().end(),
                          [&game](const ServerRecord &server) { return server.gameId() == game.gameId(); });
        const QString name = Gbk::decode(game.gameName());
        games.append({
            {"name", name},
            {"initial", name.left(1)},
            {"tone", QString::number(games.size() % 4)},
            {"kind", gameKind(placement)},
            {"version", QString::number(game.latestVersion())},
            {"detail", servers > 0 && placement != GameRecord::ListOnly
                           ? QStringLiteral(u"%1 个服务器").arg(servers)
                           : QStringLiteral(u"即点即玩")},
        });
    }
    // nullopt here means the template has no games block; load reports this as an error.
    const auto page = repeated(text, "games", games);
    if (!page)
        return std::nullopt;
    return filled(*page, {{"gameCount", QString::number(shown)}});
}

// The web sites the client opens in the user's browser, all on one page template. The
// partner site is the root too: the client asks for it with "?qh".
struct SiteEntry
{
    const char *path;
    const char16_t *title;
    const char16_t *message;
};
// Matched against the request path exactly; the query string is only shown on the page.
constexpr SiteEntry Sites[] = {
    {"/", u"QuorlinHub 游戏门户", u"欢迎来到游戏门户首页。"},
    {"/pay/", u"账户充值", u"在这里为您的账户充值。"},
    {"/vip/", u"VIP 会员", u"开通 VIP 会员，尊享更多特权。"},
    {"/bbs/", u"玩家论坛", u"与其他玩家交流心得。"},
    {"/reg/", u"注册新用户", u"填写资料，注册一个新账号。"},
};

// Each path segment must name an entry inside the folder: no "." or "..", no empty ones.
bool plainSegments(const QString &path)
{
    // Segment 0 is the part before the leading slash and is skipped. "/games/" (empty last
    // segment), "/games//a" and "/games/./a" are all refused.
    const QStringList segments = path.split(u'/');
    for (qsizetype i = 1; i < segments.size(); ++i) {
        const QString &segment = segments.at(i);
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    }
    return true;
}

QByteArray fileType(const QString &path)
{
    // The suffix is compared in lower case, so "SETUP.ZIP" is served as application/zip.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("htm") || suffix == QLatin1String("html"))
        return HtmlType;
    if (suffix == QLatin1String("txt"))
        return QByteArrayLiteral("text/plain; charset=utf-8");
    if (suffix == QLatin1String("zip"))
        return QByteArrayLiteral("application/zip");
    return QByteArrayLiteral("application/octet-stream");
}

} // namespace

// Every page file must be readable. Reading stops at the first failure, and error names that file.
std::optional<WebSite> WebSite::load(const QString &pagesDir, const PortalConfig &config,
                                     const QString &filesDir, QString *error)
{
    const QDir pages(pagesDir);
    const auto read = [&pages, error](const char *name, QByteArray *into) {
        QFile file(pages.filePath(QLatin1String(name)));
        if (file.open(QIODevice::ReadOnly)) {
            *into = file.readAll();
            return true;
        }
        *error = QStringLiteral("web page %1: %2").arg(file.fileName(), file.errorString());
        return false;
    };
    WebSite site;
    QByteArray mainTemplate;
    if (!read("main.html", &mainTemplate) || !read("top.htm", &site.m_banner) ||
        !read("pop.htm", &site.m_messagePage) || !read("account.html", &site.m_accountTemplate) ||
        !read("account-invalid.html", &site.m_accountInvalid) || !read("error.html", &site.m_errorTemplate) ||
        !read("site.html", &site.m_siteTemplate) || !read("didovezor.exe", &site.m_demoUpdater))
        return std::nullopt;
    // The main page is rendered once here from the configuration's games and servers.
    const auto main = mainPage(mainTemplate, config);
    if (!main) {
        *error = pages.filePath(QStringLiteral("main.html")) +
                 QStringLiteral(" has no {{#games}}...{{/games}} part");
        return std::nullopt;
    }
    site.m_mainPage = *main;
    site.m_users = config.users();
    site.m_config = config;

    // Without a files folder, m_filesRoot stays empty and download answers 404 for every path.
    if (!filesDir.isEmpty()) {
        const QFileInfo root(filesDir);
        if (!root.isDir()) {
            *error = QStringLiteral("--files %1 is not a folder").arg(filesDir);
            return std::nullopt;
        }
        // The canonical path is the prefix that download checks resolved files against.
        site.m_filesRoot = root.canonicalFilePath();
    }
    return site;
}

WebResponse WebSite::respond(const Http::Request &request) const
{
    // Methods other than GET and HEAD get 405; statusHead then adds the Allow field.
    if (request.method != "GET" && !request.isHead())
        return errorPage(405);
    const QByteArray &path = request.path;
    // Paths are compared exactly; the query is held separately in request.query.
    if (path == "/mini/main/")
        return page(m_mainPage);
    if (path == "/mini/ad/top.htm")
        return page(m_banner);
    if (path == "/mini/main/pop.htm")
        return page(m_messagePage);
    if (path == "/mini/main/login.aspx")
        return accountPage(request.query);
    if (path.startsWith("/games/") || path.startsWith("/down/")) {
        WebResponse file = download(path);
        // When the files folder has no updater, the bytes read from the pages folder are served in
        // its place. A 500 for that path is passed on unchanged.
        if (file.status == 404 && path == UpdaterPath)
            return WebResponse{200, fileType(QString::fromLatin1(path)), m_demoUpdater, {}};
        return file;
    }
    for (const SiteEntry &site : Sites) {
        if (path == site.path)
            return page(filled(m_siteTemplate, {{"title", QString::fromUtf16(site.title)},
                                                {"message", QString::fromUtf16(site.message)},
                                                {"query", QString::fromUtf8(request.query)}}));
    }
    return errorPage(404);
}

// Goes through respond, so the digest covers whatever a download of the updater path returns: the
// streamed file, or an in-memory body. A file that cannot be opened gives an empty result.
QByteArray WebSite::updaterDigest() const
{
    Http::Request request;
    request.method = "GET";
    request.path = UpdaterPath;
    const WebResponse served = respond(request);
    if (served.filePath.isEmpty())
        return md5Hex(served.body);
    QFile file(served.filePath);
    return file.open(QIODevice::ReadOnly) ? md5Hex(file.readAll()) : QByteArray();
}

WebResponse WebSite::page(const QByteArray &html) const
{
    return WebResponse{200, HtmlType, html, {}};
}

WebResponse WebSite::accountPage(const QByteArray &query) const
{
    const QUrlQuery items(QString::fromUtf8(query));
    bool idOk = false;
    // uid must parse as an integer and pwd must not be empty. The digest is then compared byte for
    // byte with the stored one, so a digest in a different letter case matches no user.
    const std::int32_t userId = items.queryItemValue(QStringLiteral("uid"), QUrl::FullyDecoded).toInt(&idOk);
    const QByteArray digest = items.queryItemValue(QStringLiteral("pwd"), QUrl::FullyDecoded).toLatin1();
    if (idOk && !digest.isEmpty()) {
        for (const SimUser &user : m_users) {
            if (user.userId == userId && user.passwordDigest == digest) {
                const QString name = Gbk::decode(user.gbkName);
                return page(filled(
                    m_accountTemplate,
                    {{"name", name}, {"initial", name.left(1)}, {"userId", QString::number(user.userId)}}));
            }
        }
    }
    // The client shows whatever the panel receives, so a refusal is a page, not an error.
    return page(m_accountInvalid);
}

WebResponse WebSite::download(const QByteArray &path) const
{
    const QString relative = QString::fromUtf8(path);
    // A path that is not valid UTF-8 does not survive the round trip through QString and is
    // refused before it can reach the file system.
    if (m_filesRoot.isEmpty() || relative.toUtf8() != path || !plainSegments(relative))
        return errorPage(404);
    // relative still starts with "/games/" or "/down/", so files are looked up in those subfolders
    // of the files root.
    const QFileInfo file(m_filesRoot + relative);
    // A link inside the folder must not lead out of it.
    if (!file.isFile() || !file.canonicalFilePath().startsWith(m_filesRoot + u'/'))
        return errorPage(404);
    // How the file is served is looked up by the raw request path, with Whole as the default.
    const DownloadServing serving = m_config.servingOf(path);
    if (serving == DownloadServing::ErrorStatus)
        return errorPage(500);
    // The body is empty; WebConnection streams the file from filePath and passes serving along.
    return WebResponse{200, fileType(relative), {}, file.canonicalFilePath(), serving};
}

WebResponse WebSite::errorPage(int status) const
{
    struct Wording
    {
        int status;
        const char16_t *title;
        const char16_t *message;
    };
    static const Wording wordings[] = {
        {403, u"无法读取", u"服务器无法读取该文件。"},
        {404, u"页面不存在", u"您访问的页面不存在或已被移除。"},
        {408, u"请求超时", u"请求未能及时送达，请重试。"},
        {431, u"请求过大", u"请求头超过了服务器的限制。"},
    };
    // Statuses missing from the table, such as 405, 500 or one returned by parseRequest, get the
    // generic title and message; the reason phrase comes from Http::reasonPhrase for any status.
    const auto found = std::find_if(std::begin(wordings), std::end(wordings),
                                    [status](const Wording &wording) { return wording.status == status; });
    const bool known = found != std::end(wordings);
    return WebResponse{
        status,
        HtmlType,
        filled(m_errorTemplate,
               {{"status", QString::number(status)},
                {"reason", QString::fromLatin1(Http::reasonPhrase(status))},
                {"title", QString::fromUtf16(known ? found->title : u"请求无效")},
                {"message", QString::fromUtf16(known ? found->message : u"服务器无法处理该请求。")}}),
        {}};
}
