// SPDX-License-Identifier: GPL-3.0-or-later
#include "server_document.h"
#include "shell_open.h"

#include "file_bytes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

namespace {

TEST(ServerDocument, OpensAddressesAndDocumentsAndRefusesEverythingElse)
{
    QTemporaryDir dir;
    const auto path = [&dir](const char *name) { return dir.filePath(QLatin1String(name)); };
    writeFileBytes(path("notes.txt"), "notes");
    writeFileBytes(path("tool.sh"), "#!/bin/sh\n");
    QFile::setPermissions(path("tool.sh"), QFile::permissions(path("tool.sh")) | QFileDevice::ExeOwner);
    writeFileBytes(path("setup.doc"), "MZ\x90\0");
    writeFileBytes(path("game.desktop"), "[Desktop Entry]\nExec=/bin/true\n");
    QFile::link(path("tool.sh"), path("harmless.txt"));
    const auto fileUrl = [&](const char *name) {
        return QUrl::fromLocalFile(QFileInfo(path(name)).canonicalFilePath()).toString();
    };

    struct Case
    {
        QString sent;
        ServerDocument::Verdict verdict;
        QString opened; // empty: no call
    };
    using V = ServerDocument::Verdict;
    const Case cases[] = {
        {QString(), V::Empty, {}},
        {QStringLiteral("   "), V::Empty, {}},
        {QStringLiteral("http://127.0.0.1:6080/news?id=3"), V::Url,
         QStringLiteral("http://127.0.0.1:6080/news?id=3")},
        {QStringLiteral("HTTPS://portal.example/a b"), V::Url,
         QStringLiteral("https://portal.example/a%20b")},
        {path("notes.txt"), V::Document, fileUrl("notes.txt")},
        {path("tool.sh"), V::Refused, {}},
        {path("harmless.txt"), V::Refused, {}},
        {path("setup.doc"), V::Refused, {}},
        {path("game.desktop"), V::Refused, {}},
        {dir.path(), V::Refused, {}},
        {path("missing.txt"), V::Refused, {}},
        {QStringLiteral("sh"), V::Refused, {}},
        {QStringLiteral("/bin/sh"), V::Refused, {}},
        {QStringLiteral("file://") + path("notes.txt"), V::Refused, {}},
        {QStringLiteral("javascript:alert(1)"), V::Refused, {}},
        {QStringLiteral("http://"), V::Refused, {}},
        {QStringLiteral("127.0.0.1:6080"), V::Refused, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sent.toStdString());
        EXPECT_EQ(ServerDocument::classify(c.sent).verdict, c.verdict);
        RecordingShell shell;
        const bool opened = ServerDocument::open(shell, c.sent);
        EXPECT_EQ(opened, !c.opened.isEmpty());
        if (c.opened.isEmpty()) {
            EXPECT_TRUE(shell.opened().isEmpty());
        } else {
            ASSERT_EQ(shell.opened().size(), 1);
            EXPECT_EQ(shell.opened()[0].target, c.opened);
        }
    }
}

} // namespace
