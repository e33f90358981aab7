// SPDX-License-Identifier: GPL-3.0-or-later
#include "packet_reader.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <string>
#include <vector>

namespace {

// Bytes that have arrived and not yet been read; a read can be made to fail once.
class FakeSource : public ByteSource
{
public:
    // Feeds PacketReader::ClientSocket3Read from a FakeSource that hands over bytes as they
    // arrive, and records what a RecordingSink receives. Packets are PortalPacket::Size bytes, 129
    // as the reassembly cases count them. The reader dispatches each complete packet by its type
    // byte and keeps any incomplete tail, reported by carryCount, for the next read event. Its
    // bool result asks to be called again, as happens after an expired deadline or a nested call
    // from inside a handler. Later tests check which types and sub codes are dispatched and which
    // bytes of each packet reach the sink.
    void arrive(const QByteArray &bytes) { m_pending += bytes; }
    void failNextRead() { m_fail = true; }
    qint64 largestRequest() const { return m_largestRequest; }

    qint64 bytesAvailable() override { return m_pending.size(); }
    qint64 read(char *data, qint64 maxSize) override
    {
        // Remembers the largest size asked for, so a test can check the reader never asks for more
        // than its work buffer.
        m_largestRequest = std::max(m_largestRequest, maxSize);
        // A failed read returns -1 and consumes nothing, so the bytes stay for the next event.
        if (m_fail) {
            m_fail = false;
            return -1;
        }
        const qint64 count = std::min<qint64>(maxSize, m_pending.size());
        std::memcpy(data, m_pending.constData(), static_cast<std::size_t>(count));
        m_pending.remove(0, count);
        return count;
    }

private:
    QByteArray m_pending;
    bool m_fail = false;
    qint64 m_largestRequest = 0;
};

// Records every dispatch as a line of text, with the bytes each one received.
class RecordingSink : public PortalPacketSink
{
public:
    // events and payloads grow together, one entry per dispatch, so index i of each refers to the
    // same packet.
    std::vector<std::string> events;
    std::vector<QByteArray> payloads;

    void onClientUpdate(const std::array<char, PortalPacket::UpdateDigestSize> &digest) override
    {
        record("update", QByteArray(digest.data(), digest.size()));
    }
    void onNotice(QByteArrayView text, QByteArrayView link) override
    {
        // Text and link are joined with '|' so one payload shows where the text ended.
        record("notice", text.toByteArray() + '|' + link.toByteArray());
    }
    void onShowMessageWindow() override { record("message-window"); }
    void onGameRecord(const char *data) override
    {
        record("game", QByteArray(data, PacketReader::GameRecordSize));
    }
    void onServerRecord(const char *data) override
    {
        record("server", QByteArray(data, PacketReader::ServerRecordSize));
    }
    void onLoginResult(std::int8_t result, const char *payload) override
    {
        record("login " + std::to_string(result), QByteArray(payload, PortalPacket::LoginPayloadSize));
    }
    void onClearCatalogue() override { record("clear"); }
    void onRebuildViews() override { record("rebuild"); }
    void onOpenDocument(QByteArrayView document) override { record("document", document.toByteArray()); }

private:
    void record(const std::string &event, const QByteArray &payload = {})
    {
        events.push_back(event);
        payloads.push_back(payload);
    }
};

// Builds one PortalPacket::Size packet: the type in byte 0, the sub code at SubCodeOffset, rest
// copied from offset 4, and zeros elsewhere.
QByteArray packet(char type, char subCode = 0, const QByteArray &rest = {})
{
    QByteArray bytes(PortalPacket::Size, '\0');
    bytes[0] = type;
    bytes[PortalPacket::SubCodeOffset] = subCode;
    bytes.replace(4, rest.size(), rest);
    return bytes;
}

// Game-record packets whose record carries the packet's number, so order and content show.
QByteArray numberedGamePackets(int count)
{
    QByteArray stream;
    for (int i = 0; i < count; ++i) {
        QByteArray record(PacketReader::GameRecordSize, '\0');
        for (int k = 0; k < record.size(); ++k)
            record[k] = static_cast<char>((i * 7 + k) & 0x7F);
        stream +=
            packet(PortalPacket::GameRecordType).replace(PortalPacket::RecordOffset, record.size(), record);
    }
    return stream;
}

struct ReadCase
{
    const char *name;
    std::vector<int> reads;   // bytes arriving before each read event
    std::vector<int> packets; // packets dispatched so far, after each event
    std::vector<int> carry;   // carryCount after each event
};

class Reassembly : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(Reassembly, DispatchesCompletePacketsInOrderAndCarriesTheRest)
{
    const ReadCase &c = GetParam();
    int totalBytes = 0;
    for (int n : c.reads)
        totalBytes += n;
    // One packet more than the bytes need, so the last read can end part way into a packet.
    const QByteArray stream = numberedGamePackets(totalBytes / PortalPacket::Size + 1);

