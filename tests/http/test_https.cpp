// SPDX-License-Identifier: GPL-3.0-or-later
// The HTTP client and the update's URL download over TLS against Debian's nginx on
// loopback, trusted only through SSL_CERT_FILE: whole bodies, redirects in both directions,
// and certificates that must be refused.

#include "cutting_proxy.h"
#include "file_bytes.h"
#include "http_client.h"
#include "loopback_nginx.h"
#include "socket_errors.h"
#include "url_download.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>

namespace {

// Runs the HTTP client and the update download against one nginx started on loopback for the whole
// suite. The server serves a random body of 3 MiB plus 17 bytes from a temporary root and is
// trusted only through SSL_CERT_FILE, which points at its CA file. SetUpTestSuite must run first,
// because each SetUp checks that the server is ready and binds a fresh client to a per-test target
// file. get turns a Get into one string: the thrown error's message, or the event name recorded by
// the OnSuccess or OnFailure handlers. Tests then compare that string, the reply code, the target
// file and the server's access log, which shows whether any request reached nginx.
class Https : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        root = new QTemporaryDir;
        body = new QByteArray(3 * 1024 * 1024 + 17, Qt::Uninitialized);
        // A fixed seed gives the same body on every run. fillRange covers only size()/4 whole
        // words, 3145744 of the 3145745 bytes here, and the last byte goes to setup.exe and into
        // every comparison as it is.
        QRandomGenerator(22).fillRange(reinterpret_cast<quint32 *>(body->data()), body->size() / 4);
        writeFileBytes(root->filePath(QStringLiteral("setup.exe")), *body);
        nginx = new LoopbackNginx(root->path());
        // This is set for the whole process, so every client in the suite trusts only this
        // server's CA. It must follow the LoopbackNginx construction, since caFile comes from it.
        qputenv("SSL_CERT_FILE", QFile::encodeName(nginx->caFile()));
    }
    static void TearDownTestSuite()
    {
        delete nginx;
        delete root;
        delete body;
    }

    // With the body set to target and file mode on, received bytes land in target, which the tests
    // read back after each Get.
    void SetUp() override
    {
        ASSERT_TRUE(nginx->isReady());
        target = dir.filePath(QStringLiteral("file.exe"));
        client.setBody(target);
        client.setInputFileMode(true);
        // The handlers only record which event fired. get resets outcome to none first, so a Get
        // that neither throws nor emits either event is reported as none.
        QObject::connect(&client, &THttpClient::OnSuccess, [this](int) { outcome = "success"; });
        QObject::connect(&client, &THttpClient::OnFailure, [this](int) { outcome = "failure"; });
    }

    // The exception text of a Get, or the event it ended with.
    std::string get(const QString &url)
    {
        outcome = "none";
        try {
            client.Get(url);
        } catch (const HttpClientError &error) {
            return error.message().toStdString();
        }
        return outcome;
    }

    // These are static so the large body and the server are built once per suite, not per test,
    // and TearDownTestSuite deletes them.
    static inline QTemporaryDir *root = nullptr;
    static inline QByteArray *body = nullptr;
    static inline LoopbackNginx *nginx = nullptr;
    QTemporaryDir dir;
    QString target;
    THttpClient client;
    std::string outcome;
};

TEST_F(Https, DownloadsByteForByteAndFollowsARedirectUpToHttps)
{
    // The cases cover a name, a literal IPv4 address, IPv6 over both http and https, and an http
    // URL that the server redirects to https.
    const QString cases[] = {
        nginx->url("https", QStringLiteral("/setup.exe")),
        QStringLiteral("https://127.0.0.1:%1/setup.exe").arg(nginx->port("https")),
        // A host reached over IPv6 only.
        QStringLiteral("http://[::1]:%1/setup.exe").arg(nginx->port("http")),
        QStringLiteral("https://[::1]:%1/setup.exe").arg(nginx->port("https")),
        nginx->url("http", QStringLiteral("/to-https/setup.exe")),
    };
    for (const QString &url : cases) {
        SCOPED_TRACE(url.toStdString());
        // Removing target first means each comparison sees only this case's download.
        QFile::remove(target);
        EXPECT_EQ(get(url), "success");
        EXPECT_EQ(client.ReplyCode(), 200);
        EXPECT_EQ(client.TotalBytes(), body->size());
        EXPECT_TRUE(readFileBytes(target) == *body);
    }
    // The last case was the http URL redirected up to https, so the client ending on the https
    // port shows that the redirect was followed.
    EXPECT_EQ(client.Port(), nginx->port("https"));
}

