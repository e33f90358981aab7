// SPDX-License-Identifier: GPL-3.0-or-later
#include "wine_environment.h"

#include "registry_value.h"

#include <QHash>

namespace WineEnvironment {

namespace {

// Key paths sit below the hive roots in the registry's backslash form; HiveDocument::splitPath
// turns them into the name lists that findKey takes.
const QString kSessionEnvironment =
    QStringLiteral("System\\CurrentControlSet\\Control\\Session Manager\\Environment");
const QString kCurrentVersion = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion");
const QString kNtCurrentVersion = QStringLiteral("Software\\Microsoft\\Windows NT\\CurrentVersion");
// ProfileList is a subkey of kNtCurrentVersion, so machineKeys lists it as a key of its own beside
// its parent.
const QString kProfileList = kNtCurrentVersion + QStringLiteral("\\ProfileList");
const QString kUserEnvironment = QStringLiteral("Environment");
const QString kVolatileEnvironment = QStringLiteral("Volatile Environment");

// A value that expands references to others (%SystemRoot%) before it names a folder.
constexpr int kExpansionRounds = 4;

using Value = HiveDocument::Value;

// A value marked as a plain string, whose text is taken as it stands.
Value plain(const QString &name, const QString &text)
{
    return Value{name, text, true};
}

// A value in the form RegistryValue::expandableForm gives it and not marked as a plain string, so
// its references to other variables are filled in during resolve.
Value expandable(const QString &name, const QString &text)
{
    return Value{name, RegistryValue::expandableForm(text), false};
}

// The values in the order they were set; a later one of the same name replaces the earlier.
class Variables
{
public:
    // A value of a type that gives no text (binary, multi-string, malformed) is passed over.
    void set(Value value)
    {
        // Tested against an empty environment only to learn whether the type gives any text; the
        // text itself is worked out later, in resolve.
        if (!RegistryValue::text(value, WindowsEnvironment()))
            return;
        // Names are matched without regard to case: setting "PATH" after "Path" replaces the
        // stored value, name spelling included, but keeps the first one's place in m_values.
        const QString folded = value.name.toCaseFolded();
        if (const auto found = m_index.constFind(folded); found != m_index.cend()) {
            m_values[*found] = std::move(value);
            return;
        }
        m_index.insert(folded, m_values.size());
        m_values.append(std::move(value));
    }
    // A key path that cannot be split, or a key the document lacks, leaves the variables as they
    // were.
    void setAll(const HiveDocument &document, const QString &key)
    {
        const std::optional<QStringList> path = HiveDocument::splitPath(key);
        const std::optional<HiveDocument::KeyId> id = path ? document.findKey(*path) : std::nullopt;
        if (!id)
            return;
        for (const Value &value : document.values(*id)) {
            // A value with an empty name has no variable name to go under, so it is skipped.
            if (!value.name.isEmpty())
                set(value);
        }
    }
    // Every value, expanded in the others until nothing changes: a value may name one that
    // itself names another (TEMP=%windir%\temp, windir=%SystemRoot%). A value that names itself
    // grows only for the few rounds, and only up to Windows' limit.
    WindowsEnvironment resolve() const
    {
        // The first round expands against an empty environment, and each later round against the
        // previous round's result. With windir=%SystemRoot%, windir gets C:\windows in round two,
        // round three changes nothing and the loop stops. A chain deeper than the rounds allow
        // stops part-way.
        WindowsEnvironment environment;
        for (int round = 0; round < kExpansionRounds; ++round) {
            WindowsEnvironment next;
            for (const Value &value : m_values) {
                if (const std::optional<QString> text = RegistryValue::text(value, environment))
                    next.insert(value.name, *text);
            }
            // A round that changes nothing means every chain has settled.
            if (next == environment)
                break;
            environment = std::move(next);
        }
        return environment;
    }

private:
    // Values in the order their names were first set.
    QList<Value> m_values;
    // Case-folded name mapped to its position in m_values.
    QHash<QString, qsizetype> m_index;
};

// Null when the key path cannot be split, when the key is missing, or when the key has no value of
// that name.
const Value *valueOf(const HiveDocument &document, const QString &key, const QString &name)
{
    const std::optional<QStringList> path = HiveDocument::splitPath(key);
    const std::optional<HiveDocument::KeyId> id = path ? document.findKey(*path) : std::nullopt;
    return id ? document.findValue(*id, name) : nullptr;
}

// `name` takes the data of the machine's value `from` when it has one.
void setFrom(Variables &variables, const HiveDocument &machine, const QString &key, const QString &from,
             const QString &name)
{
    // The copy keeps the value's type and data and changes only its name; set still drops it if it
    // gives no text.
    if (const Value *value = valueOf(machine, key, from)) {
        Value renamed = *value;
        renamed.name = name;
        variables.set(std::move(renamed));
    }
}

} // namespace

// The machine keys that build reads; this list and build have to name the same keys.
QList<WineRegistry::WantedKey> machineKeys()
{
    return {{kSessionEnvironment, false},
            {kCurrentVersion, false},
            {kNtCurrentVersion, false},
            {kProfileList, false}};
}

// The user keys that build reads through setAll.
QList<WineRegistry::WantedKey> userKeys()
{
    return {{kUserEnvironment, false}, {kVolatileEnvironment, false}};
}

WindowsEnvironment build(const HiveDocument &machine, const HiveDocument &user, const Defaults &defaults)
{
    const QString profile = QStringLiteral("C:\\users\\") + defaults.userName;
    // In a 64-bit prefix a 32-bit program's %ProgramFiles% is the x86 folder.
    const QString programFiles =
        defaults.win64 ? QStringLiteral("C:\\Program Files (x86)") : QStringLiteral("C:\\Program Files");
    // Wine's defaults come first, so every value read from the registry afterwards replaces them.
    Variables variables;
    for (Value value : {
             plain(QStringLiteral("SystemDrive"), QStringLiteral("C:")),
             plain(QStringLiteral("SystemRoot"), QStringLiteral("C:\\windows")),
             expandable(QStringLiteral("windir"), QStringLiteral("%SystemRoot%")),
             expandable(QStringLiteral("ComSpec"), QStringLiteral("%SystemRoot%\\system32\\cmd.exe")),
             plain(QStringLiteral("ProgramFiles"), programFiles),
             expandable(QStringLiteral("CommonProgramFiles"), QStringLiteral("%ProgramFiles%\\Common Files")),
             plain(QStringLiteral("ProgramData"), QStringLiteral("C:\\ProgramData")),
             expandable(QStringLiteral("ALLUSERSPROFILE"), QStringLiteral("%ProgramData%")),
             plain(QStringLiteral("PUBLIC"), QStringLiteral("C:\\users\\Public")),
             plain(QStringLiteral("USERNAME"), defaults.userName),
             plain(QStringLiteral("USERPROFILE"), profile),
             plain(QStringLiteral("HOMEDRIVE"), QStringLiteral("C:")),
             plain(QStringLiteral("HOMEPATH"), profile.mid(2)),
             expandable(QStringLiteral("APPDATA"), QStringLiteral("%USERPROFILE%\\AppData\\Roaming")),
             expandable(QStringLiteral("LOCALAPPDATA"), QStringLiteral("%USERPROFILE%\\AppData\\Local")),
             expandable(QStringLiteral("TEMP"), QStringLiteral("%USERPROFILE%\\Temp")),
             expandable(QStringLiteral("TMP"), QStringLiteral("%USERPROFILE%\\Temp")),
         })
        variables.set(std::move(value));
    // These names exist only in a 64-bit prefix.
    if (defaults.win64) {
        for (Value value : {
                 plain(QStringLiteral("ProgramFiles(x86)"), programFiles),
                 plain(QStringLiteral("ProgramW6432"), QStringLiteral("C:\\Program Files")),
                 expandable(QStringLiteral("CommonProgramFiles(x86)"),
                            QStringLiteral("%ProgramFiles(x86)%\\Common Files")),
                 expandable(QStringLiteral("CommonProgramW6432"),
                            QStringLiteral("%ProgramW6432%\\Common Files")),
             })
            variables.set(std::move(value));
    }

    setFrom(variables, machine, kNtCurrentVersion, QStringLiteral("SystemRoot"),
            QStringLiteral("SystemRoot"));
    // A SystemRoot string such as "D:\windows" also sets SystemDrive to "D:"; a value that does
    // not begin with a letter and a colon leaves C: in place.
    if (const Value *root = valueOf(machine, kNtCurrentVersion, QStringLiteral("SystemRoot"));
        root && root->isString && root->data.size() >= 2 && root->data[1] == u':')
        variables.set(plain(QStringLiteral("SystemDrive"), root->data.left(2)));
    // If "ProgramFilesDir (x86)" exists, ProgramFiles takes it, because a 32-bit program sees that
    // folder. ProgramFiles(x86) takes the same value, and ProgramW6432 takes the native
    // "ProgramFilesDir". Without the x86 value, ProgramFiles takes "ProgramFilesDir" directly.
    // CommonFilesDir follows the same pattern.
    const QString x86 = QStringLiteral(" (x86)");
    for (const auto &[folder, variable] :
         {std::pair{QStringLiteral("ProgramFilesDir"), QStringLiteral("ProgramFiles")},
          std::pair{QStringLiteral("CommonFilesDir"), QStringLiteral("CommonProgramFiles")}}) {
        const bool hasX86 = valueOf(machine, kCurrentVersion, folder + x86) != nullptr;
        setFrom(variables, machine, kCurrentVersion, hasX86 ? folder + x86 : folder, variable);
        if (hasX86) {
            setFrom(variables, machine, kCurrentVersion, folder + x86, variable + QStringLiteral("(x86)"));
            setFrom(variables, machine, kCurrentVersion, folder,
                    variable == QLatin1String("ProgramFiles") ? QStringLiteral("ProgramW6432")
                                                              : QStringLiteral("CommonProgramW6432"));
        }
    }
    // ProfileList's ProgramData supplies both ProgramData and ALLUSERSPROFILE.
    setFrom(variables, machine, kProfileList, QStringLiteral("ProgramData"), QStringLiteral("ProgramData"));
    setFrom(variables, machine, kProfileList, QStringLiteral("ProgramData"),
            QStringLiteral("ALLUSERSPROFILE"));
    setFrom(variables, machine, kProfileList, QStringLiteral("Public"), QStringLiteral("PUBLIC"));

    // Machine variables are applied first, then the user's, then the volatile ones, so each later
    // key overrides the earlier ones.
    variables.setAll(machine, kSessionEnvironment);
    variables.setAll(user, kUserEnvironment);
    variables.setAll(user, kVolatileEnvironment);
    return variables.resolve();
}

} // namespace WineEnvironment
