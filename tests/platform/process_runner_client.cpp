// SPDX-License-Identifier: GPL-3.0-or-later
// A client that starts a program with its log and ends at once, as the real one may while a
// game runs on:  process_runner_client LOGGER LOGFILE PROGRAM [ARGUMENTS...]

#include "game_log.h"
#include "process_runner.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 4)
        return 2;
    GameLog::setLoggerProgram(arguments[1]);
    const auto program = ProcessRunner::start({arguments[3], arguments.mid(4), {}}, {}, arguments[2]);
    return program->result().started ? 0 : 1;
}
