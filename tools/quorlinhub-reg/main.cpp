// SPDX-License-Identifier: GPL-3.0-or-later
// quorlinhub-reg: reads and writes the client's per-user registry with the verbs of the
// Windows "reg" command, so that game installers and scripts register games the same way
// on both systems.

#include "registry_hive.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace {

// The root's long name, accepted as KEY's first part along with HKCU and printed in every key path
// that query shows.
const QLatin1String kRootName("HKEY_CURRENT_USER");
// One text for both a missing key and a missing value, used by query and delete.
const QLatin1String kNotFound("The system was unable to find the specified registry key or value.");

const char kUsage[] =
    "Usage:\n"
    "  quorlinhub-reg add KEY [/v NAME | /ve] [/t REG_SZ] [/d DATA] [/f]\n"
    "  quorlinhub-reg query KEY [/v NAME | /ve]\n"
    "  quorlinhub-reg delete KEY [/v NAME | /ve] [/f]\n"
    "\n"
    "  KEY     HKCU\\Path or HKEY_CURRENT_USER\\Path; only the current user's hive exists.\n"
    "  /v      the value to add, show or delete; /ve names the key's default value.\n"
    "  /t      the value's type; only REG_SZ (a string) is supported.\n"
    "  /d      the value's data (empty when left out).\n"
    "  /f      accepted for scripts written for Windows; never needed.\n"
    "\n"
    "A key name has at most 255 characters at each level and at most 512 levels; a value\n"
    "name has at most 16383 characters.\n"
    "\n"
    "add without /v creates the key. delete without /v deletes the key with its values and\n"
    "subkeys. The tool never asks for confirmation and never reads its input: add replaces\n"
    "an existing value and delete removes what it names, with or without /f.\n"
    "\n"
    "Values of HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run are the desktop's\n"
    "autostart entries.\n"
    "\n"
    "Exit code: 0 on success, 1 on failure, with a line starting \"ERROR:\" on standard error.\n";

// Writes the text as UTF-8 bytes and adds no line end, so each caller puts its own newlines in the
// text.
void print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
}

// Every error goes to standard error as one "ERROR:" line, and the 1 it returns becomes the exit
// code.
int fail(const QString &message)
{
    print(stderr, QLatin1String("ERROR: ") + message + QLatin1Char('\n'));
    return 1;
}

// Used for mistakes in the arguments: it adds a line pointing to the help. Root and hive errors go
// through fail alone.
int invalidSyntax(const QString &detail)
{
    return fail(detail + QLatin1String("\nType \"quorlinhub-reg /?\" for usage."));
}

int succeeded()
{
    print(stdout, QStringLiteral("The operation completed successfully.\n"));
    return 0;
}

// Compared without case, so "/H" and "--HELP" also show the usage.
bool isHelp(const QString &arg)
{
    static const QStringList forms = {QStringLiteral("/?"), QStringLiteral("-?"), QStringLiteral("-h"),
                                      QStringLiteral("--help"), QStringLiteral("/h")};
    return forms.contains(arg, Qt::CaseInsensitive);
}

// The key below HKEY_CURRENT_USER, or an error text when KEY names no key of that root.
std::optional<QString> keyBelowRoot(const QString &key, QString *error)
{
    // Example: "HKCU\Software\Game\\" splits into the root "HKCU" and the rest "Software\Game"
    // once the trailing backslashes are chopped. "HKCU" alone gives an empty rest, which stands
    // for the root key itself.
    const qsizetype slash = key.indexOf(QLatin1Char('\\'));
    const QString root = slash < 0 ? key : key.left(slash);
    QString rest = slash < 0 ? QString() : key.mid(slash + 1);
    while (rest.endsWith(QLatin1Char('\\')))
        rest.chop(1);
    if (root.compare(QLatin1String("HKCU"), Qt::CaseInsensitive) == 0 ||
        root.compare(kRootName, Qt::CaseInsensitive) == 0)
        return rest;
    // The other standard roots get their own message, and any other first part gets the generic
    // invalid-name text.
    static const QStringList otherRoots = {QStringLiteral("HKLM"), QStringLiteral("HKEY_LOCAL_MACHINE"),
                                           QStringLiteral("HKCR"), QStringLiteral("HKEY_CLASSES_ROOT"),
                                           QStringLiteral("HKU"),  QStringLiteral("HKEY_USERS"),
                                           QStringLiteral("HKCC"), QStringLiteral("HKEY_CURRENT_CONFIG")};
    if (otherRoots.contains(root, Qt::CaseInsensitive))
        *error = QStringLiteral("Only HKEY_CURRENT_USER (HKCU) is available; %1 is not.").arg(root);
    else
        *error = QStringLiteral("Invalid key name \"%1\": it must start with HKCU\\ or HKEY_CURRENT_USER\\.")
                     .arg(key);
    return std::nullopt;
}

