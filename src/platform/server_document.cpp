// SPDX-License-Identifier: GPL-3.0-or-later
#include "server_document.h"

#include "shell_open.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>
#include <QUrl>
#include <QtDebug>

#include <algorithm>

namespace ServerDocument {

namespace {

// The types a viewer shows without running anything. Every other type is refused: the
// desktop may hand it to a program that runs it (a desktop entry, a script of any language,
// a Java archive, a package, an installer), and a new one of those could appear any day.
bool isDocumentType(const QMimeType &type)
{
    static const QStringList documents{
        QStringLiteral("text/plain"),
        QStringLiteral("text/html"),
        QStringLiteral("text/csv"),
        QStringLiteral("text/markdown"),
        QStringLiteral("application/pdf"),
        QStringLiteral("application/rtf"),
        QStringLiteral("application/msword"),
        QStringLiteral("application/vnd.ms-excel"),
        QStringLiteral("application/vnd.ms-powerpoint"),
    };
    static const QStringList documentFamilies{
        QStringLiteral("image/"),
        QStringLiteral("audio/"),
        QStringLiteral("video/"),
        QStringLiteral("application/vnd.oasis.opendocument."),
        QStringLiteral("application/vnd.openxmlformats-officedocument."),
    };
    const QString name = type.name();
    return documents.contains(name) ||
           std::any_of(documentFamilies.begin(), documentFamilies.end(),
                       [&name](const QString &family) { return name.startsWith(family); });
}

// Judged as the desktop's opener will judge it, and then some: by what the file holds and by
// every type its name may stand for. The name alone decides nothing: a desktop entry or a
// script opens as what it holds whatever it is called.
bool isDocument(const QString &path)
{
    static const QMimeDatabase types;
    const QMimeType byContent = types.mimeTypeForFile(path, QMimeDatabase::MatchContent);
    const QList<QMimeType> byName = types.mimeTypesForFileName(QFileInfo(path).fileName());
    // An empty file holds nothing to run: its name alone says what it is.
    const bool empty = byContent.name() == QLatin1String("application/x-zerosize");
    if (empty ? byName.isEmpty() : !isDocumentType(byContent))
        return false;
    return std::all_of(byName.begin(), byName.end(), isDocumentType);
}

// "host:8080/news": what comes before the colon is a host, not a scheme.
bool startsWithHostAndPort(const QString &text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    qsizetype end = colon + 1;
    while (end < text.size() && text.at(end).isDigit())
        ++end;
    return colon > 0 && end > colon + 1 &&
           (end == text.size() || QStringLiteral("/?#").contains(text.at(end)));
}

bool openTarget(ShellService &shell, const Target &target, const QString &text)
{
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
    const QString canonical = QFileInfo(text).canonicalFilePath();
    if (canonical.isEmpty())
        return {Verdict::Refused, {}};
    const QFileInfo target(canonical);
    if (!target.isFile() || target.isExecutable() || !isDocument(canonical))
        return {Verdict::Refused, {}};
    return {Verdict::Document, QUrl::fromLocalFile(canonical).toString(QUrl::FullyEncoded)};
}

Target classifyLink(const QString &text)
{
    const QString link = text.trimmed();
    if (link.isEmpty() || link.startsWith(QLatin1Char('/')) ||
        (hasUrlScheme(link) && !startsWithHostAndPort(link)))
        return classify(text);
    return classify(QStringLiteral("http://") + link);
}

bool open(ShellService &shell, const QString &text)
{
    return openTarget(shell, classify(text), text);
}

bool openLink(ShellService &shell, const QString &text)
{
    return openTarget(shell, classifyLink(text), text);
}

} // namespace ServerDocument
