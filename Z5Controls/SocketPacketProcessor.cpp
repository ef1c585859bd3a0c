/*
 * Frames outgoing packets and splits the incoming byte stream of one connection into packets.
 * SendBuffer writes a five-byte header and then the payload, refusing packets that would push the
 * socket's write queue past SendQueueLimit. ReadFromSocket fills the ring and hands control
 * packets out at once; when a data packet is at the front, it posts a dispatch message, and
 * customEvent then runs the data handler and reads again. PacketAvailable resynchronises by
 * dropping bytes until a valid header is at RxOutP. Handlers run inside z5::Guarded with a
 * QPointer check afterwards, because a handler may delete the processor.
 */
#include "SocketPacketProcessor.h"

#include "platform/Bytes.h"
#include "Connection.h"
#include "Z5Errors.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// Writes n as exactly four upper-case hex digits, high nibble first, so 23 gives "0017".
// HeaderValid uses the same function, so sender and receiver agree.
void HexDigits(uint16_t n, uint8_t* out)
{
    static const char kDigits[] = "0123456789ABCDEF";
    out[0] = uint8_t(kDigits[(n >> 12) & 0xF]);
    out[1] = uint8_t(kDigits[(n >> 8) & 0xF]);
    out[2] = uint8_t(kDigits[(n >> 4) & 0xF]);
    out[3] = uint8_t(kDigits[n & 0xF]);
}

void SendFailed(int64_t sent, int64_t wanted)
{
    char line[96];
    std::snprintf(line, sizeof line, "TSockProcessor.SendBuffer SendBuf Failed Sent %lld, wanted %lld",
                  static_cast<long long>(sent), static_cast<long long>(wanted));
    z5::Debug(line);
}

}  // namespace

TSocketPacketProcessor::TSocketPacketProcessor(QObject* owner, z5::IConnection* socket)
    : QObject(owner), Owner(owner), Socket(socket)
{
    // The connection keeps a pointer back to its processor in its Data slot.
    if (Socket)
        Socket->Data = this;
}

TSocketPacketProcessor::~TSocketPacketProcessor() { Detach(); }

void TSocketPacketProcessor::Detach()
{
    if (m_detached)
        return;
    m_detached = true;
    if (OnDestroy) {
        // The owner detaches first; a failing handler must not stop the teardown.
        const TProcessorDestroyEvent handler = OnDestroy;
        z5::Guarded(this, [&] { handler(this, Socket); });
    }
    // The slot may belong to another processor by now, so it is cleared only if it still points
    // here.
    if (Socket && Socket->Data == this)
        Socket->Data = nullptr;
    Socket = nullptr;
    OnData = nullptr;
    OnControl = nullptr;
    OnDestroy = nullptr;
    // Posted dispatch and close messages are removed so that none runs against a forgotten
    // connection.
    QCoreApplication::removePostedEvents(this, kDispatchDataEvent);
    QCoreApplication::removePostedEvents(this, kCloseEvent);
    m_dispatchPending = false;
}

void TSocketPacketProcessor::Release()
{
    Detach();
    deleteLater();
}

bool TSocketPacketProcessor::CanSend() const { return Socket && Socket->IsConnected(); }

void TSocketPacketProcessor::SendBuffer(std::span<const uint8_t> buf, char marker)
{
    if (!CanSend())
        return;
    // Fewer than two bytes cannot hold the length field.
    if (buf.size() < 2) {
        SendFailed(0, 5);
        return;
    }
    const uint16_t n = platform::bytes::GetLE16(buf.data());
    if (n < kMinPayload || n > buf.size()) {
        // The length field claims more than the caller handed over: nothing sensible to send.
        SendFailed(0, n);
        return;
    }
    // The header and payload must fit under the limit together with what is already queued. With
    // the 1 MiB limit and 1,048,570 bytes queued, a 2-byte payload needs 7 more bytes, so it is
    // dropped and counted.
    if (Socket->BytesToWrite() + n + 5 > SendQueueLimit) {
        ++DroppedPackets;
        SendFailed(0, 5);
        return;
    }
    uint8_t header[5];
    header[0] = uint8_t(marker);
    HexDigits(n, header + 1);
    const int64_t sentHeader = Socket->Write(header, 5);
    if (sentHeader != 5) {
        SendFailed(sentHeader, 5);
        return;
    }
    // Only n bytes are written, even if buf is longer.
    const int64_t sent = Socket->Write(buf.data(), n);
    if (sent != n)
        SendFailed(sent, n);
}

