// SPDX-License-Identifier: GPL-3.0-or-later
// Wine's registry file of a prefix, as wine, older wines and hand edits may leave it, and a
// regedit export. Reading only the installed games' keys gives exactly what a whole read
// gives for them; every value reads as a program's text (or as none) within Windows' limits,
// in an environment that the same file makes, and splits into a program and an icon location.

#include "fuzz_support.h"
#include "installed_game_registry.h"
#include "registry_value.h"
#include "windows_command_line.h"
#include "wine_environment.h"
#include "wine_registry.h"

namespace {

bool isUnder(const QStringList &path, const QStringList &under)
{
    if (path.size() < under.size())
        return false;
    for (qsizetype i = 0; i < under.size(); ++i) {
        if (path[i].compare(under[i], Qt::CaseInsensitive) != 0)
            return false;
    }
    return true;
}

// Keys at and below `under` hold what the whole read gives them; the keys above them only
// lead there.
void checkKeys(const HiveDocument &filtered, HiveDocument::KeyId key, const QStringList &path,
               const HiveDocument &whole, const QStringList &under)
{
    const std::optional<HiveDocument::KeyId> same = whole.findKey(path);
    FUZZ_CHECK(same.has_value());
    if (isUnder(path, under))
        FUZZ_CHECK(filtered.values(key) == whole.values(*same));
    else
        FUZZ_CHECK(filtered.values(key).isEmpty());
    for (const HiveDocument::KeyId child : filtered.subKeys(key))
        checkKeys(filtered, child, path + QStringList{filtered.keyName(child)}, whole, under);
}

void readValues(const HiveDocument &document, HiveDocument::KeyId key, const WindowsEnvironment &environment)
{
    for (const HiveDocument::Value &value : document.values(key)) {
        const std::optional<QString> text = RegistryValue::text(value, environment);
        if (!text)
            continue;
        const ProgramAndArguments split =
            splitProgramPath(*text, [](const QString &candidate) { return candidate.size() % 3 == 0; });
        FUZZ_CHECK(split.program.size() + split.arguments.size() <= text->size());
        FUZZ_CHECK(parseIconLocation(*text).file.size() <= text->size());
    }
    for (const HiveDocument::KeyId child : document.subKeys(key))
        readValues(document, child, environment);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    (void)WineRegistry::parseExport(bytes);

    const std::optional<HiveDocument> filtered =
        WineRegistry::parseServerFile(bytes, InstalledGameRegistry::GamesKey);
    const std::optional<HiveDocument> whole = WineRegistry::parseServerFile(bytes, QString());
    FUZZ_CHECK(filtered.has_value() == whole.has_value());
    if (filtered)
        checkKeys(*filtered, HiveDocument::Root, {}, *whole,
                  *HiveDocument::splitPath(InstalledGameRegistry::GamesKey));
    if (whole) {
        const WindowsEnvironment environment =
            WineEnvironment::build(*whole, *whole, {QStringLiteral("fuzz"), size % 2 == 0});
        FUZZ_CHECK(environment.value(QStringLiteral("windir")).has_value());
        readValues(*whole, HiveDocument::Root, environment);
    }
    return 0;
}
