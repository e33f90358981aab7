// SPDX-License-Identifier: GPL-3.0-or-later
// Which host names a certificate vouches for, on certificates made by openssl for each case.

#include "tls_trust.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>

namespace {

// A self-signed certificate with the common name and, unless empty, the alternative names
// (openssl's subjectAltName syntax).
QSslCertificate makeCertificate(const QString &commonName, const QString &alternativeNames)
{
    // The folder and the key and certificate files are removed when it goes out of scope, after
    // the certificate has been read into memory.
    QTemporaryDir dir;
    const QString pem = dir.filePath(QStringLiteral("cert.pem"));
    // A one-day self-signed certificate on a new P-256 key left without a passphrase (-nodes); of
    // the subject, only the CN comes from commonName.
    QStringList arguments = {QStringLiteral("req"),
                             QStringLiteral("-x509"),
                             QStringLiteral("-newkey"),
                             QStringLiteral("ec"),
                             QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:P-256"),
                             QStringLiteral("-nodes"),
                             QStringLiteral("-keyout"),
                             dir.filePath(QStringLiteral("key.pem")),
                             QStringLiteral("-subj"),
                             QStringLiteral("/CN=") + commonName,
                             QStringLiteral("-days"),
                             QStringLiteral("1"),
                             QStringLiteral("-out"),
                             pem};
    // With an empty alternativeNames no extension is added, which gives the rows where only the
    // common name can count.
    if (!alternativeNames.isEmpty())
        arguments << QStringLiteral("-addext") << QStringLiteral("subjectAltName=") + alternativeNames;
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    // A missing openssl, a run past 30 seconds or a non-zero exit each give a null certificate,
    // which the test stops on at ASSERT_FALSE(isNull()).
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return QSslCertificate();
    const QList<QSslCertificate> read = QSslCertificate::fromPath(pem);
    // fromPath returns a list; the first certificate in the file is used.
    return read.isEmpty() ? QSslCertificate() : read.first();
}

// namesHost on 19 name combinations plus a null certificate.
TEST(TlsTrust, AlternativeNamesRuleAndTheCommonNameCountsOnlyWithoutThem)
{
    // Each row: the certificate's common name, its alternative names in openssl syntax, the host
    // asked about and whether it is named.
    const struct
    {
        const char *commonName;
        const char *alternativeNames;
        const char *host;
        bool named;
    } cases[] = {
        {"example.test", "", "example.test", true},
        {"example.test", "", "EXAMPLE.test", true},
        {"example.test", "", "other.test", false},
        // Alternative names present: the common name no longer counts.
        {"example.test", "DNS:other.test", "example.test", false},
        {"example.test", "DNS:other.test", "other.test", true},
        {"example.test", "DNS:a.test,DNS:example.test", "example.test", true},
        {"example.test", "IP:127.0.0.1", "example.test", false},
        // Addresses are named by address entries, in either family.
        {"127.0.0.1", "DNS:localhost", "127.0.0.1", false},
        {"localhost", "DNS:localhost,IP:127.0.0.1,IP:::1", "127.0.0.1", true},
        {"localhost", "DNS:localhost,IP:127.0.0.1,IP:::1", "::1", true},
        {"localhost", "DNS:localhost,IP:127.0.0.1", "::1", false},
        {"localhost", "DNS:127.0.0.1", "127.0.0.1", false},
        {"127.0.0.1", "", "127.0.0.1", true},
        // A wildcard stands for one whole leftmost label.
        {"x", "DNS:*.example.test", "www.example.test", true},
        {"x", "DNS:*.example.test", "example.test", false},
        {"x", "DNS:*.example.test", "a.www.example.test", false},
        {"x", "DNS:*.test", "example.test", false},
        {"x", "DNS:w*.example.test", "www.example.test", false},
        {"x", "DNS:*.*.test", "a.b.test", false},
    };
    // A new certificate is made for every row, so rows share nothing; each row runs openssl once.
    for (const auto &c : cases) {
        // The trace shows which row failed, since every row runs the same assertions.
        SCOPED_TRACE(std::string(c.commonName) + " / " + c.alternativeNames + " / " + c.host);
        const QSslCertificate certificate =
            makeCertificate(QLatin1String(c.commonName), QLatin1String(c.alternativeNames));
        ASSERT_FALSE(certificate.isNull());
        EXPECT_EQ(TlsTrust::namesHost(certificate, QLatin1String(c.host)), c.named);
    }
    // A null certificate names no host.
    EXPECT_FALSE(TlsTrust::namesHost(QSslCertificate(), QStringLiteral("example.test")));
}

} // namespace
