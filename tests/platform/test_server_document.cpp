// SPDX-License-Identifier: GPL-3.0-or-later
#include "server_document.h"
#include "shell_open.h"

#include "file_bytes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <vector>

namespace {

// Warning texts caught while one case's open call runs; check clears the list before each case, so
// its size is that case's count alone.
QStringList warnings;

// Installed as the Qt message handler only around each open call; it keeps the text of warnings
// and drops every other message type, so debug or info output never counts as a refusal line.
void recordWarning(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtWarningMsg)
        warnings << text;
}

// One input with the verdict classify must give and the exact string the recording shell must be
// handed.
struct Case
{
    QString sent;
    // Refused also demands exactly one warning from open; every other verdict demands none.
    ServerDocument::Verdict verdict;
    QString opened; // what the shell is given; empty: no call
};
using V = ServerDocument::Verdict;

// Each case classified, then opened through a recording shell; every refusal leaves a line
// in the log.
void check(ServerDocument::Target (*classify)(const QString &), bool (*open)(ShellService &, const QString &),
           const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sent.toStdString());
        // The verdict is checked apart from open, so a case can fail on classify yet still report
        // what open did.
        EXPECT_EQ(classify(c.sent).verdict, c.verdict);
        // A fresh shell per case keeps opened() to this case's calls only.
        RecordingShell shell;
        warnings.clear();
        // The handler is swapped in only around open, so nothing classify logs on the line above
        // is counted, and the previous handler is put back at once.
        const QtMessageHandler previous = qInstallMessageHandler(recordWarning);
        const bool result = open(shell, c.sent);
        qInstallMessageHandler(previous);
        // open's result must be true exactly when the shell is expected to receive a target.
        EXPECT_EQ(result, !c.opened.isEmpty());
        if (c.opened.isEmpty()) {
            EXPECT_TRUE(shell.opened().isEmpty());
        } else {
            // ASSERT ends this case before opened()[0] is read when the shell got no call, or more
            // than one.
            ASSERT_EQ(shell.opened().size(), 1);
            EXPECT_EQ(shell.opened()[0].target, c.opened);
        }
        // For example tool.sh, Refused, must leave one warning; notes.txt, a Document, must leave
        // none.
        EXPECT_EQ(warnings.size(), c.verdict == V::Refused ? 1 : 0);
    }
}