    FakeSource source;
    RecordingSink sink;
    PacketReader reader;
    int offset = 0;
    for (std::size_t event = 0; event < c.reads.size(); ++event) {
        source.arrive(stream.mid(offset, c.reads[event]));
        offset += c.reads[event];
        reader.ClientSocket3Read(source, sink);
        ASSERT_EQ(sink.events.size(), static_cast<std::size_t>(c.packets[event])) << "after read " << event;
        ASSERT_EQ(reader.carryCount(), c.carry[event]) << "after read " << event;
        // Each event drains the source, so nothing waits unread between events.
        EXPECT_EQ(source.bytesAvailable(), 0);
    }
    for (std::size_t i = 0; i < sink.payloads.size(); ++i)
        EXPECT_EQ(sink.payloads[i],
                  stream.mid(static_cast<qsizetype>(i) * PortalPacket::Size + PortalPacket::RecordOffset,
                             PacketReader::GameRecordSize))
            << "packet " << i;
    // Even when more bytes are waiting, the reader never asks the source for more than its work
    // buffer.
    EXPECT_LE(source.largestRequest(), PacketReader::WorkBufferSize);
}

ReadCase oneByteAtATime()
{
    ReadCase c{"OneByteAtATime", {}, {}, {}};
    for (int i = 1; i <= 2 * PortalPacket::Size; ++i) {
        c.reads.push_back(1);
        // After i single bytes, i / Size packets are complete and i % Size bytes are carried: at i
        // = 130 that is one packet and one byte.
        c.packets.push_back(i / PortalPacket::Size);
        c.carry.push_back(i % PortalPacket::Size);
    }
    return c;
}

// Counts are cumulative. In SplitAcrossReads, 189 bytes make one packet and carry 60, and 69 more
// complete the second. In LargerThanWorkBufferAfterCarry, 50 carried bytes plus 70 packets' worth
// give 70 packets and 50 carried again.
INSTANTIATE_TEST_SUITE_P(
    Reads, Reassembly,
    ::testing::Values(ReadCase{"HundredThenRest", {100, 158}, {0, 2}, {100, 0}},
                      ReadCase{"TwoWholePackets", {258}, {2}, {0}}, ReadCase{"TwoAndAPart", {300}, {2}, {42}},
                      ReadCase{"SplitAcrossReads", {189, 69}, {1, 2}, {60, 0}},
                      // 70 packets do not fit the work buffer: the rest comes in a second pass.
                      ReadCase{"LargerThanWorkBuffer", {70 * 129 + 5}, {70}, {5}},
                      ReadCase{"LargerThanWorkBufferAfterCarry", {50, 70 * 129}, {0, 70}, {50, 50}},
                      oneByteAtATime()),
    [](const auto &caseInfo) { return std::string(caseInfo.param.name); });

TEST(PacketReader, ReceiveErrorEndsTheEventAndKeepsTheCarry)
{
    const QByteArray stream = numberedGamePackets(1);
    FakeSource source;
    RecordingSink sink;
    PacketReader reader;
    source.arrive(stream.left(100));
    reader.ClientSocket3Read(source, sink);

    source.arrive(stream.mid(100));
    source.failNextRead();
    // The first 100 bytes are already carried. The failing read ends this event with no dispatch
    // and the carry unchanged, and the rest stays in the source.
    reader.ClientSocket3Read(source, sink);
    EXPECT_TRUE(sink.events.empty());
    EXPECT_EQ(reader.carryCount(), 100);

    // The next event reads what the failed one left and completes the packet.
    reader.ClientSocket3Read(source, sink);
    ASSERT_EQ(sink.events, std::vector<std::string>{"game"});
    EXPECT_EQ(sink.payloads[0], stream.mid(PortalPacket::RecordOffset, PacketReader::GameRecordSize));
}

TEST(PacketReader, ResetCarryDropsTheTailOfAnOldConnection)
{
    FakeSource source;
    RecordingSink sink;
    PacketReader reader;
    // These 100 bytes would form a packet once 29 more arrived; resetCarry drops them, so the next
    // packet starts on its own type byte.
    source.arrive(QByteArray(100, PortalPacket::ClearCatalogue));
    reader.ClientSocket3Read(source, sink);
    reader.resetCarry();

    source.arrive(packet(PortalPacket::RebuildViews));
    reader.ClientSocket3Read(source, sink);
    EXPECT_EQ(sink.events, std::vector<std::string>{"rebuild"});
    EXPECT_EQ(reader.carryCount(), 0);
}

TEST(PacketReader, ExpiredDeadlineDispatchesOnePacketPerCallInOrder)
{
    // Two passes' worth, so a slice also ends between passes and with bytes still unread.
    const int count = 2 * PacketReader::WorkBufferSize / PortalPacket::Size + 3;
    const QByteArray stream = numberedGamePackets(count);
    FakeSource source;
    RecordingSink sink;
    PacketReader reader;
    source.arrive(stream + stream.left(10));

    int calls = 0;
    // QDeadlineTimer(0) has already expired, so each call dispatches one packet and returns true
    // while packets or unread bytes remain.
    while (reader.ClientSocket3Read(source, sink, QDeadlineTimer(0))) {
        ++calls;
        ASSERT_EQ(sink.events.size(), static_cast<std::size_t>(calls));
        ASSERT_TRUE(reader.hasPendingPackets() || source.bytesAvailable() > 0);
    }
    // The call that dispatches the last packet returns false, so the loop counts one fewer than
    // count; the 10 trailing bytes are carried.
    EXPECT_EQ(calls + 1, count);
    EXPECT_FALSE(reader.hasPendingPackets());
    EXPECT_EQ(reader.carryCount(), 10);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(sink.payloads[static_cast<std::size_t>(i)],
                  stream.mid(i * PortalPacket::Size + PortalPacket::RecordOffset, PacketReader::GameRecordSize));
}

// A handler that runs a nested event loop may bring a read event of its own.
class ReenteringSink : public RecordingSink
{
public:
    PacketReader *reader = nullptr;
    ByteSource *source = nullptr;
    std::vector<bool> nestedResults;

