// SPDX-License-Identifier: GPL-3.0-or-later
#include "autostart_entries.h"

#include "atomic_file.h"
#include "registry_files.h"
#include "windows_command_line.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <iterator>
#include <utility>

using RegistryFiles::hasControlCharacter;
using RegistryFiles::sameName;
using RegistryFiles::setError;

namespace {

const QLatin1String kRunDataKey("X-QuorlinHub-RunData");
constexpr qint64 kMaxDesktopEntryBytes = 1024 * 1024;

// The escapes of the Desktop Entry string type, besides "\s" for a leading blank.
const std::pair<QChar, QChar> kDesktopEscapes[] = {
    {u'\\', u'\\'}, {u'\n', u'n'}, {u'\t', u't'}, {u'\r', u'r'}, {u' ', u's'}};

// Each character found in kDesktopEscapes becomes a backslash and its letter, except a blank,
// which is escaped only while nothing has been written yet. Only a leading blank is escaped, and
// only the first one: "  a" becomes "\s a". The value is trimmed when readRunData reads it back,
// so an unescaped leading blank would be lost.
QString escapeDesktopString(const QString &text)
{
    QString out;
    for (QChar c : text) {
        const auto *escape = std::find_if(std::begin(kDesktopEscapes), std::end(kDesktopEscapes),
                                          [c](const auto &e) { return e.first == c; });
        if (escape != std::end(kDesktopEscapes) && (c != u' ' || out.isEmpty()))
            out += QLatin1Char('\\') + escape->second;
        else
            out += c;
    }
    return out;
}

// This undoes escapeDesktopString. A backslash followed by one of the escape letters becomes that
// character, and both are consumed. Any other backslash stays as it is, and so does a final
// backslash, because the null `next` matches no escape. Skipping the letter keeps an escaped
// backslash from combining with what follows: the text "\\s" reads back as a backslash and then
// "s", not as a blank.
QString unescapeDesktopString(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar next = i + 1 < text.size() ? text[i + 1] : QChar();
        const auto *escape = std::find_if(std::begin(kDesktopEscapes), std::end(kDesktopEscapes),
                                          [next](const auto &e) { return e.second == next; });
        if (text[i] == u'\\' && escape != std::end(kDesktopEscapes)) {
            out += escape->first;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

QString quoteExecArgument(const QString &arg)
{
    static const QString reserved = QStringLiteral(" \t\n\r\"'\\><~|&;$*?#()`");
    const bool needsQuotes =
        arg.isEmpty() || std::any_of(arg.begin(), arg.end(), [](QChar c) { return reserved.contains(c); });
    QString out;
    if (needsQuotes) {
        out += QLatin1Char('"');
        for (QChar c : arg) {
            if (QStringLiteral("\"`$\\").contains(c))
                out += QLatin1Char('\\');
            out += c;
        }
        out += QLatin1Char('"');
    } else {
        out = arg;
    }
    out.replace(QLatin1Char('%'), QLatin1String("%%"));
    return out;
}

// The value is taken from the first line in the [Desktop Entry] group whose key, trimmed, equals
// kRunDataKey. The result is nullopt when the file is over the size bound, cannot be opened, or
// has no such line. Keys in other groups never count.
std::optional<QString> readRunData(const QString &path)
{
    QFile file(path);
    if (file.size() > kMaxDesktopEntryBytes || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    bool inMainGroup = false;
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // Any line that starts with '[' opens a group, so a key after a later header is outside
        // the main group even if that group repeats its name.
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line.trimmed() == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // equals > 0 rejects a line that begins with '=' and so has an empty key.
        if (inMainGroup && equals > 0 && line.left(equals).trimmed() == kRunDataKey)
            return unescapeDesktopString(line.mid(equals + 1).trimmed());
    }
    return std::nullopt;
}

} // namespace

AutostartEntries::AutostartEntries(QString dir) : m_dir(std::move(dir)) {}

// Hidden files are listed too, in file-name order. A file counts only when readRunData finds its
// key. An entry's name is the file name without ".desktop", not its Name= line.
QList<AutostartEntries::Entry> AutostartEntries::entries() const
{
    QList<Entry> found;
    const QDir folder(m_dir);
    const QLatin1String suffix(".desktop");
    for (const QString &fileName :
         folder.entryList({QStringLiteral("*.desktop")}, QDir::Files | QDir::Hidden, QDir::Name)) {
        if (const std::optional<QString> data = readRunData(folder.filePath(fileName)))
            found.append({fileName.chopped(suffix.size()), fileName, *data});
    }
    return found;
}

// The folder is scanned again on every call. When several file names match under sameName, the
// first one in file-name order wins.
std::optional<AutostartEntries::Entry> AutostartEntries::find(const QString &name) const
{
    for (const Entry &entry : entries()) {
        if (sameName(entry.name, name))
            return entry;
    }
    return std::nullopt;
}

QStringList AutostartEntries::names() const
{
    QStringList result;
    for (const Entry &entry : entries())
        result.append(entry.name);
    return result;
}

std::optional<QString> AutostartEntries::read(const QString &name) const
{
    if (const std::optional<Entry> entry = find(name))
        return entry->data;
    return std::nullopt;
}

bool AutostartEntries::write(const QString &name, const QString &commandLine, QString *error) const
{
    // These rules keep the name to a single file name inside m_dir. A '/', "." or ".." would leave
    // the folder or point at it.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
        name == QLatin1String("..") || QFile::encodeName(name).size() > 200) {
        setError(error, QStringLiteral("\"%1\" cannot name an autostart entry.").arg(name));
        return false;
    }
    // Line breaks, and the tabs dropped below, are allowed in the command line because
    // escapeDesktopString writes them as \n, \r and \t. Any other control character is refused.
    const QString withoutLineBreaks =
        QString(commandLine).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
    if (hasControlCharacter(QString(withoutLineBreaks).remove(QLatin1Char('\t')))) {
        setError(
            error,
            QStringLiteral("The command line of \"%1\" contains control or invalid characters.").arg(name));
        return false;
    }
    const QStringList args = splitWindowsCommandLine(commandLine);
    if (args.isEmpty() || args.first().isEmpty()) {
        setError(error, QStringLiteral("The command line of \"%1\" names no program.").arg(name));
        return false;
    }
    QString fileName = name + QLatin1String(".desktop");
    // An existing entry keeps its own file name, so writing "game" over Game.desktop replaces that
    // file rather than adding a second one. A file with the default name that has no run data is
    // refused instead of overwritten.
    if (const std::optional<Entry> existing = find(name)) {
        fileName = existing->fileName;
    } else if (QFileInfo::exists(QDir(m_dir).filePath(fileName))) {
        setError(error,
                 QStringLiteral("The autostart entry %1 belongs to another program; it was left unchanged.")
                     .arg(QDir(m_dir).filePath(fileName)));
        return false;
    }
    QStringList exec;
    for (const QString &arg : args)
        exec.append(quoteExecArgument(arg));
    // There are two layers of escaping. Exec= holds the requoted arguments, which are then
    // string-escaped. So C:\a.exe becomes "C:\\a.exe" and then "C:\\\\a.exe" in the file. The
    // run-data line holds commandLine escaped once, which readRunData undoes.
    const QString contents = QLatin1String("[Desktop Entry]\nType=Application\nName=") +
                             escapeDesktopString(name) + QLatin1String("\nExec=") +
                             escapeDesktopString(exec.join(QLatin1Char(' '))) +
                             QLatin1String("\nX-GNOME-Autostart-enabled=true\n") + kRunDataKey +
                             QLatin1Char('=') + escapeDesktopString(commandLine) + QLatin1Char('\n');
    // The folder is created on the first write.
    if (!QDir().mkpath(m_dir)) {
        setError(error, QStringLiteral("Cannot create the folder %1.").arg(m_dir));
        return false;
    }
    return AtomicFile::replace(QDir(m_dir).filePath(fileName), contents.toUtf8(), error);
}

// Only an entry that has run data can be removed; other programs' files are never found by find.
bool AutostartEntries::remove(const QString &name, QString *error) const
{
    const std::optional<Entry> entry = find(name);
    if (!entry) {
        setError(error, QStringLiteral("The value \"%1\" does not exist.").arg(name));
        return false;
    }
    QFile file(QDir(m_dir).filePath(entry->fileName));
    if (!file.remove()) {
        setError(error, QStringLiteral("Cannot remove %1: %2").arg(file.fileName(), file.errorString()));
        return false;
    }
    return true;
}
