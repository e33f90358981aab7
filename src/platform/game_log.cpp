// SPDX-License-Identifier: GPL-3.0-or-later
#include "game_log.h"

#include "capped_log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

namespace {

// The tail read for the message boxes: enough for a screenful of wine's longest lines.
constexpr qint64 kTailBytes = 64 * 1024;

QString &loggerOverride()
{
    static QString program;
    return program;
}

} // namespace

namespace GameLog {

QString loggerProgram()
{
    if (!loggerOverride().isEmpty())
        return loggerOverride();
    return QCoreApplication::applicationDirPath() + QStringLiteral("/quorlinhub-log");
}

void setLoggerProgram(const QString &program)
{
    loggerOverride() = program;
}

QString runHeader(const QString &program, const QStringList &arguments, qsizetype shownArguments,
                  const QString &workingDir)
{
    const qsizetype shown = shownArguments < 0 ? arguments.size() : qMin(shownArguments, arguments.size());
    QString header = QString::fromLatin1(CappedLog::RunMarker.data(), CappedLog::RunMarker.size()) +
                     QDateTime::currentDateTime().toString(Qt::ISODate) + QStringLiteral(" started: ") +
                     (QStringList{program} + arguments.mid(0, shown)).join(u' ');
    if (shown < arguments.size())
        header += QStringLiteral(" [%1 more arguments]").arg(arguments.size() - shown);
    if (!workingDir.isEmpty())
        header += QStringLiteral(" (in ") + workingDir + u')';
    // One line whatever the arguments hold: the cap finds runs by their header lines.
    header.replace(u'\n', u' ');
    header.replace(u'\r', u' ');
    return header;
}

} // namespace GameLog

QString gameLogPath(std::int32_t gameId)
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME counts as unset, as for every XDG folder.
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/quorlinhub/logs/") + QString::number(gameId) + QStringLiteral(".log");
}

QStringList lastLogLines(const QString &path, int count)
{
    QFile file(path);
    if (count <= 0 || !file.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = file.size();
    const qint64 from = size > kTailBytes ? size - kTailBytes : 0;
    if (!file.seek(from))
        return {};
    QByteArray tail = file.read(kTailBytes);
    // A line cut by the read's start is no line.
    if (from > 0) {
        const qsizetype newline = tail.indexOf('\n');
        tail = newline < 0 ? QByteArray() : tail.mid(newline + 1);
    }
    if (tail.endsWith('\n'))
        tail.chop(1);
    if (tail.isEmpty())
        return {};
    QStringList lines;
    for (const QByteArray &line : tail.split('\n'))
        lines.append(QString::fromUtf8(line).remove(u'\r'));
    return lines.mid(qMax<qsizetype>(0, lines.size() - count));
}
