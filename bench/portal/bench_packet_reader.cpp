// SPDX-License-Identifier: GPL-3.0-or-later
// Reassembly and dispatch of server packets against a plain copy of the same bytes.

#include "packet_reader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Every pass of both benchmarks handles this many packets, so the packets/s counter multiplies the
// iteration count by it.
constexpr int PacketsPerStream = 4096;

// A catalogue as the server sends it: clear, game and server records, rebuild.
std::vector<char> catalogueStream()
{
    // The stream is zero-filled first, so bytes 1 and 2 of every packet stay zero: the filling
    // below begins at byte 3.
    std::vector<char> stream(static_cast<std::size_t>(PacketsPerStream) * PortalPacket::Size, '\0');
    for (int i = 0; i < PacketsPerStream; ++i) {
        char *packet = stream.data() + static_cast<std::size_t>(i) * PortalPacket::Size;
        // The first packet clears and the last rebuilds. Of indices 1 to 4094, every multiple of
        // five (5, 10, …, 4090) is a game record, which makes 818 game records and 3276 server
        // records.
        packet[0] = (i == 0)                      ? PortalPacket::ClearCatalogue
                    : (i == PacketsPerStream - 1) ? PortalPacket::RebuildViews
                    : (i % 5 == 0)                ? PortalPacket::GameRecordType
                                                  : PortalPacket::ServerRecordType;
        // Payload letters cycle through a to z by i + k, so neighbouring packets differ. For
        // example, packet 0 starts its payload with 'd' at byte 3.
        for (int k = 3; k < PortalPacket::Size; ++k)
            packet[k] = static_cast<char>('a' + (i + k) % 26);
    }
    return stream;
}

// Hands out a stream in chunks of a fixed size, the way a socket delivers segments.
class ChunkedSource : public ByteSource
{
public:
    // Only a reference to the stream is kept, so the vector must outlive the source, as the local
    // stream in BM_ReassembleAndDispatch does.
    ChunkedSource(const std::vector<char> &stream, qint64 chunk) : m_stream(stream), m_chunk(chunk) {}
    void rewind() { m_offset = m_arrived = 0; }
    bool arrive()
    {
        // Each call lets one more chunk arrive, capped at the stream's end: with 1460-byte chunks,
        // three calls make 4380 bytes available. It stays true while bytes remain unread, so the
        // driving loop ends only once the reader has taken every byte.
        m_arrived = std::min<qint64>(m_arrived + m_chunk, static_cast<qint64>(m_stream.size()));
        return m_offset < m_arrived;
    }
    qint64 bytesAvailable() override { return m_arrived - m_offset; }
    qint64 read(char *data, qint64 maxSize) override
    {
        // Reads stop at what has arrived, so the reader never sees bytes of a segment that has not
        // come yet.
        const qint64 count = std::min(maxSize, m_arrived - m_offset);
        std::memcpy(data, m_stream.data() + m_offset, static_cast<std::size_t>(count));
        m_offset += count;
        return count;
    }

private:
    const std::vector<char> &m_stream;
    qint64 m_chunk;
    qint64 m_offset = 0;
    qint64 m_arrived = 0;
};

// Copies records into fixed tables, as the main window does.
class TableSink : public PortalPacketSink
{
public:
    void onClientUpdate(const std::array<char, PortalPacket::UpdateDigestSize> &) override {}
    void onNotice(QByteArrayView, QByteArrayView) override {}
    void onShowMessageWindow() override {}
    void onGameRecord(const char *record) override
    {
        // The slot is the count modulo the table size, so the 101st game record overwrites slot 0
        // and the tables stay fixed in size.
        std::memcpy(m_games[m_gameCount++ % m_games.size()].data(), record, PacketReader::GameRecordSize);
    }
    void onServerRecord(const char *record) override
    {
        std::memcpy(m_servers[m_serverCount++ % m_servers.size()].data(), record,
                    PacketReader::ServerRecordSize);
    }
    void onLoginResult(std::int8_t, const char *) override {}
    // Clearing resets both counts, so each pass fills the tables from slot 0 again.
    void onClearCatalogue() override { m_gameCount = m_serverCount = 0; }
    // Marks the tables as used, so the record copies are not optimised away.
    void onRebuildViews() override { benchmark::DoNotOptimize(m_games.data()); }
    void onOpenDocument(QByteArrayView) override {}

private:
    std::array<std::array<char, PacketReader::GameRecordSize>, 100> m_games{};
    std::array<std::array<char, PacketReader::ServerRecordSize>, 500> m_servers{};
    std::size_t m_gameCount = 0;
    std::size_t m_serverCount = 0;
};

// Bytes and packets are both counted per whole pass of the stream.
void setCounters(benchmark::State &state, std::size_t bytes)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["packets/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * PacketsPerStream, benchmark::Counter::kIsRate);
}

void BM_ReassembleAndDispatch(benchmark::State &state)
{
    const std::vector<char> stream = catalogueStream();
    // The benchmark argument is the segment size.
    ChunkedSource source(stream, state.range(0));
    TableSink sink;
    PacketReader reader;
    for (auto _ : state) {
        source.rewind();
        while (source.arrive())
            reader.ClientSocket3Read(source, sink);
    }
    setCounters(state, stream.size());
}

void BM_PlainCopy(benchmark::State &state)
{
    const std::vector<char> stream = catalogueStream();
    std::vector<char> target(stream.size());
    const auto chunk = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        // std::min clips the last chunk to what remains of the stream.
        for (std::size_t offset = 0; offset < stream.size(); offset += chunk)
            std::memcpy(target.data() + offset, stream.data() + offset,
                        std::min(chunk, stream.size() - offset));
        benchmark::DoNotOptimize(target.data());
        // Makes the copied bytes count as observed, so the copy cannot be dropped.
        benchmark::ClobberMemory();
    }
    setCounters(state, stream.size());
}

} // namespace

// Segment sizes: a typical TCP segment, a full work buffer, and more than fits in one pass.
BENCHMARK(BM_ReassembleAndDispatch)->Arg(1460)->Arg(8324)->Arg(65536);
BENCHMARK(BM_PlainCopy)->Arg(1460)->Arg(8324)->Arg(65536);

BENCHMARK_MAIN();
