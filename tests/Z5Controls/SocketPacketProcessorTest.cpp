/*
 * Exercises the framing of TSocketPacketProcessor over a FakeConnection. Bytes are fed in, and
 * ReadFromSocket finds frames made of a marker, four upper-case hex digits and a payload.
 * OnControl ('#') or OnData ('@') then receive each payload in order, once FlushPosted has run the
 * posted events. The stream is split, chunked and padded with garbage to show that framing
 * survives any read boundary, and that a full ring resumes by itself. Further tests cover sending
 * and the send queue limit, failing handlers, release from a handler, destruction with work
 * pending and a real loopback pair.
 */
#include "FakeConnection.h"
#include "TestSupport.h"

#include "Z5Controls/SocketPacketProcessor.h"
#include "Z5Controls/Z5Errors.h"

#include "platform/Debug.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

using z5test::Bytes;
using z5test::FlushPosted;
using z5test::Frame;
using z5test::Payload;

namespace {

// kind is '#' for a payload from OnControl and '@' for one from OnData, matching the frame
// markers.
struct Received {
    char kind;
    std::string payload;
    bool operator==(const Received&) const = default;
};

// A processor on a fake connection that records what it hands out.
struct Harness {
    FakeConnection conn;
    std::unique_ptr<TSocketPacketProcessor> proc;
    std::vector<Received> got;

    // Without a data handler, data packets are not delivered; one test uses this to see how reads
    // remove them.
    explicit Harness(bool withData = true)
    {
        proc = std::make_unique<TSocketPacketProcessor>(nullptr, &conn);
        proc->OnControl = [this](TSocketPacketProcessor*, std::span<const uint8_t> p) { Record('#', p); };
        if (withData)
            proc->OnData = [this](TSocketPacketProcessor*, std::span<const uint8_t> p) { Record('@', p); };
    }
    void Record(char kind, std::span<const uint8_t> p)
    {
        // Every payload handed out repeats its own size in its first u16.
        EXPECT_GE(p.size(), 2u);
        // The size is little-endian, so a 26-byte payload starts with bytes 0x1A and 0x00.
        EXPECT_EQ(size_t(p[0] | (p[1] << 8)), p.size());
        got.push_back({kind, std::string(reinterpret_cast<const char*>(p.data()), p.size())});
    }
    void Receive(const std::string& bytes)
    {
        conn.Feed(bytes);
        proc->ReadFromSocket(&conn);
        // After every read, the ring's fill count must stay within 0 to kRingSize.
        EXPECT_GE(proc->RxCount, 0);
        EXPECT_LE(proc->RxCount, TSocketPacketProcessor::kRingSize);
    }
};

std::vector<Received> RecordedStream(std::mt19937& rng, std::string& stream, int packets)
{
    std::vector<Received> expected;
    std::uniform_int_distribution<int> size(2, 3000);
    for (int i = 0; i < packets; ++i) {
        // About one packet in three is a control record, and payload sizes run from 2 to 3000
        // bytes.
        const char kind = (rng() % 3 == 0) ? '#' : '@';
        const std::string payload = Payload(size_t(size(rng)), rng());
        stream += Frame(kind, payload);
        expected.push_back({kind, payload});
    }
    return expected;
}

}  // namespace

