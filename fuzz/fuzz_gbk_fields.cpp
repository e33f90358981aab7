// SPDX-License-Identifier: GPL-3.0-or-later
// The GBK text fields of the portal's notices and catalogue records: a field's text ends at
// its first zero byte or at the field's end, and is never read past it. Text that the exact
// encoder accepts comes back from GBK unchanged.

#include "fuzz_support.h"
#include "game_record.h"
#include "gbk_text.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

void checkField(const char *field, std::size_t width)
{
    const QByteArray text = Gbk::fieldText(field, width);
    FUZZ_CHECK(static_cast<std::size_t>(text.size()) <= width);
    FUZZ_CHECK(!text.contains('\0'));
    FUZZ_CHECK(std::memcmp(text.constData(), field, static_cast<std::size_t>(text.size())) == 0);
    FUZZ_CHECK(static_cast<std::size_t>(text.size()) == width || field[text.size()] == '\0');

    const QString decoded = Gbk::decodeField(field, width);
    FUZZ_CHECK(decoded == Gbk::decode(text));
    if (const std::optional<QByteArray> again = Gbk::encodeExact(decoded))
        FUZZ_CHECK(Gbk::decode(*again) == decoded);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const std::size_t width = provider.ConsumeIntegralInRange<std::size_t>(0, 200);
    const std::vector<char> bytes = provider.ConsumeBytes<char>(width);
    // A buffer of exactly the field's width: a read past the field is a sanitizer finding.
    const std::unique_ptr<char[]> field(new char[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), field.get());
    checkField(field.get(), bytes.size());

    // The same bytes as the text fields of a catalogue record.
    GameRecord game;
    std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), GameRecord::Size), game.bytes.begin());
    FUZZ_CHECK(game.gameName() == Gbk::fieldText(game.bytes.data() + GameRecord::GameNameOffset, GameRecord::GameNameSize));
    FUZZ_CHECK(game.downloadUrl().size() < GameRecord::DownloadUrlSize + 1);
    checkField(game.bytes.data() + GameRecord::GameNameOffset, GameRecord::GameNameSize);
    checkField(game.bytes.data() + GameRecord::DownloadUrlOffset, GameRecord::DownloadUrlSize);

    // Any text typed by the user: the exact encoder keeps it or refuses it, never alters it.
    const std::string rest = provider.ConsumeRemainingBytesAsString();
    const QString typed = QString::fromUtf8(rest.data(), static_cast<qsizetype>(rest.size()));
    if (const std::optional<QByteArray> encoded = Gbk::encodeExact(typed))
        FUZZ_CHECK(Gbk::decode(*encoded) == typed);
    return 0;
}