// An unset valueName means the command acts on the key itself. An empty one means the key's
// default value (/ve).
struct Options
{
    std::optional<QString> valueName;
    std::optional<QString> type;
    QString data;
    bool dataGiven = false;
    bool force = false;
};

// A flag may start with "/" or "-" and is compared in lower case after that first character, so
// "-V" equals "/v". Any argument that matches no branch below is an error, and that includes a
// plain word.
std::optional<Options> parseOptions(const QString &verb, const QStringList &args, QString *error)
{
    Options options;
    const bool isAdd = verb == QLatin1String("add");
    const bool isQuery = verb == QLatin1String("query");
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString arg = args[i];
        const QString flag = (arg.startsWith(QLatin1Char('/')) || arg.startsWith(QLatin1Char('-')))
                                 ? arg.mid(1).toLower()
                                 : QString();
        // Takes the argument after the flag and advances i so the loop skips it. Fails when the
        // flag is the last argument.
        auto next = [&](const QString &what) -> std::optional<QString> {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("%1 needs %2.").arg(arg, what);
                return std::nullopt;
            }
            return args[++i];
        };
        // Since /v and /ve both set valueName, a second one of either kind is caught here.
        if ((flag == QLatin1String("v") || flag == QLatin1String("ve")) && options.valueName) {
            *error = QStringLiteral("/v or /ve may be given only once.");
            return std::nullopt;
        }
        if (flag == QLatin1String("v")) {
            options.valueName = next(QStringLiteral("a value name"));
            if (!options.valueName)
                return std::nullopt;
        } else if (flag == QLatin1String("ve")) {
            options.valueName = QString();
        } else if (isAdd && flag == QLatin1String("d") && !options.dataGiven) {
            const std::optional<QString> data = next(QStringLiteral("the data"));
            if (!data)
                return std::nullopt;
            options.data = *data;
            options.dataGiven = true;
        } else if (isAdd && flag == QLatin1String("t") && !options.type) {
            options.type = next(QStringLiteral("a type"));
            if (!options.type)
                return std::nullopt;
        } else if (!isQuery && flag == QLatin1String("f")) {
            options.force = true;
        } else {
            *error = QStringLiteral("Unexpected argument \"%1\".").arg(arg);
            return std::nullopt;
        }
    }
    // The type is checked after the loop and without case, so "reg_sz" is accepted.
    if (options.type && options.type->compare(QLatin1String("REG_SZ"), Qt::CaseInsensitive) != 0) {
        *error = QStringLiteral("Only the type REG_SZ is supported, not %1.").arg(*options.type);
        return std::nullopt;
    }
    // Creating a key alone takes no data, so add with /d or /t but without a value name is
    // refused.
    if (isAdd && !options.valueName && (options.dataGiven || options.type)) {
        *error = QStringLiteral("/d and /t need a value: give /v NAME or /ve.");
        return std::nullopt;
    }
    return options;
}

QString displayKey(const QString &key)
{
    // An empty key is the root itself and prints as just "HKEY_CURRENT_USER".
    return key.isEmpty() ? QString(kRootName) : kRootName + QLatin1Char('\\') + key;
}

