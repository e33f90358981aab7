// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class ShellService;

// What the portal names (a document to open, a notice's link) is never run as a program:
// it opens as a web address or as an existing document with the desktop's default handler,
// and anything else is refused.
namespace ServerDocument {

enum class Verdict {
    Empty,    // nothing to open; no call is made
    Url,      // http or https
    Document, // an existing file whose every type is a document's
    Refused,  // a program or script, a folder, a missing file, another scheme
};

struct Target
{
    Verdict verdict = Verdict::Empty;
    // What the shell is given: the address, or the document as a file: URL, so that the
    // shell hands it to a viewer even if the file became a program meanwhile.
    QString openAs;
};

// A document the portal names: an address with its scheme, or a local file.
Target classify(const QString &text);
// A notice's link: the same, except that an address may leave out its scheme, as the
// portal's own links do ("www.example.net/news.htm", "host:8080/news"): it is an http one.
Target classifyLink(const QString &text);

// Open through the shell and log a refusal. True when the shell was called and reported
// success.
bool open(ShellService &shell, const QString &text);
bool openLink(ShellService &shell, const QString &text);

} // namespace ServerDocument
