// SPDX-License-Identifier: GPL-3.0-or-later
// An installer the client waits for goes on to its end when the client ends meanwhile. In a
// program of its own: ending the application ends every event loop the program runs after.

#include "file_bytes.h"
#include "process_runner.h"
#include "wine_prefix.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

TEST(ProcessRunner, AnInstallerGoesOnToItsEndWhenTheClientEnds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString installer = dir.filePath(QStringLiteral("1001.exe"));
    const QString marker = dir.filePath(QStringLiteral("installed"));
    ASSERT_TRUE(writeTestFile(installer, "#!/bin/sh\nsleep 1\ntouch '" + QFile::encodeName(marker) + "'\n"));

    QTimer::singleShot(200, [] { QCoreApplication::exit(0); });
    QElapsedTimer waited;
    waited.start();
    const ProcessRunner::Result result =
        ProcessRunner::runAndWait(installer, WinePrefix(dir.filePath(QStringLiteral("prefix")), QString()));
    EXPECT_LT(waited.elapsed(), 900) << "the wait outlasted the client's end";
    EXPECT_TRUE(result.started);
    EXPECT_TRUE(result.stillRunning);
    EXPECT_FALSE(QFile::exists(marker));

    QElapsedTimer after;
    after.start();
    while (!QFile::exists(marker) && after.elapsed() < 10000)
        QThread::msleep(20);
    EXPECT_TRUE(QFile::exists(marker)) << "the installer was stopped half-way";
}
