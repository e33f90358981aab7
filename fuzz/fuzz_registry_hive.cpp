// SPDX-License-Identifier: GPL-3.0-or-later
// The per-user hive file as installers, older versions and hand edits may leave it. A hive
// that parses is written back and parsed again: the same keys and values, and the same
// text when written once more. An unrelated change in between leaves every other key and
// value as it was.

#include "fuzz_support.h"
#include "hive_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<HiveDocument> parsed =
        HiveDocument::parse(QByteArrayView(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    if (!parsed)
        return 0;

    const QByteArray written = parsed->serialize();
    const std::optional<HiveDocument> again = HiveDocument::parse(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *parsed);
    FUZZ_CHECK(again->serialize() == written);

    // A value written under a key of its own, as the client writes qhpath, then taken away.
    const QStringList probe = {QStringLiteral("QuorlinHubFuzzProbe")};
    if (parsed->findKey(probe))
        return 0;
    HiveDocument changed = *parsed;
    changed.setValue(changed.createKey(probe), {QStringLiteral("v"), QStringLiteral("1"), true});
    std::optional<HiveDocument> reread = HiveDocument::parse(changed.serialize());
    FUZZ_CHECK(reread.has_value());
    const std::optional<HiveDocument::KeyId> probeKey = reread->findKey(probe);
    FUZZ_CHECK(probeKey.has_value());
    reread->removeKey(*probeKey);
    FUZZ_CHECK(*reread == *parsed);
    return 0;
}
