// SPDX-License-Identifier: GPL-3.0-or-later
// "set.ini" as a user or another program may have edited it, read and written through the
// profile functions, on the file's text (the file's own reading and writing is the atomic
// replace's, tested apart). An integer read agrees with the string read of the same key, and
// a write changes the one key it names and no other. Every read parses the whole text, so
// each input looks at one of the client's own keys beside the key it writes.

#include "fuzz_support.h"
#include "profile_file.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QRegularExpression>

#include <optional>

namespace {

const QString Section = QStringLiteral("option");
const QStringList Keys = {QStringLiteral("saveuser"), QStringLiteral("savepwd"), QStringLiteral("autorun"),
                          QStringLiteral("select")};

std::optional<QString> valueOf(const ProfileText &file, const QString &section, const QString &key)
{
    // Two different defaults tell a missing key from a value that equals the default.
    const QString first = file.readString(section, key, QStringLiteral("\x01"));
    const QString second = file.readString(section, key, QStringLiteral("\x02"));
    if (first != second)
        return std::nullopt;
    return first;
}

// Returns the key's value as the string read gives it.
std::optional<QString> checkIntegerRead(const ProfileText &file, const QString &section, const QString &key)
{
    const std::optional<QString> value = valueOf(file, section, key);
    const int low = file.readInt(section, key, -7);
    if (!value) {
        FUZZ_CHECK(low == -7);
        return value;
    }
    // A present key reads as its leading number, 0 without one, never as the default.
    FUZZ_CHECK(file.readInt(section, key, 7) == low);
    static const QRegularExpression shortNumber(QStringLiteral("^[+-]?[0-9]{1,9}(?![0-9])"));
    const QRegularExpressionMatch match = shortNumber.match(*value);
    if (match.hasMatch())
        FUZZ_CHECK(low == match.captured().toInt());
    else if (!value->startsWith(QLatin1Char('+')) && !value->startsWith(QLatin1Char('-')) &&
             !(value->size() > 0 && value->front().isDigit()))
        FUZZ_CHECK(low == 0);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const QString section = provider.ConsumeBool() ? Section : QString::fromStdString(provider.ConsumeRandomLengthString(12));
    const QString key = QString::fromStdString(provider.ConsumeRandomLengthString(12));
    const QString &ownKey = Keys[provider.ConsumeIntegralInRange<qsizetype>(0, Keys.size() - 1)];
    const std::string rest = provider.ConsumeRemainingBytesAsString();

    ProfileText file(QByteArray::fromStdString(rest));

    const std::optional<QString> before = checkIntegerRead(file, Section, ownKey);
    checkIntegerRead(file, section, key);

    if (!file.writeString(section, key, QStringLiteral("1")))
        return 0;
    FUZZ_CHECK(valueOf(file, section, key) == QStringLiteral("1"));
    const bool same = QString::compare(section.trimmed(), Section, Qt::CaseInsensitive) == 0 &&
                      QString::compare(key.trimmed(), ownKey, Qt::CaseInsensitive) == 0;
    if (!same)
        FUZZ_CHECK(valueOf(file, Section, ownKey) == before);
    return 0;
}
