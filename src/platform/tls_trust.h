// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSslConfiguration>

// The one set of trust rules for every TLS connection the client opens (game installers and
// its own update): the peer must present a certificate that chains to a trusted root and
// names the host asked for. The roots are the system's store, or only those in the file
// named by SSL_CERT_FILE, as OpenSSL programs do; the system store is never changed.
namespace TlsTrust {

QSslConfiguration clientConfiguration();

} // namespace TlsTrust
