// SPDX-License-Identifier: GPL-3.0-or-later
// URL parsing, request building and the error texts, without a connection.

#include "http_client.h"
#include "socket_errors.h"

#include <gtest/gtest.h>

namespace {

// Checks THttpClient's URL parsing and request building, TExStringList's header editing and
// socketErrorText, all without opening a connection. Each UrlCase gives a URL with the host, port,
// path, rewritten URL and secure flag that ParseUrl must leave. The later tests show that ParseUrl
// keeps the host and port of an earlier URL where the new one omits them. They also show that it
// throws ConversionError for a bad port and another HttpClientError for an empty URL, and that it
// cuts the path to 256 characters. In each test BuildRequest runs after ParseUrl, and its lines
// carry the parsed path and host.
struct UrlCase
{
    const char *url;
    const char *host;
    int port;
    const char *path;
    // This is the URL as ParseUrl leaves it: a slash is appended when there is no path, and
    // otherwise it is unchanged, case included.
    const char *urlAfter;
    bool secure = false;
};

TEST(ParseUrl, SplitsHostPortAndPath)
{
    // Default ports follow the scheme: 80 for http and for no scheme in a fresh client, 21 for
    // ftp, 70 for gopher and 443 for https. Schemes match in any case, while the host and path
    // keep their case and spaces.
    const UrlCase cases[] = {
        {"http://host/dir/file.exe", "host", 80, "/dir/file.exe", "http://host/dir/file.exe"},
        {"http://host:8080/x", "host", 8080, "/x", "http://host:8080/x"},
        {"http://host", "host", 80, "/", "http://host/"},
        {"http://host/", "host", 80, "/", "http://host/"},
        {"host/x", "host", 80, "/x", "host/x"},
        {"HTTP://Some.Host/a b", "Some.Host", 80, "/a b", "HTTP://Some.Host/a b"},
        {"ftp://files/pub", "files", 21, "/pub", "ftp://files/pub"},
        {"gopher://hole/", "hole", 70, "/", "gopher://hole/"},
        {"https://host/x", "host", 443, "/x", "https://host/x", true},
        {"HTTPS://host:8443", "host", 8443, "/", "HTTPS://host:8443/", true},
    };
    for (const UrlCase &c : cases) {
        // A fresh client per case keeps the host and port of one case from carrying into the next.
        THttpClient client;
        client.setUrl(QString::fromLatin1(c.url));
        client.ParseUrl();
        EXPECT_EQ(client.Host(), QLatin1String(c.host)) << c.url;
        EXPECT_EQ(client.Port(), c.port) << c.url;
        EXPECT_EQ(client.RequestPath(), QLatin1String(c.path)) << c.url;
        EXPECT_EQ(client.Url(), QLatin1String(c.urlAfter)) << c.url;
        EXPECT_EQ(client.Secure(), c.secure) << c.url;
    }
}

TEST(ParseUrl, PortAndHostCarryOverOnlyWhereTheUrlLeavesThemOut)
{
    THttpClient client;
    client.setUrl(QStringLiteral("http://first:8080/a"));
    client.ParseUrl();
    // A URL with no scheme and no ':' takes the new host but keeps 8080 from before.
    client.setUrl(QStringLiteral("second/b"));
    client.ParseUrl();
    EXPECT_EQ(client.Host(), QStringLiteral("second"));
    EXPECT_EQ(client.Port(), 8080) << "a URL without ':' keeps the port";

    client.setUrl(QStringLiteral("/c"));
    client.ParseUrl();
    EXPECT_EQ(client.Host(), QStringLiteral("second")) << "an empty host part keeps the host";
    EXPECT_EQ(client.RequestPath(), QStringLiteral("/c"));

    client.setUrl(QStringLiteral("http://third/d"));
    client.ParseUrl();
    EXPECT_EQ(client.Port(), 80) << "a scheme resets the port";
}

TEST(ParseUrl, RejectsUnusableUrls)
{
    const auto message = [](const char *url) -> std::string {
        THttpClient client;
        client.setUrl(QString::fromLatin1(url));
        try {
            client.ParseUrl();
        } catch (const ConversionError &error) {
            return "conversion: " + error.message().toStdString();
        } catch (const HttpClientError &error) {
            return error.message().toStdString();
        }
        return "no error";
    };
    EXPECT_EQ(message(""), "Empty URL");
    EXPECT_EQ(message("http://host:abc/x"), "conversion: \"abc\" is not a valid port number");
    // An empty port after ':' is a conversion error, not a fall back to the default.
    EXPECT_EQ(message("http://host:/x"), "conversion: \"\" is not a valid port number");
    // 70000 is rejected because it is above the largest port, 65535.
    EXPECT_EQ(message("http://host:70000/x"), "conversion: \"70000\" is not a valid port number");
}

TEST(ParseUrl, KeepsAtMost256CharactersOfThePath)
{
    THttpClient client;
    // Here the path is 401 characters, a slash and 400 letters, and ParseUrl cuts it to 256.
    client.setUrl(QStringLiteral("http://host/") + QString(400, QLatin1Char('a')));
    client.ParseUrl();
    EXPECT_EQ(client.RequestPath().size(), 256);
}

TEST(BuildRequest, SendsTheFiveLinesOfADownload)
{
    THttpClient client;
    client.setUrl(QStringLiteral("http://host:8080/dir/file.exe"));
    client.ParseUrl();
    client.BuildRequest();
    // The request uses HTTP/1.0, and the Host line omits the port even when the URL gives 8080.
    EXPECT_EQ(client.RequestLines().lines(),
              QStringList(
                  {QStringLiteral("GET /dir/file.exe HTTP/1.0"), QStringLiteral("Host: host"),
                   QStringLiteral("Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff"),
                   QStringLiteral("Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript"),
                   QStringLiteral("Content-type: application/x-www-form-urlencoded")}));
}

TEST(BuildRequest, AddsOnlyTheHeaderInfoFieldsThatAreSet)
{
    THttpClient client;
    client.setUrl(QStringLiteral("http://host/"));
    client.HeaderInfo().Cookie = QStringLiteral("id=7");
    client.HeaderInfo().UserId = QStringLiteral("user");
    client.ParseUrl();
    client.BuildRequest();
    // This is the five base lines plus Cookie; UserId alone adds nothing.
    EXPECT_EQ(client.RequestLines().count(), 6);
    // Header names are looked up without regard to case.
    EXPECT_EQ(client.RequestLines().value(QStringLiteral("cookie")), QStringLiteral("id=7"));
    EXPECT_EQ(client.RequestLines().indexOfName(QStringLiteral("Authorization")), -1)
        << "needs a password too";

    client.HeaderInfo().Password = QStringLiteral("pass");
    client.HeaderInfo().LocalProgram = QStringLiteral("Agent/1");
    client.BuildRequest();
    // Setting Password completes the pair with UserId, so the rebuilt request now carries
    // Authorization.
    EXPECT_EQ(client.RequestLines().value(QStringLiteral("Authorization")),
              QStringLiteral("Basic dXNlcjpwYXNz"));
    EXPECT_EQ(client.RequestLines().value(QStringLiteral("User-Agent")), QStringLiteral("Agent/1"));
    // Fields added by HeaderInfo come before Content-type, which stays last.
    EXPECT_EQ(client.RequestLines().lines().last(),
              QStringLiteral("Content-type: application/x-www-form-urlencoded"));
}

TEST(ExStringList, SetsReplacesAndDeletesByName)
{
    TExStringList list;
    list.add(QStringLiteral("Accept: a"));
    list.setValue(QStringLiteral("Cookie"), QStringLiteral("x"));
    // setValue replaces an existing name in any case and takes the new spelling; setting an empty
    // value deletes the line.
    list.setValue(QStringLiteral("COOKIE"), QStringLiteral("y"));
    EXPECT_EQ(list.lines(), QStringList({QStringLiteral("Accept: a"), QStringLiteral("COOKIE: y")}));
    list.setValue(QStringLiteral("cookie"), QString());
    EXPECT_EQ(list.lines(), QStringList({QStringLiteral("Accept: a")}));
}

TEST(SocketErrorText, UsesTheTableAndNamesUnknownCodes)
{
    EXPECT_EQ(socketErrorText(10061), QStringLiteral("10061:Connection refused"));
    EXPECT_EQ(socketErrorText(10054), QStringLiteral("10054:Connection reset by peer"));
    EXPECT_EQ(socketErrorText(11004), QStringLiteral("11004:Valid name, no data record of requested type"));
    // Codes outside the table, 0 included, get the Unknown Error text without the code prefix.
    EXPECT_EQ(socketErrorText(10001), QStringLiteral("Unknown Error No. 10001"));
    EXPECT_EQ(socketErrorText(0), QStringLiteral("Unknown Error No. 0"));
}

} // namespace
