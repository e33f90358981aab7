// SPDX-License-Identifier: GPL-3.0-or-later
#include "tls_trust.h"

#include <QSslCertificate>
#include <QSslSocket>

namespace TlsTrust {

QSslConfiguration clientConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    // Setting the roots also stops Qt from looking the system's up on demand: a file that
    // holds no certificate trusts nothing rather than everything the system trusts.
    if (!file.isEmpty())
        configuration.setCaCertificates(QSslCertificate::fromPath(file, QSsl::Pem));
    return configuration;
}

} // namespace TlsTrust