TEST(SocketPacketProcessor, FindsPacketsAndRejectsBadHeaders)
{
    const std::string record = Payload(23);
    const std::string data = Payload(26, 7);
    std::string withMarkers = Payload(40, 9);
    withMarkers[10] = '@';
    withMarkers[20] = '#';
    struct Case {
        const char* name;
        std::string stream;
        std::vector<Received> expected;
    };
    // These cases show a frame is accepted only when its hex digits are upper case, agree with the
    // payload's own size field and give 2 to 65531 bytes. Anything else is skipped until the next
    // good frame. "@0018" says 24 while the payload says 26, and "@FFFC" (65532) is one past the
    // largest size accepted.
    const std::vector<Case> cases = {
        {"control record", Frame('#', record), {{'#', record}}},
        {"garbage before a marker", Bytes({0, 1, 2}) + Frame('@', data), {{'@', data}}},
        {"lower-case digits", "@001a" + data.substr(0, 5) + Frame('#', record), {{'#', record}}},
        {"digits that disagree with the length", "@0018" + data + Frame('#', record), {{'#', record}}},
        {"marker bytes inside a payload", Frame('@', withMarkers), {{'@', withMarkers}}},
        {"smallest payload", Frame('@', Payload(2)), {{'@', Payload(2)}}},
        {"zero length", "@0000" + Bytes({0, 0}) + Frame('#', record), {{'#', record}}},
        {"length one", "@0001" + Bytes({1, 0}) + Frame('#', record), {{'#', record}}},
        {"length past the ring", "@FFFC" + Bytes({0xFC, 0xFF}) + Frame('#', record), {{'#', record}}},
        {"largest payload", Frame('@', Payload(65531)), {{'@', Payload(65531)}}},
        {"data then control keep their order", Frame('@', data) + Frame('#', record), {{'@', data}, {'#', record}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.Receive(c.stream);
        FlushPosted();
        EXPECT_EQ(h.got, c.expected);
        // Every case ends with the ring empty, rejected bytes included.
        EXPECT_EQ(h.proc->RxCount, 0);
    }
}

TEST(SocketPacketProcessor, PacketSplitAtEveryOffsetIsDeliveredOnce)
{
    const std::string stream = Frame('@', Payload(26, 3)) + Frame('#', Payload(23, 4));
    const std::vector<Received> expected = {{'@', Payload(26, 3)}, {'#', Payload(23, 4)}};
    // cut runs from 0 to the full length, so each frame is split at its marker, inside its digits
    // and inside its payload, and an empty first or second read is covered too.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        Harness h;
        h.Receive(stream.substr(0, cut));
        FlushPosted();
        h.Receive(stream.substr(cut));
        FlushPosted();
        EXPECT_EQ(h.got, expected);
    }
}

TEST(SocketPacketProcessor, RandomChunkingsGiveTheSamePackets)
{
    std::mt19937 rng(20261214);
    for (int round = 0; round < 20; ++round) {
        std::string stream;
        const std::vector<Received> expected = RecordedStream(rng, stream, 60);
        Harness h;
        // Start some rounds near the ring's end so packets wrap around it.
        if (round % 2)
            h.proc->SetRingPositionForTest(TSocketPacketProcessor::kRingSize - 1 - int(rng() % 40));
        size_t pos = 0;
        while (pos < stream.size()) {
            // Reads are 1 to 5000 bytes long, and flushing only some of the time lets several
            // reads pile up before delivery.
            const size_t len = std::min<size_t>(stream.size() - pos, 1 + rng() % 5000);
            h.Receive(stream.substr(pos, len));
            if (rng() % 2)
                FlushPosted();
            pos += len;
        }
        FlushPosted();
        ASSERT_EQ(h.got, expected) << "round " << round;
    }
}

TEST(SocketPacketProcessor, GarbageWithoutMarkersBetweenPacketsIsSkipped)
{
    std::mt19937 rng(77);
    std::string stream;
    std::vector<Received> expected;
    for (int i = 0; i < 200; ++i) {
        std::string garbage(rng() % 30, '\0');
        for (char& c : garbage) {
            c = char(rng());
            // Marker bytes are zeroed so that the garbage cannot start a frame of its own.
            if (c == '@' || c == '#')
                c = 0;
        }
        const char kind = rng() % 2 ? '@' : '#';
        const std::string payload = Payload(2 + rng() % 200, rng());
        stream += garbage + Frame(kind, payload);
        expected.push_back({kind, payload});
    }
    Harness h;
    for (size_t pos = 0; pos < stream.size(); pos += 97) {
        h.Receive(stream.substr(pos, 97));
        FlushPosted();
    }
    EXPECT_EQ(h.got, expected);
}

TEST(SocketPacketProcessor, AFullRingStopsReadingAndResumesWithoutLoss)
{
    std::mt19937 rng(5);
    for (const char kind : {'@', '#'}) {
        SCOPED_TRACE(kind);
        std::string stream;
        std::vector<Received> expected;
        for (int i = 0; i < 40; ++i) {
            const std::string payload = Payload(8000 + rng() % 4000, rng());
            stream += Frame(kind, payload);
            expected.push_back({kind, payload});
        }
        // Forty payloads of 8000 to 11999 bytes exceed four ring sizes, so one read cannot take
        // them all.
        ASSERT_GT(stream.size(), 4u * TSocketPacketProcessor::kRingSize);
        Harness h;
        h.conn.Feed(stream);  // everything arrives before a single read event
        h.proc->ReadFromSocket(&h.conn);
        EXPECT_LE(h.proc->RxCount, TSocketPacketProcessor::kRingSize);
        // No further read event comes: the processor must fetch the rest by itself.
        EXPECT_TRUE(testsupport::WaitFor([&] { return h.got.size() == expected.size(); }));
        EXPECT_EQ(h.got, expected);
        // Nothing may be left unread on the connection.
        EXPECT_EQ(h.conn.BytesAvailable(), 0);
    }
}

TEST(SocketPacketProcessor, WithoutADataHandlerAReadRemovesExactlyOnePacket)
{
    Harness h(false);
    const std::string second = Frame('@', Payload(30));
    h.Receive(Frame('@', Payload(26)) + second);
    // With no data handler, the read removes only the first frame, leaving the second frame's 5 +
    // 30 = 35 bytes in the ring.
    EXPECT_EQ(h.proc->RxCount, int(second.size()));
    // A dispatch message still arriving removes every data packet at the front.
    h.proc->DispatchDataPackets();
    EXPECT_EQ(h.proc->RxCount, 0);
    EXPECT_TRUE(h.got.empty());
}

TEST(SocketPacketProcessor, BadRingIndexIsAnInternalError)
{
    Harness h;
    // An out-of-range read index makes PacketAvailable throw EZ5Assert, whose message names the
    // value.
    h.proc->RxOutP = 70000;
    try {
        h.proc->PacketAvailable();
        FAIL() << "no assertion";
    } catch (const EZ5Assert& e) {
        EXPECT_STREQ(e.what(), "Bad RxOutP = 70000");
    }
}

TEST(SocketPacketProcessor, SendingFramesPacketsAndBoundsTheQueue)
{
    std::vector<std::string> lines;
    platform::SetDebugHook([&](std::string_view, std::string_view text) { lines.emplace_back(text); });
    struct Case {
        const char* name;
        bool connected;
        int64_t pending;
        std::string payload;
        char marker;
        std::string wire;
        bool debugLine;
    };
    // The record's first two bytes state its size, 0x17 = 23, which matches its 4 + 19 bytes.
    const std::string record = Bytes({0x17, 0, 7, 7}) + std::string(19, '\0');
    // The framed record is 5 + 23 = 28 bytes. With limit - 28 pending it exactly fills the queue
    // and is written, while limit - 27 leaves one byte too few and it is dropped with a debug
    // line. A payload that claims 0x20 = 32 bytes but holds 4 is refused with a debug line. An
    // unconnected socket writes nothing and logs nothing.
    const std::vector<Case> cases = {
        {"control record", true, 0, record, '#', "#0017" + record, false},
        {"data message", true, 0, Payload(26), '@', "@001A" + Payload(26), false},
        {"not connected", false, 0, record, '#', "", false},
        {"queue full", true, TSocketPacketProcessor::kDefaultSendQueueLimit - 27, record, '#', "", true},
        {"queue just fits", true, TSocketPacketProcessor::kDefaultSendQueueLimit - 28, record, '#', "#0017" + record,
         false},
        {"length past the buffer", true, 0, Bytes({0x20, 0, 1, 2}), '@', "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        FakeConnection conn;
        conn.connected = c.connected;
        conn.pendingWrite = c.pending;
        TSocketPacketProcessor proc(nullptr, &conn);
        proc.SendBuffer(std::span(reinterpret_cast<const uint8_t*>(c.payload.data()), c.payload.size()), c.marker);
        EXPECT_EQ(conn.written, c.wire);
        EXPECT_EQ(!lines.empty(), c.debugLine);
        // Only the full queue counts a dropped packet, and its debug line is checked word for
        // word.
        if (c.pending > 0 && c.wire.empty()) {
            EXPECT_EQ(proc.DroppedPackets, 1);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0], "TSockProcessor.SendBuffer SendBuf Failed Sent 0, wanted 5");
        }
    }
    platform::SetDebugHook(nullptr);
}

