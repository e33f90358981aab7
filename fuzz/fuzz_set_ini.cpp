// SPDX-License-Identifier: GPL-3.0-or-later
// "set.ini" as a user or another program may have edited it, read and written through the
// profile functions. An integer read agrees with the string read of the same key, and a
// write changes the one key it names and no other.

#include "fuzz_support.h"
#include "profile_file.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QDir>
#include <QRegularExpression>

#include <optional>

namespace {

const QString Section = QStringLiteral("option");
const QStringList Keys = {QStringLiteral("saveuser"), QStringLiteral("savepwd"), QStringLiteral("autorun"),
                          QStringLiteral("select")};

std::optional<QString> valueOf(const ProfileFile &file, const QString &section, const QString &key)
{
    // Two different defaults tell a missing key from a value that equals the default.
    const QString first = file.readString(section, key, QStringLiteral("\x01"));
    const QString second = file.readString(section, key, QStringLiteral("\x02"));
    if (first != second)
        return std::nullopt;
    return first;
}

void checkIntegerRead(const ProfileFile &file, const QString &section, const QString &key)
{
    const std::optional<QString> value = valueOf(file, section, key);
    const int low = file.readInt(section, key, -7);
    const int high = file.readInt(section, key, 7);
    if (!value) {
        FUZZ_CHECK(low == -7 && high == 7);
        return;
    }
    // A present key reads as its leading number, 0 without one, never as the default.
    FUZZ_CHECK(low == high);
    static const QRegularExpression shortNumber(QStringLiteral("^[+-]?[0-9]{1,9}(?![0-9])"));
    const QRegularExpressionMatch match = shortNumber.match(*value);
    if (match.hasMatch())
        FUZZ_CHECK(low == match.captured().toInt());
    else if (!value->startsWith(QLatin1Char('+')) && !value->startsWith(QLatin1Char('-')) &&
             !(value->size() > 0 && value->front().isDigit()))
        FUZZ_CHECK(low == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const QString section = provider.ConsumeBool() ? Section : QString::fromStdString(provider.ConsumeRandomLengthString(12));
    const QString key = QString::fromStdString(provider.ConsumeRandomLengthString(12));
    const std::string rest = provider.ConsumeRemainingBytesAsString();

    const QString path = QDir(FuzzSupport::scratchFolder()).filePath(QStringLiteral("set.ini"));
    FuzzSupport::writeFile(path, QByteArray::fromStdString(rest));
    ProfileFile file(path);

    QList<std::optional<QString>> before;
    for (const QString &name : Keys) {
        checkIntegerRead(file, Section, name);
        before.append(valueOf(file, Section, name));
    }
    checkIntegerRead(file, section, key);

    if (!file.writeString(section, key, QStringLiteral("1")))
        return 0;
    FUZZ_CHECK(valueOf(file, section, key) == QStringLiteral("1"));
    for (qsizetype i = 0; i < Keys.size(); ++i) {
        const bool same = QString::compare(section.trimmed(), Section, Qt::CaseInsensitive) == 0 &&
                          QString::compare(key.trimmed(), Keys[i], Qt::CaseInsensitive) == 0;
        if (!same)
            FUZZ_CHECK(valueOf(file, Section, Keys[i]) == before[i]);
    }
    return 0;
}