// classify and open on a mix of addresses, real documents, disguised programs and odd inputs, from
// one temporary folder.
TEST(ServerDocument, OpensAddressesAndDocumentsAndRefusesEverythingElse)
{
    // Every case file lives in this folder, which is removed with dir, so all paths are absolute
    // and unique to the run.
    QTemporaryDir dir;
    const auto path = [&dir](const char *name) { return dir.filePath(QLatin1String(name)); };
    writeFileBytes(path("notes.txt"), "notes");
    writeFileBytes(path("tool.sh"), "#!/bin/sh\n");
    // tool.sh gets the owner's execute bit on top of its current mode; its case below expects it
    // refused.
    QFile::setPermissions(path("tool.sh"), QFile::permissions(path("tool.sh")) | QFileDevice::ExeOwner);
    writeFileBytes(path("setup.doc"), "MZ\x90\0");
    writeFileBytes(path("game.desktop"), "[Desktop Entry]\nExec=/bin/true\n");
    // On Unix QFile::link makes a symbolic link, so harmless.txt points at the executable script
    // and is expected refused despite its .txt name.
    QFile::link(path("tool.sh"), path("harmless.txt"));
    // Programs in a document's clothing: what they hold, or a name that stands for a program,
    // gives them away whatever their mode.
    writeFileBytes(path("readme.txt"), "[Desktop Entry]\nType=Application\nExec=/bin/true\n");
    // The same content as readme.txt under a name with no extension; both are refused.
    writeFileBytes(path("news"), "[Desktop Entry]\nType=Application\nExec=/bin/true\n");
    writeFileBytes(path("notes"), "#!/bin/sh\necho hello\n");
    writeFileBytes(path("picture.png"), "#!/usr/bin/python3\nprint(1)\n");
    writeFileBytes(path("game.jar"), QByteArray("PK\x03\x04", 4) + QByteArray(60, '\0'));
    writeFileBytes(path("page.py"), "print('hello')\n");
    writeFileBytes(path("app.flatpakref"), "[Flatpak Ref]\nName=org.example.App\n");
    // The three empty files differ only by name: empty.txt is expected a document, while empty and
    // empty.desktop are expected refused.
    writeFileBytes(path("empty.txt"), "");
    writeFileBytes(path("empty"), "");
    writeFileBytes(path("empty.desktop"), "");
    // 100 bytes, the five-byte pattern repeated 20 times, holding control and zero bytes; refused
    // although named .txt.
    writeFileBytes(path("blob.txt"), QByteArray("\x01\x02\x03\x00\x7f", 5).repeated(20));
    // Documents, recognised by what they hold.
    writeFileBytes(path("page.html"), "<!DOCTYPE html><html><body>news</body></html>\n");
    // A 16-byte header then 20 zero bytes; unlike picture.png, which holds a script, this .png is
    // expected to open.
    writeFileBytes(path("logo.png"), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + QByteArray(20, '\0'));
    writeFileBytes(path("manual.pdf"), "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
    // Non-ASCII bytes under .txt, expected to open as a document.
    writeFileBytes(path("gbk.txt"), "\xc4\xfa\xba\xc3\n");
    // A document's expected target: its canonical path, links resolved, as a file URL, so open
    // must not pass the path on as it was sent.
    const auto fileUrl = [&](const char *name) {
        return QUrl::fromLocalFile(QFileInfo(path(name)).canonicalFilePath()).toString();
    };

    check(ServerDocument::classify, ServerDocument::open,
          {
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
              {path("readme.txt"), V::Refused, {}},
              {path("news"), V::Refused, {}},
              {path("notes"), V::Refused, {}},
              {path("picture.png"), V::Refused, {}},
              {path("game.jar"), V::Refused, {}},
              {path("page.py"), V::Refused, {}},
              {path("app.flatpakref"), V::Refused, {}},
              {path("empty.txt"), V::Document, fileUrl("empty.txt")},
              {path("empty"), V::Refused, {}},
              {path("empty.desktop"), V::Refused, {}},
              {path("blob.txt"), V::Refused, {}},
              {path("page.html"), V::Document, fileUrl("page.html")},
              {path("logo.png"), V::Document, fileUrl("logo.png")},
              {path("manual.pdf"), V::Document, fileUrl("manual.pdf")},
              {path("gbk.txt"), V::Document, fileUrl("gbk.txt")},
              {dir.path(), V::Refused, {}},
              {path("missing.txt"), V::Refused, {}},
              {QStringLiteral("sh"), V::Refused, {}},
              {QStringLiteral("/bin/sh"), V::Refused, {}},
              {QStringLiteral("file://") + path("notes.txt"), V::Refused, {}},
              {QStringLiteral("javascript:alert(1)"), V::Refused, {}},
              {QStringLiteral("http://"), V::Refused, {}},
              {QStringLiteral("127.0.0.1:6080"), V::Refused, {}},
          });
}

// The link variants also accept a host with no scheme and open it as http, while still refusing
// other schemes and programs.
TEST(ServerDocument, NoticeLinksWithoutASchemeAreHttpAddresses)
{
    QTemporaryDir dir;
    const QString notes = dir.filePath(QStringLiteral("notes.txt"));
    writeFileBytes(notes, "notes");
    check(
        ServerDocument::classifyLink, ServerDocument::openLink,
        {
            {QStringLiteral("www.example.net/news.htm"), V::Url,
             QStringLiteral("http://www.example.net/news.htm")},
            {QStringLiteral(" www.example.net "), V::Url, QStringLiteral("http://www.example.net")},
            {QStringLiteral("127.0.0.1:6080/news?id=3"), V::Url,
             QStringLiteral("http://127.0.0.1:6080/news?id=3")},
            {QStringLiteral("localhost:6080"), V::Url, QStringLiteral("http://localhost:6080")},
            {QStringLiteral("https://portal.example/a"), V::Url, QStringLiteral("https://portal.example/a")},
            {notes, V::Document, QUrl::fromLocalFile(QFileInfo(notes).canonicalFilePath()).toString()},
            {QString(), V::Empty, {}},
            {QStringLiteral("javascript:alert(1)"), V::Refused, {}},
            {QStringLiteral("file:///etc/passwd"), V::Refused, {}},
            {QStringLiteral("ftp://example.net/a"), V::Refused, {}},
            {QStringLiteral("/bin/sh"), V::Refused, {}},
        });
}

} // namespace