TEST(SocketPacketProcessor, DestroyedWithMessagesPendingIsSafe)
{
    FakeConnection conn;
    z5::IConnection* destroyedWith = nullptr;
    int delivered = 0;
    {
        TSocketPacketProcessor proc(nullptr, &conn);
        // The processor registers itself in the connection's Data when it is constructed.
        EXPECT_EQ(conn.Data, &proc);
        proc.OnData = [&](TSocketPacketProcessor*, std::span<const uint8_t>) { ++delivered; };
        proc.OnDestroy = [&](TSocketPacketProcessor*, z5::IConnection* s) { destroyedWith = s; };
        conn.Feed(Frame('@', Payload(20)));
        proc.ReadFromSocket(&conn);
        // Both the delivery of the read packet and the close are only posted, and the processor is
        // destroyed before either runs.
        proc.PostClose();
    }
    // Flushing after destruction runs neither, so nothing is delivered and nothing is closed;
    // destruction has already reported the connection and cleared its Data.
    FlushPosted();
    EXPECT_EQ(destroyedWith, &conn);
    EXPECT_EQ(conn.Data, nullptr);
    EXPECT_EQ(delivered, 0);
    EXPECT_EQ(conn.closes, 0);
}

TEST(SocketPacketProcessor, CloseRunsFromTheEventLoop)
{
    Harness h;
    // PostClose does not close at once; the close waits for the posted event.
    h.proc->PostClose();
    EXPECT_EQ(h.conn.closes, 0);
    FlushPosted();
    EXPECT_EQ(h.conn.closes, 1);
}

