// SPDX-License-Identifier: GPL-3.0-or-later
#include "tls_trust.h"

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslError>
#include <QSslSocket>
#include <QUrl>

#include <algorithm>

namespace TlsTrust {

namespace {

// A name of a certificate against a DNS host name, both compared in ASCII lower case.
bool nameMatches(const QString &name, const QString &host)
{
    const QString pattern = name.toLower();
    if (pattern.isEmpty())
        return false;
    if (pattern == host)
        return true;
    // "*.example.com": one whole label, never the last two, never a partial one like "w*".
    if (!pattern.startsWith(QLatin1String("*.")) || pattern.count(QLatin1Char('.')) < 2 ||
        pattern.indexOf(QLatin1Char('*'), 1) >= 0)
        return false;
    const qsizetype firstDot = host.indexOf(QLatin1Char('.'));
    return firstDot > 0 && host.mid(firstDot) == pattern.mid(1);
}

} // namespace

QSslConfiguration clientConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // TLS 1.3 with AES-128-GCM first, as browsers order it: as safe as the others and the
    // cheapest to decrypt on processors with AES instructions, which counts for installers
    // of gigabytes.
    configuration.setBackendConfigurationOption(
        "Ciphersuites",
        QByteArrayLiteral("TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256"));
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    // Setting the roots also stops Qt from looking the system's up on demand: a file that
    // holds no certificate trusts nothing rather than everything the system trusts.
    if (!file.isEmpty())
        configuration.setCaCertificates(QSslCertificate::fromPath(file, QSsl::Pem));
    return configuration;
}

} // namespace TlsTrust

namespace TlsTrust {

bool namesHost(const QSslCertificate &certificate, const QString &host)
{
    if (certificate.isNull() || host.isEmpty())
        return false;
    const QHostAddress address(host);
    const QMultiMap<QSsl::AlternativeNameEntryType, QString> alternatives =
        certificate.subjectAlternativeNames();
    if (!address.isNull()) {
        for (const QString &entry : alternatives.values(QSsl::IpAddressEntry)) {
            if (QHostAddress(entry).isEqual(address, QHostAddress::StrictConversion))
                return true;
        }
        // An address is named by an address entry only; without alternative names the
        // common name may hold it as text.
        if (!alternatives.isEmpty())
            return false;
        const QStringList commonNames = certificate.subjectInfo(QSslCertificate::CommonName);
        return std::any_of(commonNames.begin(), commonNames.end(), [&](const QString &name) {
            return QHostAddress(name).isEqual(address, QHostAddress::StrictConversion);
        });
    }
    const QString asciiHost = QString::fromLatin1(QUrl::toAce(host)).toLower();
    if (asciiHost.isEmpty())
        return false;
    const QStringList names = alternatives.isEmpty() ? certificate.subjectInfo(QSslCertificate::CommonName)
                                                     : alternatives.values(QSsl::DnsEntry);
    return std::any_of(names.begin(), names.end(),
                       [&](const QString &name) { return nameMatches(name, asciiHost); });
}

QString hostMismatchText()
{
    return QSslError(QSslError::HostNameMismatch).errorString();
}

} // namespace TlsTrust
