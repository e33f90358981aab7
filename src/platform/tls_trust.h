// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSslConfiguration>
#include <QString>

class QSslCertificate;

// The one set of trust rules for every TLS connection the client opens (game installers and
// its own update): the peer must present a certificate that chains to a trusted root and
// names the host asked for (see namesHost). The roots are the system's store, or only those in the file
// named by SSL_CERT_FILE, as OpenSSL programs do; the system store is never changed.
namespace TlsTrust {

QSslConfiguration clientConfiguration();

// Whether the certificate names host (a DNS name or an IP address): by its
// subject-alternative names when it has any, by its common name only when it has none, so
// a certificate whose alternative names leave the host out is never saved by its common
// name. A wildcard stands for exactly the leftmost label of a DNS name. The TLS layer's own
// check, which also takes the common name beside alternative names, runs first; this one
// narrows it.
bool namesHost(const QSslCertificate &certificate, const QString &host);
// The TLS layer's words for a certificate that does not name the host.
QString hostMismatchText();

} // namespace TlsTrust