TEST(SocketPacketProcessor, AFailingHandlerIsReportedAndLaterPacketsStillArrive)
{
    std::vector<std::string> errors;
    z5::SetErrorHook([&](QObject*, const std::exception& e) { errors.emplace_back(e.what()); });
    Harness h;
    int calls = 0;
    // The first call throws. The exception goes to the error hook, and the next packet is still
    // delivered.
    h.proc->OnData = [&](TSocketPacketProcessor*, std::span<const uint8_t>) {
        if (++calls == 1)
            throw std::runtime_error("handler failed");
    };
    h.Receive(Frame('@', Payload(20)) + Frame('@', Payload(21)));
    FlushPosted();
    z5::SetErrorHook(nullptr);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(errors, (std::vector<std::string>{"handler failed"}));
}

TEST(SocketPacketProcessor, AHandlerMayReleaseItsOwnProcessor)
{
    FakeConnection conn;
    auto* proc = new TSocketPacketProcessor(nullptr, &conn);
    QPointer<TSocketPacketProcessor> watch(proc);
    int calls = 0;
    // Releasing in the first handler stops delivery of the two frames behind it.
    proc->OnData = [&](TSocketPacketProcessor* sender, std::span<const uint8_t>) {
        ++calls;
        sender->Release();
    };
    conn.Feed(Frame('@', Payload(20)) + Frame('@', Payload(21)) + Frame('#', Payload(23)));
    proc->ReadFromSocket(&conn);
    FlushPosted();
    // Deferred deletes are sent explicitly, so the released processor is actually deleted before
    // the checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(conn.Data, nullptr);
}

TEST(SocketPacketProcessor, CarriesPacketsOverLoopback)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(testsupport::WaitFor([&] { return server.hasPendingConnections(); }));
    QTcpSocket* accepted = server.nextPendingConnection();
    ASSERT_TRUE(testsupport::WaitFor([&] { return client.state() == QAbstractSocket::ConnectedState; }));

    // TcpConnection::Of wraps each real socket, so the same processor code runs over TCP.
    TSocketPacketProcessor sender(nullptr, z5::TcpConnection::Of(&client));
    TSocketPacketProcessor receiver(nullptr, z5::TcpConnection::Of(accepted));
    std::vector<std::string> got;
    receiver.OnData = [&](TSocketPacketProcessor*, std::span<const uint8_t> p) {
        got.emplace_back(reinterpret_cast<const char*>(p.data()), p.size());
    };
    // Reads on the receiving side are driven by the socket's readyRead signal.
    QObject::connect(accepted, &QTcpSocket::readyRead, &receiver,
                     [&] { receiver.ReadFromSocket(z5::TcpConnection::Of(accepted)); });
    std::vector<std::string> sent;
    for (int i = 0; i < 100; ++i) {
        // Payloads grow from 10 to 4960 bytes in steps of 50 as i goes from 0 to 99.
        sent.push_back(Payload(10 + size_t(i) * 50, uint32_t(i)));
        sender.SendDataPacket(std::span(reinterpret_cast<const uint8_t*>(sent.back().data()), sent.back().size()));
    }
    EXPECT_EQ(sender.DroppedPackets, 0);
    ASSERT_TRUE(testsupport::WaitFor([&] { return got.size() == sent.size(); }));
    // Packets arrive whole, unchanged and in the order they were sent.
    EXPECT_TRUE(got == sent);
}
