// SPDX-License-Identifier: GPL-3.0-or-later
#include "game_failures.h"

#include "game_log.h"

#include <QDir>

namespace GameFailures {

namespace {

// A crash is reported ahead of the exit code, so the code a crashed process reports is never
// shown.
QString howEnded(const ProcessRunner::Result &result)
{
    if (result.crashed)
        return QStringLiteral("异常终止");
    return QStringLiteral("以退出代码 %1 结束").arg(result.exitCode);
}

} // namespace

// There is one text per failure; None and any value outside the switch give an empty string. The
// callers append this text after a newline.
QString notStartedText(const ProcessRunner::Result &result)
{
    using Failure = ProcessRunner::Failure;
    switch (result.failure) {
    case Failure::NotFound:
        // result.detail holds the path, shown with the platform's separators.
        return QStringLiteral("找不到程序文件：%1").arg(QDir::toNativeSeparators(result.detail));
    case Failure::WineMissing:
        return QStringLiteral("这是 Windows 程序，需要 wine 才能运行。请先安装 wine：\n"
                              "sudo apt-get install wine wine64");
    case Failure::Wine32Missing:
        return QStringLiteral("这是 32 位 Windows 程序，而本机的 wine 只能运行 64 位程序。"
                              "请先安装 wine 的 32 位部分：\n"
                              "sudo dpkg --add-architecture i386 && sudo apt-get update && "
                              "sudo apt-get install wine32:i386");
    case Failure::PrefixParentMissing:
        return QStringLiteral("wine 无法建立它的文件夹（WINEPREFIX），因为上一级文件夹 %1 不存在。"
                              "请建立这个文件夹，或让 WINEPREFIX 指向已有的文件夹后重新启动客户端。")
            .arg(result.detail);
    case Failure::PrefixSetupFailed:
        return QStringLiteral("wine 未能更新它的文件夹 %1，无法运行 32 位程序。").arg(result.detail);
    case Failure::SpawnFailed:
        return QStringLiteral("系统无法运行它：%1").arg(result.detail);
    case Failure::None:
        break;
    }
    return {};
}

QString installerEndText(const ProcessRunner::Result &result)
{
    return QStringLiteral("游戏安装程序%1，游戏没有安装成功。").arg(howEnded(result));
}

QString gameEndText(const ProcessRunner::Result &result)
{
    return QStringLiteral("游戏启动后随即%1。").arg(howEnded(result));
}

// The text starts with two line breaks, so it becomes its own paragraph after the box's main text.
// The log's tail, asked for as 6 lines, is added only when lastLogLines returns any.
QString logText(const QString &logPath)
{
    if (logPath.isEmpty())
        return {};
    QString text = QStringLiteral("\n\n运行记录保存在：%1").arg(logPath);
    const QStringList last = lastLogLines(logPath, 6);
    if (!last.isEmpty())
        text += QStringLiteral("\n最后几行：\n") + last.join(u'\n');
    return text;
}

} // namespace GameFailures
