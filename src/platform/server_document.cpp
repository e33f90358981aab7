// SPDX-License-Identifier: GPL-3.0-or-later
#include "server_document.h"

#include "process_runner.h"
#include "shell_open.h"

#include <QFileInfo>
#include <QUrl>
#include <QtDebug>

namespace ServerDocument {

namespace {

// Desktop entries are programs in a document's clothing: a file manager may run them.
bool isLauncher(const QFileInfo &file)
{
    return file.suffix().compare(QLatin1String("desktop"), Qt::CaseInsensitive) == 0;
}

} // namespace

Target classify(const QString &text)
{
    if (text.trimmed().isEmpty())
        return {Verdict::Empty, {}};
    if (hasUrlScheme(text)) {
        const QUrl url(text.trimmed(), QUrl::TolerantMode);
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && !url.host().isEmpty() &&
            (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
            return {Verdict::Url, url.toString(QUrl::FullyEncoded)};
        return {Verdict::Refused, {}};
    }
    const QFileInfo file(text);
    const QString canonical = file.canonicalFilePath();
    if (canonical.isEmpty())
        return {Verdict::Refused, {}};
    const QFileInfo target(canonical);
    if (!target.isFile() || target.isExecutable() || isLauncher(target) ||
        ProcessRunner::isWindowsProgram(canonical))
        return {Verdict::Refused, {}};
    return {Verdict::Document, QUrl::fromLocalFile(canonical).toString(QUrl::FullyEncoded)};
}

bool open(ShellService &shell, const QString &text)
{
    const Target target = classify(text);
    switch (target.verdict) {
    case Verdict::Empty:
        return false;
    case Verdict::Refused:
        qWarning().noquote()
            << "Refused to open what the portal sent, as it is no web address and no document:" << text;
        return false;
    case Verdict::Url:
    case Verdict::Document:
        break;
    }
    return shell.open(target.openAs);
}

} // namespace ServerDocument
