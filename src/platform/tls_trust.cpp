// SPDX-License-Identifier: GPL-3.0-or-later
#include "tls_trust.h"

#include <QSslCertificate>
#include <QSslSocket>

namespace TlsTrust {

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
