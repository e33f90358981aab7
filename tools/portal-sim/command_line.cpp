// SPDX-License-Identifier: GPL-3.0-or-later
#include "command_line.h"

// The text is split at the last colon, so "[::1]:6000" gives host "[::1]" and port "6000". A colon
// at index 0 (empty host) or no colon at all (-1) is refused. error must be non-null: every
// failure writes to it without a check.
std::optional<Endpoint> parseLoopbackEndpoint(const QString &text, QString *error)
{
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0) {
        *error = QStringLiteral("\"%1\" is not HOST:PORT").arg(text);
        return std::nullopt;
    }
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    bool portOk = false;
    // toUInt fails on an empty or non-numeric port. Port 0 is accepted so the listener can pick a
    // free port. The 65535 bound makes the cast to quint16 below lossless.
    const uint port = text.mid(colon + 1).toUInt(&portOk);
    if (!portOk || port > 65535) {
        *error = QStringLiteral("\"%1\" has no valid port").arg(text);
        return std::nullopt;
    }
    Endpoint endpoint;
    // "localhost" in any letter case becomes the IPv4 loopback address. Other names are not
    // resolved: QHostAddress from a string that is not an address literal is null and is refused
    // just below.
    endpoint.address = host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0
                           ? QHostAddress(QHostAddress::LocalHost)
                           : QHostAddress(host);
    if (endpoint.address.isNull() || !endpoint.address.isLoopback()) {
        *error = QStringLiteral("\"%1\" is not a loopback address; the simulator listens on loopback only")
                     .arg(host);
        return std::nullopt;
    }
    endpoint.port = static_cast<quint16>(port);
    return endpoint;
}

QString usageText()
{
    return QStringLiteral(
        "usage: quorlinhub-portal-sim [--config FILE.json] [--listen 127.0.0.1:PORT]\n"
        "                             [--control 127.0.0.1:PORT] [--control-stdin] [--log FILE]\n"
        "                             [--web 127.0.0.1:PORT [--files DIR] [--https 127.0.0.1:PORT]]\n"
        "PORT 0 picks a free port; the ports in use are printed as \"control HOST:PORT\",\n"
        "\"web HOST:PORT\", \"https HOST:PORT\" and \"listening HOST:PORT\", the last once the\n"
        "simulator is ready.\n"
        "--web serves the portal's pages (/mini/main/, /mini/ad/top.htm, /mini/main/pop.htm,\n"
        "/mini/main/login.aspx?uid=N&pwd=DIGEST) and the web sites (/, /pay/, /vip/, /bbs/, /reg/)\n"
        "from the portal-web folder beside the program;\n"
        "--files DIR adds downloads: /games/X is DIR/games/X and /down/X is DIR/down/X; they\n"
        "honour Range and If-Range.\n"
        "--https serves the same site over TLS with the certificate portal-tls/localhost.pem\n"
        "beside the program (made at build time; a client trusts it through SSL_CERT_FILE);\n"
        "\"{https}\" in a download URL of the catalogue stands for its address.\n"
        "/down/didovezor.exe, the client's update, is a demo update program unless DIR has one:\n"
        "it writes update-ran.txt beside itself and exits.\n"
        "An anonymous hello gets the catalogue and a refusal, then the connection closes,\n"
        "unless the configuration says \"closeAnonymous\": false.\n"
        "Control commands, one a line: notice TEXT [LINK], message, document PATH,\n"
        "update [DIGEST [FLAG]], login RESULT [USERID], catalogue, raw HEX, hellos, clients,\n"
        "disconnect, quit. \"update\" without a DIGEST announces the served update's own digest.\n");
}

// The arguments are read in one pass. Every option except --control-stdin takes the next argument
// as its value, and a repeated option keeps its last value. Bare words are refused as unknown
// options. The cross-checks after the loop make the order of options irrelevant.
std::optional<SimOptions> parseOptions(const QStringList &arguments, QString *error)
{
    SimOptions options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &option = arguments.at(i);
        if (option == QLatin1String("--control-stdin")) {
            options.controlStdin = true;
            continue;
        }
        const bool takesValue = option == QLatin1String("--config") || option == QLatin1String("--listen") ||
                                option == QLatin1String("--control") || option == QLatin1String("--log") ||
                                option == QLatin1String("--web") || option == QLatin1String("--files") ||
                                option == QLatin1String("--https");
        if (!takesValue) {
            *error = QStringLiteral("unknown option \"%1\"").arg(option);
            return std::nullopt;
        }
        if (i + 1 >= arguments.size()) {
            *error = option + QStringLiteral(" needs a value");
            return std::nullopt;
        }
        const QString value = arguments.at(++i);
        if (option == QLatin1String("--config")) {
            options.configPath = value;
        } else if (option == QLatin1String("--log")) {
            options.logPath = value;
        } else if (option == QLatin1String("--files")) {
            options.filesDir = value;
        } else {
            // The endpoint parser's own message is passed through as it is.
            const auto endpoint = parseLoopbackEndpoint(value, error);
            if (!endpoint)
                return std::nullopt;
            if (option == QLatin1String("--listen"))
                options.listen = *endpoint;
            else if (option == QLatin1String("--web"))
                options.web = *endpoint;
            else if (option == QLatin1String("--https"))
                options.https = *endpoint;
            else
                options.control = *endpoint;
        }
    }
    // These checks run only after every argument is read, so "--files D --web A" and "--web A
    // --files D" are both accepted.
    if (!options.filesDir.isEmpty() && !options.web) {
        *error = QStringLiteral("--files needs --web");
        return std::nullopt;
    }
    if (options.https && !options.web) {
        *error = QStringLiteral("--https needs --web");
        return std::nullopt;
    }
    return options;
}

// A two-state scanner. For example, notice "a \"b\"" x gives [notice, a "b", x]. Outside quotes a
// backslash is an ordinary character. A quote in the middle of a word continues that word, so ab"c
// d" gives [abc d].
std::optional<QStringList> splitWords(const QString &line, QString *error)
{
    QStringList words;
    QString word;
    bool inWord = false;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c == u'"') {
                quoted = false;
            } else if (c == u'\\' && i + 1 < line.size() &&
                       (line.at(i + 1) == u'"' || line.at(i + 1) == u'\\')) {
                word += line.at(++i);
            } else {
                word += c;
            }
        } else if (c.isSpace()) {
            if (inWord)
                words.append(word);
            word.clear();
            inWord = false;
        } else if (c == u'"') {
            quoted = true;
            // Setting inWord here makes "" an empty word instead of nothing.
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) {
        *error = QStringLiteral("unterminated quote");
        return std::nullopt;
    }
    // The last word has no trailing space to end it. An empty or all-space line gives an empty
    // list, not an error.
    if (inWord)
        words.append(word);
    return words;
}
