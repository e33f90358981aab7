// SPDX-License-Identifier: GPL-3.0-or-later
// The hive's text at scale: parsing and writing a key with 100,000 values and a key with
// 100,000 subkeys, beside reading and decoding the same bytes without any parsing.

#include "hive_document.h"

#include <benchmark/benchmark.h>

#include <QStringDecoder>

namespace {

const QByteArray kSmall =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_CURRENT_USER\\Software\\VivUv]\n\"qhpath\"=\"/opt/quorlinhub/quorlinhub\"\n\n";

QByteArray valuesHive()
{
    QByteArray text = kSmall + "[HKEY_CURRENT_USER\\Software\\Bench\\Values]\n";
    for (int i = 0; i < 100000; ++i)
        text += QStringLiteral("\"value%1\"=\"data of value %1\"\n").arg(i, 6, 10, QLatin1Char('0')).toUtf8();
    return text;
}

QByteArray subKeysHive()
{
    QByteArray text = kSmall;
    for (int i = 0; i < 100000; ++i)
        text += QStringLiteral("[HKEY_CURRENT_USER\\Software\\Bench\\Subkeys\\k%1]\n\n")
                    .arg(i, 6, 10, QLatin1Char('0'))
                    .toUtf8();
    return text;
}

const QByteArray &hive(int which)
{
    static const QByteArray values = valuesHive();
    static const QByteArray subKeys = subKeysHive();
    return which == 0 ? values : subKeys;
}

void label(benchmark::State &state)
{
    state.SetLabel(state.range(0) == 0 ? "100,000 values" : "100,000 subkeys");
    state.SetBytesProcessed(state.iterations() * hive(int(state.range(0))).size());
}

// The floor: the bytes turned into text, as any reader must.
void BM_DecodeOnly(benchmark::State &state)
{
    for (auto _ : state) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(hive(int(state.range(0))));
        benchmark::DoNotOptimize(text.constData());
    }
    label(state);
}
BENCHMARK(BM_DecodeOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Parse(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(HiveDocument::parse(hive(int(state.range(0)))));
    label(state);
}
BENCHMARK(BM_Parse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Serialize(benchmark::State &state)
{
    const HiveDocument document = *HiveDocument::parse(hive(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(document.serialize());
    label(state);
}
BENCHMARK(BM_Serialize)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A look-up in the big key once the document is parsed.
void BM_FindValue(benchmark::State &state)
{
    const HiveDocument document = *HiveDocument::parse(hive(0));
    const HiveDocument::KeyId key =
        *document.findKey({QStringLiteral("software"), QStringLiteral("bench"), QStringLiteral("values")});
    for (auto _ : state)
        benchmark::DoNotOptimize(document.findValue(key, QStringLiteral("VALUE050000")));
}
BENCHMARK(BM_FindValue);

} // namespace

BENCHMARK_MAIN();