QString valueLine(const QString &name, const QString &data)
{
    // The empty name is the default value and shows as "(Default)". The type column is always
    // REG_SZ, because only strings are handled.
    return QLatin1String("    ") + (name.isEmpty() ? QStringLiteral("(Default)") : name) +
           QLatin1String("    REG_SZ    ") + data + QLatin1Char('\n');
}

int query(const RegistryHive &hive, const QString &key, const Options &options)
{
    // The key is checked first, so a missing key and a missing value give the same message.
    if (!hive.keyExists(key))
        return fail(kNotFound);
    QString out = QLatin1Char('\n') + displayKey(key) + QLatin1Char('\n');
    // Asking for one value prints the key line, that value's line and a blank line. Otherwise it
    // prints all string values, a blank line and then the full path of each subkey.
    if (options.valueName) {
        const std::optional<QString> data = hive.readString(key, *options.valueName);
        if (!data)
            return fail(kNotFound);
        out += valueLine(*options.valueName, *data) + QLatin1Char('\n');
        print(stdout, out);
        return 0;
    }
    for (const RegistryHive::StringValue &value : hive.stringValues(key))
        out += valueLine(value.name, value.data);
    out += QLatin1Char('\n');
    for (const QString &subKey : hive.subKeyNames(key))
        out += displayKey(key.isEmpty() ? subKey : key + QLatin1Char('\\') + subKey) + QLatin1Char('\n');
    print(stdout, out);
    return 0;
}

int add(RegistryHive &hive, const QString &key, const Options &options)
{
    QString error;
    // Without /d the data is empty. writeString replaces an existing value, and /f plays no part
    // here.
    const bool ok = options.valueName ? hive.writeString(key, *options.valueName, options.data, &error)
                                      : hive.createKey(key, &error);
    return ok ? succeeded() : fail(error);
}

int remove(RegistryHive &hive, const QString &key, const Options &options)
{
    if (!hive.keyExists(key))
        return fail(kNotFound);
    QString error;
    if (options.valueName) {
        // A value counts as present if readString returns data or its name is among valueNames,
        // compared without case. Only when both say no is the value reported missing.
        if (!hive.readString(key, *options.valueName) &&
            !hive.valueNames(key).contains(*options.valueName, Qt::CaseInsensitive))
            return fail(kNotFound);
        return hive.deleteValue(key, *options.valueName, &error) ? succeeded() : fail(error);
    }
    // Deleting without /v removes the whole key.
    return hive.deleteKey(key, &error) ? succeeded() : fail(error);
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    if (args.isEmpty())
        return invalidSyntax(QStringLiteral("Invalid syntax."));
    // Help is also recognised in the second position, so "add /?" prints the usage.
    if (isHelp(args.first()) || (args.size() >= 2 && isHelp(args[1]))) {
        print(stdout, QString::fromLatin1(kUsage));
        return 0;
    }
    // The verb is lowered once here, and parseOptions and the dispatch below compare against the
    // lower-case form.
    const QString verb = args.first().toLower();
    if (verb != QLatin1String("add") && verb != QLatin1String("query") && verb != QLatin1String("delete"))
        return invalidSyntax(QStringLiteral("Unknown operation \"%1\".").arg(args.first()));
    if (args.size() < 2)
        return invalidSyntax(QStringLiteral("Missing the key."));

    QString error;
    // The key and the options are both checked before the hive is opened, so argument errors never
    // touch the registry.
    const std::optional<QString> key = keyBelowRoot(args[1], &error);
    if (!key)
        return fail(error);
    const std::optional<Options> options = parseOptions(verb, args.mid(2), &error);
    if (!options)
        return invalidSyntax(error);

    RegistryHive hive = RegistryHive::forCurrentUser();
    // A hive that cannot be read stops every verb before any read or write.
    if (!hive.isReadable(&error))
        return fail(error);
    if (verb == QLatin1String("query"))
        return query(hive, *key, *options);
    if (verb == QLatin1String("add"))
        return add(hive, *key, *options);
    // By now the only verb left is delete.
    return remove(hive, *key, *options);
}
