// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sys/stat.h>

// The whole file, or nothing when it cannot be read: a missing file then compares unequal
// to any expected contents instead of stopping the test.
inline QByteArray readFileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Fails the calling test when the file cannot be written whole.
inline void writeFileBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size()) << path.toStdString();
}

// Writes the file whole, its folder made first; with `executable` its owner may run it. False
// when it cannot be written.
inline bool writeTestFile(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return !executable || file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

// The two things others plant where a program reads a file: a FIFO that no one writes, and a
// link to a device that never ends. Replaces whatever is at path; fails the calling test when
// it cannot.
enum class PlantedFile { Fifo, EndlessDevice };
inline const char *nameOf(PlantedFile planted)
{
    return planted == PlantedFile::Fifo ? "fifo" : "device";
}
inline void plantFile(const QString &path, PlantedFile planted)
{
    QFile::remove(path);
    if (planted == PlantedFile::Fifo)
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0) << path.toStdString();
    else
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)) << path.toStdString();
}
