// SPDX-License-Identifier: GPL-3.0-or-later
// The portal's byte stream, cut into arbitrary reads. Each read event is given a slice of the
// stream; some receives fail. Whatever the cuts, the reader must dispatch exactly the
// 129-byte packets of the bytes it received, in order, and carry only the incomplete rest.

#include "fuzz_support.h"
#include "packet_reader.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArrayView>

#include <cstring>
#include <vector>

namespace {

// Every callback as the bytes it was given, so two runs can be compared.
class RecordingSink final : public PortalPacketSink
{
public:
    std::vector<QByteArray> calls;

    void onClientUpdate(const std::array<char, PortalPacket::UpdateDigestSize> &digest) override
    {
        record('1', QByteArray(digest.data(), digest.size()));
    }
    void onNotice(QByteArrayView text, QByteArrayView link) override
    {
        FUZZ_CHECK(text.size() <= PortalPacket::NoticeTextSize && link.size() <= PortalPacket::NoticeLinkSize);
        FUZZ_CHECK(!text.contains('\0') && !link.contains('\0'));
        record('2', text.toByteArray() + '|' + link.toByteArray());
    }
    void onShowMessageWindow() override { record('3', {}); }
    void onGameRecord(const char *record) override { this->record('6', QByteArray(record, PacketReader::GameRecordSize)); }
    void onServerRecord(const char *record) override
    {
        this->record('7', QByteArray(record, PacketReader::ServerRecordSize));
    }
    void onLoginResult(std::int8_t result, const char *payload) override
    {
        record('8', QByteArray(1, static_cast<char>(result)) +
                        QByteArray(payload, PortalPacket::LoginPayloadSize));
    }
    void onClearCatalogue() override { record('9', {}); }
    void onRebuildViews() override { record('A', {}); }
    void onOpenDocument(QByteArrayView document) override
    {
        FUZZ_CHECK(document.size() <= PortalPacket::DocumentSize && !document.contains('\0'));
        record('B', document.toByteArray());
    }

private:
    void record(char kind, const QByteArray &bytes) { calls.push_back(kind + bytes); }
};

// One read event's worth of the stream; a receive may fail instead of delivering.
class SliceSource final : public ByteSource
{
public:
    SliceSource(const char *data, qint64 size, bool failFirstReceive)
        : m_data(data), m_size(size), m_fail(failFirstReceive)
    {
    }

    qint64 bytesAvailable() override { return m_size - m_offset; }
    qint64 read(char *data, qint64 maxSize) override
    {
        FUZZ_CHECK(maxSize > 0);
        if (m_fail) {
            m_fail = false;
            return -1;
        }
        const qint64 n = std::min(maxSize, m_size - m_offset);
        std::memcpy(data, m_data + m_offset, static_cast<std::size_t>(n));
        m_offset += n;
        return n;
    }
    qint64 consumed() const { return m_offset; }

private:
    const char *m_data;
    qint64 m_size;
    qint64 m_offset = 0;
    bool m_fail;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    // The cuts come first, the stream is what is left.
    std::vector<std::pair<qint64, bool>> cuts;
    const int events = provider.ConsumeIntegralInRange<int>(0, 64);
    for (int i = 0; i < events; ++i)
        cuts.emplace_back(provider.ConsumeIntegralInRange<qint64>(0, 3 * PacketReader::WorkBufferSize),
                          provider.ConsumeBool());
    const std::vector<char> stream = provider.ConsumeRemainingBytes<char>();

    PacketReader reader;
    RecordingSink sink;
    qint64 offset = 0;
    auto readEvent = [&](qint64 length, bool failFirst) {
        length = std::min<qint64>(length, static_cast<qint64>(stream.size()) - offset);
        SliceSource source(stream.data() + offset, length, failFirst);
        reader.ClientSocket3Read(source, sink);
        offset += source.consumed();
        FUZZ_CHECK(reader.carryCount() >= 0 && reader.carryCount() <= PortalPacket::Size - 1);
        FUZZ_CHECK(reader.carryCount() == offset % PortalPacket::Size);
    };
    for (const auto &[length, failFirst] : cuts)
        readEvent(length, failFirst);
    while (offset < static_cast<qint64>(stream.size()))
        readEvent(static_cast<qint64>(stream.size()) - offset, false);

    // The same packets handed over whole, one by one, must give the same calls.
    RecordingSink expected;
    for (qint64 at = 0; at + PortalPacket::Size <= offset; at += PortalPacket::Size)
        PacketReader::dispatch(stream.data() + at, expected);
    FUZZ_CHECK(sink.calls == expected.calls);
    return 0;
}