int TSocketPacketProcessor::Fill(z5::IConnection* socket)
{
    int total = 0;
    while (RxCount < kRingSize) {
        // The read size is capped by both the ring's end and the free space, so a single read
        // never wraps. At RxInP 65000 with RxCount 100, room is 536, and the next pass continues
        // at index 0.
        const int room = std::min(kRingSize - RxInP, kRingSize - RxCount);
        const int64_t got = socket->Read(m_ring.data() + RxInP, room);
        if (got <= 0)
            break;
        RxCount += int(got);
        RxInP = (RxInP + int(got)) % kRingSize;
        total += int(got);
    }
    return total;
}

void TSocketPacketProcessor::ReadFromSocket(z5::IConnection* socket)
{
    if (!socket || m_detached)
        return;
    // A control handler may delete the processor; the QPointer lets the loop notice.
    QPointer<TSocketPacketProcessor> self(this);
    for (;;) {
        const int got = Fill(socket);
        DispatchControlPackets();
        if (!self || m_detached)
            return;
        if (PacketAvailable()) {
            // The front packet is a data packet.
            if (OnData) {
                // The return leaves any remaining socket bytes for the dispatch message, which
                // reads again after the handler has run.
                PostDispatch();
                return;
            }
            // Without a data handler, the front data packet is dropped so that control packets
            // behind it can be reached.
            SkipPacket();
        }
        // Only a ring that was full can leave bytes behind in the socket.
        if (got > 0 && RxCount < kRingSize && socket->BytesAvailable() > 0)
            continue;
        return;
    }
}

void TSocketPacketProcessor::PostDispatch()
{
    // At most one dispatch message is outstanding at a time.
    if (m_dispatchPending)
        return;
    m_dispatchPending = true;
    QCoreApplication::postEvent(this, new QEvent(QEvent::Type(kDispatchDataEvent)));
}

void TSocketPacketProcessor::PostClose()
{
    QCoreApplication::postEvent(this, new QEvent(QEvent::Type(kCloseEvent)));
}

void TSocketPacketProcessor::customEvent(QEvent* event)
{
    const int type = int(event->type());
    if (type == kDispatchDataEvent) {
        // The flag is cleared before dispatching, so a read made during the handlers can post the
        // next message.
        m_dispatchPending = false;
        z5::Guarded(this, [&] {
            QPointer<TSocketPacketProcessor> self(this);
            DispatchDataPackets();
            // Bytes the full ring left in the socket, and control packets that waited behind
            // the data, are taken now: no new read event may ever come for them.
            if (self && !m_detached && Socket)
                ReadFromSocket(Socket);
        });
    } else if (type == kCloseEvent) {
        z5::Guarded(this, [&] {
            if (Socket)
                Socket->Close();
        });
    } else {
        QObject::customEvent(event);
    }
}

bool TSocketPacketProcessor::HeaderValid() const
{
    // A header is valid only if the u16 after the digits lies in 2..65531 and the four digits
    // spell that same value in upper case. "@0017" followed by the bytes 0x17 0x00 passes; "@0017"
    // followed by 0x18 0x00 does not.
    const uint16_t n = platform::bytes::GetLE16(Header.data() + 5);
    if (n < kMinPayload || n > kMaxPayload)
        return false;
    uint8_t digits[4];
    HexDigits(n, digits);
    return std::equal(digits, digits + 4, Header.begin() + 1);
}

