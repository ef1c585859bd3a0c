#pragma once
// Packet framing for one TCP connection. Packets look the same in both directions:
//
//   offset size field
//        0    1 marker: '@' data packet (a node message), '#' control packet
//        1    4 n, the payload length, as four upper-case hex digits ("0017" for 23)
//        5    n payload; its first two bytes repeat n as u16 little-endian
//
// Received bytes collect in a 64 KiB ring. Bytes before a marker are dropped, and a
// marker whose digits are not exactly the upper-case form of the u16 behind them (or
// announce fewer than 2 or more than 65531 bytes) is dropped too. Control packets are
// handed out inside the read event; data packets later, from the event loop, so a data
// handler never runs inside a socket signal. Arrival order is kept.
//
// When the ring is full the processor stops reading and leaves the rest in the socket
// (TCP holds it back), so nothing received is ever discarded. Sending never queues more
// than SendQueueLimit bytes: a packet that would go past it is dropped whole.
#include <QObject>
#include <QPointer>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace z5 {
class IConnection;
}
class TSocketPacketProcessor;

// Packet = the payload copy, valid only while the handler runs.
using TPacketEvent = std::function<void(TSocketPacketProcessor* Sender, std::span<const uint8_t> Packet)>;
using TProcessorDestroyEvent = std::function<void(TSocketPacketProcessor* Sender, z5::IConnection* Socket)>;

class TSocketPacketProcessor : public QObject {
    Q_OBJECT
public:
    static constexpr int kRingSize = 65536;
    static constexpr int kHeaderSize = 7;           // marker, four digits, payload u16
    static constexpr int kMinPayload = 2;
    static constexpr int kMaxPayload = kRingSize - 5;  // 65531
    static constexpr int64_t kDefaultSendQueueLimit = 1024 * 1024;
    // The processor's private messages.
    static constexpr int kDispatchDataEvent = 1024 + 1000;  // hand out data packets
    static constexpr int kCloseEvent = 1024 + 1001;         // close the connection

    // Stores itself in the connection's Data slot. Owner is the object it belongs to (and its
    // QObject parent, so a processor never outlives it).
    TSocketPacketProcessor(QObject* Owner, z5::IConnection* Socket);
    ~TSocketPacketProcessor() override;

    char DataMarker = '@';
    char ControlMarker = '#';
    QPointer<QObject> Owner;
    z5::IConnection* Socket = nullptr;
    std::array<uint8_t, kHeaderSize> Header{};
    TPacketEvent OnData;
    TPacketEvent OnControl;
    TProcessorDestroyEvent OnDestroy;

    int RxCount = 0;
    int RxInP = 0;
    int RxOutP = 0;

    int64_t SendQueueLimit = kDefaultSendQueueLimit;
    int64_t DroppedPackets = 0;  // whole packets not sent because the queue was full

    bool CanSend() const;
    // Sends one packet whose payload is Buf (its length taken from Buf's first u16).
    void SendBuffer(std::span<const uint8_t> Buf, char Marker);
    void SendDataPacket(std::span<const uint8_t> Buf) { SendBuffer(Buf, DataMarker); }
    void SendControlPacket(std::span<const uint8_t> Buf) { SendBuffer(Buf, ControlMarker); }

    // The read path: the owner calls it for every read event of the connection.
    void ReadFromSocket(z5::IConnection* Socket);

    bool PacketAvailable();
    bool HeaderValid() const;
    // Copies the front payload into Buf and removes the packet; returns n, or 0 (the packet
    // removed all the same) when it does not fit. Only after PacketAvailable().
    int ReadPacket(uint8_t* Buf, int Size);
    void SkipPacket();
    void PeekRing(uint8_t* Dest, int Count) const;
    void ReadRing(uint8_t* Dest, int Count);

    void DispatchDataPackets();
    void DispatchControlPackets();
    // Closes the connection from the event loop rather than inside the caller.
    void PostClose();

    // Runs OnDestroy, clears the connection's slot and forgets the connection, and drops
    // pending messages; the destructor does the same. Idempotent.
    void Detach();
    // Detach now, delete from the event loop (safe inside the processor's own handlers).
    void Release();
    bool Detached() const { return m_detached; }

    // Test access to the ring position (a ring that wraps at its end).
    void SetRingPositionForTest(int position) { RxInP = RxOutP = position; }

protected:
    void customEvent(QEvent* event) override;

private:
    int FrontPayloadSize() const;
    void Dispatch(char marker, const TPacketEvent& handler);
    void PostDispatch();
    int Fill(z5::IConnection* socket);

    std::array<uint8_t, kRingSize> m_ring{};
    bool m_dispatchPending = false;
    bool m_detached = false;
};