TEST_F(Https, RefusesWhatTheTrustRulesDoNotAllowWithoutSendingARequest)
{
    // Counting log entries first lets the test prove that the refused cases sent no request.
    const qsizetype requestsBefore = nginx->accessLog().size();
    const struct
    {
        QString url;
        const char *reason;
    } cases[] = {
        {nginx->url("othername", QStringLiteral("/setup.exe")),
         "TLS with localhost failed: The host name did not match any of the valid hosts for this "
         "certificate"},
        // The common name is the host, but the alternative names, which rule, leave it out.
        {nginx->url("cnonly", QStringLiteral("/setup.exe")),
         "TLS with localhost failed: The host name did not match any of the valid hosts for this "
         "certificate"},
        {nginx->url("untrusted", QStringLiteral("/setup.exe")),
         "TLS with localhost failed: The certificate is self-signed, and untrusted"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        // The prefilled target shows that a refused connection leaves an existing file untouched.
        writeFileBytes(target, "kept");
        EXPECT_EQ(get(c.url), c.reason);
        EXPECT_FALSE(client.isConnected());
        EXPECT_EQ(readFileBytes(target), QByteArray("kept")) << "nothing was received";
    }
    EXPECT_EQ(nginx->accessLog().size(), requestsBefore) << "no request went out, in clear or otherwise";

    // With no trusted root at all, even the good certificate is refused.
    const QByteArray trusted = qgetenv("SSL_CERT_FILE");
    // A missing file leaves no trusted root. The saved value is restored before any expectation so
    // that later tests keep the CA.
    qputenv("SSL_CERT_FILE", QFile::encodeName(dir.filePath(QStringLiteral("no-such.pem"))));
    const std::string error = get(nginx->url("https", QStringLiteral("/setup.exe")));
    qputenv("SSL_CERT_FILE", trusted);
    // rfind at position 0 checks only that the message starts with the prefix; the reason after it
    // is not fixed here.
    EXPECT_EQ(error.rfind("TLS with localhost failed: ", 0), 0u) << error;
}

TEST_F(Https, BodyCutWithoutCloseNotifyIsAFailureWithOrWithoutADeclaredLength)
{
    // The proxy forwards to nginx's https port and can drop the connection partway, so no TLS
    // close_notify is sent.
    CuttingProxy proxy(std::uint16_t(nginx->port("https")));
    const QString viaProxy = QStringLiteral("https://localhost:%1").arg(proxy.port());
    const std::string noCloseNotify =
        "TLS with localhost failed: The connection was closed without a TLS close_notify";
    const struct
    {
        QString url;
        std::int64_t cutAfter; // -1: whole
        std::string outcome;
    } cases[] = {
        {viaProxy + QStringLiteral("/nolength/setup.exe"), 1024 * 1024, noCloseNotify},
        {viaProxy + QStringLiteral("/setup.exe"), 1024 * 1024, noCloseNotify},
        // A whole body without a length ends with close_notify; plain http has only the close.
        {viaProxy + QStringLiteral("/nolength/setup.exe"), -1, "success"},
        {nginx->url("http", QStringLiteral("/nolength/setup.exe")), -1, "success"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        // Each case sets the cut before its Get; -1 lets the whole stream through.
        proxy.cutNextAfter(c.cutAfter);
        EXPECT_EQ(get(c.url), c.outcome);
        const QByteArray received = readFileBytes(target);
        if (c.cutAfter < 0) {
            // TotalBytes stays 0 when the response declares no length, yet the full body still
            // arrives.
            EXPECT_EQ(client.TotalBytes(), 0) << "no length was declared";
            EXPECT_TRUE(received == *body);
        } else {
            EXPECT_LT(received.size(), body->size());
            // A cut download must keep an exact prefix of the body, never bytes that differ from
            // it.
            EXPECT_TRUE(received == body->left(received.size())) << "what arrived is kept for a resume";
        }
    }
}

TEST_F(Https, NeverFollowsARedirectDownToPlainHttp)
{
    const qsizetype requestsBefore = nginx->accessLog().size();
    EXPECT_EQ(get(nginx->url("https", QStringLiteral("/to-http/setup.exe"))),
              "Redirect from https to a plain address refused: " +
                  nginx->url("http", QStringLiteral("/setup.exe")).toStdString());
    // Only entries after requestsBefore are kept. Exactly one, the 302 on the https path, shows
    // the plain http target was never fetched.
    const QStringList requests = nginx->accessLog(requestsBefore + 1).mid(requestsBefore);
    ASSERT_EQ(requests.size(), 1) << requests.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(requests[0].startsWith(QStringLiteral("/to-http/setup.exe 302 ")));
}

TEST_F(Https, UpdateDownloadKeepsTheSameRules)
{
    QString error;
    // UrlDownload is a separate path, but it relies on the same SSL_CERT_FILE trust set for the
    // suite.
    EXPECT_TRUE(UrlDownload::toFile(QUrl(nginx->url("https", QStringLiteral("/setup.exe"))), target, &error))
        << error.toStdString();
    EXPECT_TRUE(readFileBytes(target) == *body);

    const struct
    {
        QString url;
        const char *reason;
    } refused[] = {
        {nginx->url("othername", QStringLiteral("/setup.exe")), "The host name did not match"},
        {nginx->url("cnonly", QStringLiteral("/setup.exe")), "The host name did not match"},
        {nginx->url("untrusted", QStringLiteral("/setup.exe")), "self-signed"},
        {nginx->url("https", QStringLiteral("/to-http/setup.exe")), "insecure redirect"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.url.toStdString());
        error.clear();
        EXPECT_FALSE(UrlDownload::toFile(QUrl(c.url), target, &error));
        // Only a case-insensitive fragment of the reason is matched, since UrlDownload's messages
        // are checked just for containing it.
        EXPECT_TRUE(error.contains(QLatin1String(c.reason), Qt::CaseInsensitive)) << error.toStdString();
        // The first download left target in place, yet after each refused download no file may
        // exist there.
        EXPECT_FALSE(QFile::exists(target));
    }
}

} // namespace
