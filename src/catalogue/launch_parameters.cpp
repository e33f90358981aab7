// SPDX-License-Identifier: GPL-3.0-or-later
#include "launch_parameters.h"

#include "gbk_text.h"

namespace {

// The game's command line is built in a zero-filled buffer of this size.
constexpr qsizetype ParameterBufferSize = 100;

} // namespace

QString networkGameParameters(const QByteArray &userName, const QByteArray &password,
                              const ServerRecord &server)
{
    const QByteArray text = "NetWork " + userName + ' ' + password + ' ' + server.serverAddress() + ' ' +
                            QByteArray::number(server.serverPort());
    return Gbk::decode(text.left(ParameterBufferSize - 1));
}
