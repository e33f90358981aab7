// SPDX-License-Identifier: GPL-3.0-or-later
#include "control_commands.h"

#include "command_line.h"
#include "gbk_text.h"
#include "packet_builder.h"
#include "portal_server.h"
#include "sim_log.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace {

// A bad argument ends the command with its message; nothing has been sent by then.
struct CommandError : std::runtime_error
{
    // The message is held as UTF-8 by toStdString, and execute turns it back with fromStdString,
    // so non-ASCII text in a message survives the trip into the reply.
    explicit CommandError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// Counts only the words after the command word. A count outside [min, max] ends the command with
// the reply "error usage: " followed by the usage text.
void expectArguments(const QStringList &args, qsizetype min, qsizetype max, const char *usage)
{
    if (args.size() < min || args.size() > max)
        throw CommandError(QStringLiteral("usage: ") + QLatin1String(usage));
}

// Parses a base-10 integer and checks it against inclusive bounds. For example, FLAG "300" against
// -128..255 fails with "FLAG must be a whole number from -128 to 255".
qint64 wholeNumber(const QString &text, qint64 min, qint64 max, const char *what)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < min || value > max)
        throw CommandError(QStringLiteral("%1 must be a whole number from %2 to %3")
                               .arg(QLatin1String(what))
                               .arg(min)
                               .arg(max));
    return value;
}

// A field may be filled to its last byte: the client reads such a text up to the field's end.
QByteArray fieldText(const QString &text, int width, const char *what)
{
    // The text is encoded, then decoded and compared with the original. A character that GBK
    // cannot represent makes the two differ, so the command is refused rather than sent with the
    // text altered.
    const QByteArray gbk = Gbk::encode(text);
    if (Gbk::decode(gbk) != text)
        throw CommandError(QStringLiteral("%1 has characters that GBK cannot hold").arg(QLatin1String(what)));
    // No byte is kept back for a terminating zero, so a text of exactly `width` bytes is accepted.
    // An empty text is accepted too and leaves the field empty.
    if (gbk.size() > width)
        throw CommandError(QStringLiteral("%1 is %2 GBK bytes, at most %3 fit")
                               .arg(QLatin1String(what))
                               .arg(gbk.size())
                               .arg(width));
    return gbk;
}

// All the words are joined first, so "raw 01 02 ff" and "raw 0102FF" send the same three bytes.
QByteArray hexBytes(const QStringList &words)
{
    const QString hex = words.join(QString());
    // Every character is checked here because QByteArray::fromHex skips characters that are not
    // hex digits instead of reporting them.
    const bool digitsOnly = std::all_of(hex.begin(), hex.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    });
    // Refuses an odd count such as "abc", because it would leave half a byte.
    if (hex.isEmpty() || hex.size() % 2 != 0 || !digitsOnly)
        throw CommandError(QStringLiteral("raw needs an even number of hexadecimal digits"));
    return QByteArray::fromHex(hex.toLatin1());
}

// Formats "ok N" from the number of clients that a broadcast reached.
QString sentTo(int clients)
{
    return QStringLiteral("ok ") + QString::number(clients);
}

} // namespace

ControlCommands::ControlCommands(PortalServer &server, SimLog &log, QObject *parent)
    : QObject(parent), m_server(server), m_log(log)
{
}

// Splitting errors are answered with "error ..." and are not logged. A blank line gets an empty
// reply. Any other line is logged and then run, and a CommandError raised while checking arguments
// becomes the "error" reply.
QString ControlCommands::execute(const QString &line)
{
    QString error;
    const auto words = splitWords(line, &error);
    if (!words)
        return QStringLiteral("error ") + error;
    if (words->isEmpty())
        return QString();
    // The line is logged before it runs, so commands that go on to fail are logged as well.
    m_log.write(QStringLiteral("control: ") + line.trimmed());
    try {
        // Only the command word is lower-cased, so "NOTICE" works, while the arguments keep their
        // case.
        return run(words->first().toLower(), words->mid(1));
    } catch (const CommandError &failure) {
        return QStringLiteral("error ") + QString::fromStdString(failure.what());
    }
}