    void onShowMessageWindow() override
    {
        RecordingSink::onShowMessageWindow();
        // The nested call runs while the outer call still holds undispatched packets; it returns
        // true rather than dispatching ahead of them.
        nestedResults.push_back(reader->ClientSocket3Read(*source, *this));
    }
};

TEST(PacketReader, NestedReadEventDoesNotOvertakeWaitingPackets)
{
    FakeSource source;
    ReenteringSink sink;
    PacketReader reader;
    sink.reader = &reader;
    sink.source = &source;
    source.arrive(packet(PortalPacket::ShowMessageWindow) + packet(PortalPacket::ClearCatalogue));
    // More bytes arrive while the first packet is handled.
    source.arrive(packet(PortalPacket::RebuildViews));

    // The outer call dispatches the waiting packet, then the one that arrived during the handler,
    // and returns false with nothing left.
    EXPECT_FALSE(reader.ClientSocket3Read(source, sink));
    EXPECT_EQ(sink.events, (std::vector<std::string>{"message-window", "clear", "rebuild"}));
    EXPECT_EQ(sink.nestedResults, std::vector<bool>{true}) << "the nested event asks to be called again";
}

TEST(PacketReader, UnknownTypesAreSkippedAndTheRestOfTheReadIsDispatched)
{
    QByteArray stream;
    // None of these type bytes is dispatched, including values on both sides of the sign bit, and
    // unknown packets among known ones do not stop the rest of the read.
    for (char type : {'\x00', '\x04', '\x05', '\x0C', '\x7F', '\x80', '\xFF'})
        stream += packet(type, 1);
    stream += packet(PortalPacket::ClearCatalogue) + packet(PortalPacket::ShowMessageWindow) +
              packet('\x05') + packet(PortalPacket::RebuildViews);
    FakeSource source;
    RecordingSink sink;
    PacketReader reader;
    source.arrive(stream);
    reader.ClientSocket3Read(source, sink);
    EXPECT_EQ(sink.events, (std::vector<std::string>{"clear", "message-window", "rebuild"}));
}

TEST(PacketReader, ClientUpdateOnlyFromSubCodeTwoUpwards)
{
    // Sixteen digits, a NUL, then sixteen 'Z's: the sink gets the digits with the rest of its 33
    // bytes zeroed, so nothing after the NUL is passed on.
    const QByteArray digestField = QByteArray("0123456789ABCDEF") + '\0' + QByteArray(16, 'Z');
    const struct
    {
        char subCode;
        bool dispatched;
    } cases[] = {{0, false}, {1, false}, {2, true}, {'\x7F', true}, {'\x80', false}, {'\xFF', false}};
    for (const auto &c : cases) {
        FakeSource source;
        RecordingSink sink;
        PacketReader reader;
        source.arrive(packet(PortalPacket::ClientUpdate, c.subCode, digestField));
        reader.ClientSocket3Read(source, sink);
        ASSERT_EQ(sink.events.size(), c.dispatched ? 1u : 0u) << int(c.subCode);
        if (c.dispatched) {
            EXPECT_EQ(sink.payloads[0], QByteArray("0123456789ABCDEF") + QByteArray(17, '\0'));
        }
    }
}

TEST(PacketReader, PayloadsReachTheSinkFieldByField)
{
    // A 60-byte notice with no NUL is passed whole, while the link that follows stops at its NUL.
    const QByteArray fullNotice(60, 'N');
    const QByteArray link = QByteArray("http://x") + '\0' + QByteArray(51, 'L');
    QByteArray login(PortalPacket::LoginPayloadSize, '\0');
    for (int i = 0; i < login.size(); ++i)
        login[i] = static_cast<char>(i + 1);
    QByteArray server(PacketReader::ServerRecordSize, 'S');
    server[0] = 'X';

    QByteArray stream = packet(PortalPacket::Notice, 0, fullNotice + link);
    stream += packet(PortalPacket::LoginResult, 2, login);
    // Sub code 0xFF reaches onLoginResult as -1, the signed result.
    stream += packet(PortalPacket::LoginResult, '\xFF', login);
    // The server record starts at the sub code byte, so 'X' plus the 'S's from offset 4 make up
    // the record.
    stream += packet(PortalPacket::ServerRecordType, 'X', server.mid(1));
    // The document name also starts at the sub code byte: 'd' and "oc.txt" give doc.txt, cut at
    // the NUL.
    stream += packet(PortalPacket::OpenDocument, 'd', QByteArray("oc.txt") + '\0' + "junk");
    stream += packet(PortalPacket::OpenDocument, 'd', QByteArray(125, 'e'));

    FakeSource source;
    RecordingSink sink;
    PacketReader reader;
    source.arrive(stream);
    reader.ClientSocket3Read(source, sink);
    EXPECT_EQ(sink.events,
              (std::vector<std::string>{"notice", "login 2", "login -1", "server", "document", "document"}));
    ASSERT_EQ(sink.payloads.size(), 6u);
    EXPECT_EQ(sink.payloads[0], fullNotice + "|http://x");
    EXPECT_EQ(sink.payloads[1], login);
    EXPECT_EQ(sink.payloads[3], server);
    EXPECT_EQ(sink.payloads[4], "doc.txt");
    // With no NUL, the name is cut to 120 bytes: 'd' followed by 119 'e's.
    EXPECT_EQ(sink.payloads[5], QByteArray(1, 'd') + QByteArray(119, 'e'));
}

} // namespace