void TSocketPacketProcessor::PeekRing(uint8_t* dest, int count) const
{
    // The copy is made in two pieces when the range runs past the ring's end. With RxOutP at 65530
    // and count 7, six bytes come from the end and one from index 0.
    const int first = std::min(count, kRingSize - RxOutP);
    std::copy_n(m_ring.data() + RxOutP, first, dest);
    if (count > first)
        std::copy_n(m_ring.data(), count - first, dest + first);
}

void TSocketPacketProcessor::ReadRing(uint8_t* dest, int count)
{
    PeekRing(dest, count);
    RxOutP = (RxOutP + count) % kRingSize;
    RxCount -= count;
}

bool TSocketPacketProcessor::PacketAvailable()
{
    for (;;) {
        // A position outside the ring breaks the ring's invariant and is raised as an assertion
        // error.
        if (RxOutP < 0 || RxOutP >= kRingSize) {
            char text[48];
            std::snprintf(text, sizeof text, "Bad RxOutP = %d", RxOutP);
            throw EZ5Assert(text);
        }
        // Bytes that are not markers are dropped one at a time.
        while (RxCount > 0 && m_ring[RxOutP] != uint8_t(DataMarker) && m_ring[RxOutP] != uint8_t(ControlMarker)) {
            RxOutP = (RxOutP + 1) % kRingSize;
            --RxCount;
        }
        // With fewer than seven bytes, nothing is dropped; the processor waits for more.
        if (RxCount < kHeaderSize)
            return false;
        PeekRing(Header.data(), kHeaderSize);
        if (HeaderValid())
            return FrontPayloadSize() + 5 <= RxCount;
        // A rejected header drops only its marker byte, so a real marker inside the rejected bytes
        // is still found.
        RxOutP = (RxOutP + 1) % kRingSize;
        --RxCount;
    }
}

int TSocketPacketProcessor::FrontPayloadSize() const { return platform::bytes::GetLE16(Header.data() + 5); }

int TSocketPacketProcessor::ReadPacket(uint8_t* buf, int size)
{
    const int n = FrontPayloadSize();
    // This relies on the header that PacketAvailable peeked.
    if (n + 5 > RxCount)
        return 0;
    RxOutP = (RxOutP + 5) % kRingSize;
    RxCount -= 5;
    // A payload larger than the buffer is dropped whole, and 0 is returned.
    if (n > size) {
        RxOutP = (RxOutP + n) % kRingSize;
        RxCount -= n;
        return 0;
    }
    ReadRing(buf, n);
    return n;
}

void TSocketPacketProcessor::SkipPacket()
{
    const int n = FrontPayloadSize();
    // Relies on Header describing the front packet; a packet that is not complete is left in
    // place.
    if (RxCount < kHeaderSize || n + 5 > RxCount)
        return;
    RxOutP = (RxOutP + n + 5) % kRingSize;
    RxCount -= n + 5;
}

void TSocketPacketProcessor::Dispatch(char marker, const TPacketEvent& handlerRef)
{
    QPointer<TSocketPacketProcessor> self(this);
    // The loop stops at the first packet of the other kind, which keeps the arrival order across
    // kinds.
    while (!m_detached && PacketAvailable() && Header[0] == uint8_t(marker)) {
        // A handler may replace the handlers: take the current one per packet.
        const TPacketEvent handler = handlerRef;
        if (!handler) {
            SkipPacket();
            continue;
        }
        const int n = FrontPayloadSize();
        // The payload is copied out of the ring before the handler runs, because later reads may
        // overwrite those ring bytes.
        std::unique_ptr<uint8_t[]> packet(new uint8_t[size_t(n)]);
        ReadPacket(packet.get(), n);
        z5::Guarded(this, [&] { handler(this, std::span<const uint8_t>(packet.get(), size_t(n))); });
        // A deleted processor must not touch its members; a detach is caught by the loop
        // condition.
        if (!self)
            return;
    }
}

void TSocketPacketProcessor::DispatchControlPackets() { Dispatch(ControlMarker, OnControl); }

void TSocketPacketProcessor::DispatchDataPackets() { Dispatch(DataMarker, OnData); }