// Each branch checks all of its arguments before it builds or sends anything. A CommandError
// therefore always leaves every client untouched.
QString ControlCommands::run(const QString &command, const QStringList &args)
{
    if (command == QLatin1String("notice")) {
        expectArguments(args, 1, 2, "notice TEXT [LINK]");
        const QByteArray text = fieldText(args.at(0), PortalPacket::NoticeTextSize, "the notice text");
        // args.value(1) gives an empty string when LINK is left out, so the link field gets no
        // bytes.
        const QByteArray link = fieldText(args.value(1), PortalPacket::NoticeLinkSize, "the link");
        return sentTo(m_server.broadcast(SimPackets::toBytes(SimPackets::notice(text, link))));
    }
    if (command == QLatin1String("message")) {
        expectArguments(args, 0, 0, "message");
        return sentTo(
            m_server.broadcast(SimPackets::toBytes(SimPackets::bare(PortalPacket::ShowMessageWindow))));
    }
    if (command == QLatin1String("document")) {
        expectArguments(args, 1, 1, "document PATH");
        const QByteArray path = fieldText(args.at(0), PortalPacket::DocumentSize, "the document");
        return sentTo(m_server.broadcast(SimPackets::toBytes(SimPackets::openDocument(path))));
    }
    if (command == QLatin1String("update")) {
        expectArguments(args, 0, 2, "update [DIGEST [FLAG]]");
        // In main, the digest source is set only when the web site is loaded. Without it, a bare
        // "update" is refused here instead of calling an empty std::function.
        if (args.isEmpty() && !m_servedUpdateDigest)
            throw CommandError(
                QStringLiteral("update needs a DIGEST when the simulator serves no update (--web)"));
        const QByteArray digest = args.isEmpty()
                                      ? m_servedUpdateDigest()
                                      : fieldText(args.at(0), PortalPacket::UpdateDigestSize, "the digest");
        // FLAG defaults to 2. The range -128..255 accepts both signed and unsigned spellings of
        // one byte: 255 and -1 both cast to the byte 0xFF.
        const auto flag = args.size() > 1 ? wholeNumber(args.at(1), -128, 255, "FLAG") : 2;
        return sentTo(m_server.broadcast(
            SimPackets::toBytes(SimPackets::clientUpdate(static_cast<std::int8_t>(flag), digest))));
    }
    if (command == QLatin1String("login")) {
        expectArguments(args, 1, 2, "login RESULT [USERID]");
        // RESULT is checked over the same byte range as FLAG. A missing USERID is sent as 0.
        const auto result = wholeNumber(args.at(0), -128, 255, "RESULT");
        const auto userId = args.size() > 1
                                ? wholeNumber(args.at(1), std::numeric_limits<std::int32_t>::min(),
                                              std::numeric_limits<std::int32_t>::max(), "USERID")
                                : 0;
        return sentTo(m_server.broadcast(SimPackets::toBytes(
            SimPackets::loginResult(static_cast<std::int8_t>(result), static_cast<std::int32_t>(userId)))));
    }
    if (command == QLatin1String("catalogue")) {
        expectArguments(args, 0, 0, "catalogue");
        return sentTo(m_server.broadcastCatalogue());
    }
    if (command == QLatin1String("raw")) {
        // The upper bound only caps the word count. The decoded bytes go out exactly as given, not
        // framed as a PortalPacket, so they can be any length.
        expectArguments(args, 1, 1 << 20, "raw HEX");
        return sentTo(m_server.broadcast(hexBytes(args)));
    }
    if (command == QLatin1String("hellos")) {
        expectArguments(args, 0, 0, "hellos");
        // The reply is "ok N" followed by one line per recorded hello, each written as lowercase
        // hex.
        QString reply = QStringLiteral("ok ") + QString::number(m_server.hellos().size());
        for (const QByteArray &hello : m_server.hellos())
            reply += u'\n' + QString::fromLatin1(hello.toHex());
        return reply;
    }
    if (command == QLatin1String("clients")) {
        expectArguments(args, 0, 0, "clients");
        return QStringLiteral("ok ") + QString::number(m_server.clientCount());
    }
    if (command == QLatin1String("disconnect")) {
        expectArguments(args, 0, 0, "disconnect");
        // The reply carries the number that disconnectAll returns.
        return QStringLiteral("ok ") + QString::number(m_server.disconnectAll());
    }
    if (command == QLatin1String("quit")) {
        expectArguments(args, 0, 0, "quit");
        // The signal is emitted before "ok" is returned to the channel.
        emit quitRequested();
        return QStringLiteral("ok");
    }
    // Any word not matched above, after lower-casing, ends up here.
    throw CommandError(
        QStringLiteral("unknown command \"%1\"; commands: notice, message, document, update, login, "
                       "catalogue, raw, hellos, clients, disconnect, quit")
            .arg(command));
}
