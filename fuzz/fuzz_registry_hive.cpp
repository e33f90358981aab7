// SPDX-License-Identifier: GPL-3.0-or-later
// The per-user hive file as installers, older versions and hand edits may leave it. A hive
// that parses is written back by an unrelated change and parsed again: every key and every
// string value it held reads back the same.

#include "fuzz_support.h"
#include "registry_hive.h"

#include <QDir>
#include <QMap>

#include <optional>

namespace {

const QString ProbeKey = QStringLiteral("QuorlinHubFuzzProbe");

// Every addressable key with its string values, by path as the hive spells it.
using HiveModel = QMap<QString, QMap<QString, std::optional<QString>>>;

void collect(const RegistryHive &hive, const QString &key, int depth, HiveModel &model)
{
    // The Run key lives in the autostart folder, not in the file.
    if (key.compare(QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"), Qt::CaseInsensitive) == 0)
        return;
    QMap<QString, std::optional<QString>> &values = model[key];
    for (const QString &name : hive.valueNames(key))
        values[name] = hive.readString(key, name);
    if (depth > 64)
        return;
    for (const QString &sub : hive.subKeyNames(key))
        collect(hive, key.isEmpty() ? sub : key + QLatin1Char('\\') + sub, depth + 1, model);
}

HiveModel modelOf(const RegistryHive &hive)
{
    HiveModel model;
    collect(hive, QString(), 0, model);
    return model;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QDir folder(FuzzSupport::scratchFolder());
    const QString file = folder.filePath(QStringLiteral("HKCU.reg"));
    const QByteArray input = FuzzSupport::bytesOf(data, size);
    FuzzSupport::writeFile(file, input);
    RegistryHive hive(file, folder.filePath(QStringLiteral("autostart")));

    if (!hive.isReadable()) {
        // A damaged hive is refused whole and left as it was.
        FUZZ_CHECK(!hive.writeString(ProbeKey, QStringLiteral("v"), QStringLiteral("1")));
        FUZZ_CHECK(FuzzSupport::readFile(file) == input);
        return 0;
    }
    const HiveModel before = modelOf(hive);
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (it.key().startsWith(ProbeKey, Qt::CaseInsensitive))
            return 0;
    }

    FUZZ_CHECK(hive.writeString(ProbeKey, QStringLiteral("v"), QStringLiteral("1")));
    FUZZ_CHECK(hive.readString(ProbeKey, QStringLiteral("v")) == QStringLiteral("1"));
    HiveModel after = modelOf(hive);
    after.remove(ProbeKey);
    FUZZ_CHECK(after == before);

    FUZZ_CHECK(hive.deleteKey(ProbeKey));
    FUZZ_CHECK(modelOf(hive) == before);
    return 0;
}
