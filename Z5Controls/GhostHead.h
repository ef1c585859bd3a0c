#pragma once
// The simulated sonar head behind a ghost client node: it keeps what the real head and its
// owner put on the exchange (version and user data, the owner's head parameters, a queue
// of pings) and answers its own client from that: version and user data on request, its
// own head parameters, and each data request with a ping built from queued pings,
// resampled to the bins and range the client asked for. Idle ticks send an alive message.
// Nothing the client sends reaches the exchange.
//
// Head parameter block (67 bytes, the body of head command 29 from message byte 16):
//
//   offset size  used from  use
//        0    1  exchange   bit 1 -> bit 1 of the reply's flags word
//        0    1  client     bit 7 picks the second of each pair below
//        1    1  client     bit 1: combine pings until MinStep is covered; else one per reply
//        3  4+4  client     u32 pair -> reply 24-27
//       21    2  client     range word -> reply 22-23; / 10 = data interval in ms
//    23,25  2,2  exchange   left and right sector limits (bearings 0..6399)
//       36    1  both       step; MinStep = the larger of the two
//       37    2  client     -> reply 35-36
//       39    2  client     bins per reply (at most kMaxBins)
//    51,53,55 1+1 client    byte pairs -> reply 31, 32, 28
//       59  2+2  client     u16 pair -> reply 29-30
//
// Head-data reply (mtHeadData, 46 + bins bytes): 0-1 bins + 46; 2-9 0; 10 the node's
// number; 11 0xFF; 12-14 2, 0x80, the node's number; 15-16 bins + 31; 17 2; 18 16; 19 0;
// 20-21 flags word (0x2007 at creation); 22-36 from the client block as above (33-34 0);
// 37-40 the two limit words of the last ping used; 41 MinStep; 42-43 LastBearing;
// 44-45 bins; 46.. the bins.
//
// Alive (mtAlive, 23 bytes): 0-1 23; 2-9 0; 10 0xFF; 11 the node's number; 12-14 4, 0x80,
// the node's number; 15 Outstanding; 16-19 milliseconds of the day; 20-21 0; 22 head state:
// 0x40 at start and after a reboot, 0xC0 once user data went to the client, bit 6
// cleared when the client's parameter block arrives.
#include "ConMsg.h"
#include "LanProcessor.h"
#include "SonarProcessor.h"

#include <QObject>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

class QTimer;

namespace z5 {

class GhostHead : public QObject {
    Q_OBJECT
public:
    static constexpr size_t kParamsSize = 67;
    static constexpr size_t kReplyHeadSize = 46;
    static constexpr uint16_t kMaxBins = 1501;
    static constexpr size_t kReplySize = kReplyHeadSize + kMaxBins;  // 1547
    static constexpr size_t kAliveSize = 23;
    static constexpr size_t kMaxQueued = 101;
    static constexpr uint32_t kMaxOutstanding = 2;
    static constexpr uint8_t kStateStarted = 0x40;
    static constexpr uint8_t kStateUserDataSent = 0xC0;

    using MessageOut = std::function<void(const TConMsg& Msg)>;

    // Node: the ghost's node number, which its prepared messages carry.
    explicit GhostHead(uint8_t Node, QObject* parent = nullptr);

    // A message for the client through the connection node's write.
    MessageOut WriteToClient;
    // A message straight to the client's packet processor.
    MessageOut SendPacket;
    // After each alive: the exchange's list change for the node's number.
    std::function<void()> AliveSent;
    std::function<uint32_t()> MsOfDay;

    TLanProcessor LanProcessor;
    TSonarProcessor SonarProcessor;
    std::array<uint8_t, kParamsSize> ExchangeParams{};
    std::array<uint8_t, kParamsSize> ClientParams{};
    std::array<uint8_t, kReplySize> ReplyMsg{};
    std::array<uint8_t, kAliveSize> AliveMsg{};
    int32_t LastBearing = 0;
    uint32_t Outstanding = 0;
    bool DataSent = false;
    TVersionData VersionMsg;
    TBBUserData BBUserMsg;
    bool HaveHeadInfo = false;
    int32_t MinStep = 0;
    std::deque<std::vector<uint8_t>> Queue;

    // From the exchange: version, head data, user data and head commands.
    void Write(const TConMsg& Msg);
    // From the client: reboot, head command, version, user-data and data requests.
    void ClientMessage(const TConMsg& Msg);
    // The node's timer tick.
    void TimerTick();
    // Disconnecting stops the data timer.
    void Disconnected();

    void ExchangeHeadCommand(const TConMsg& Msg);
    void ClientHeadCommand(const TConMsg& Msg);
    void UpdateScanLimits();
    void ExchangeHeadData(const TConMsg& Msg);
    void QueueHeadData(const TConMsg& Msg);
    void RequestData();
    // One tick of the data timer.
    void DataTimer();
    bool BuildReply();
    bool CollectQueuedData();
    void ResampleBins(const std::vector<uint8_t>& Ping);
    void SendAlive();

    bool DataTimerActive() const;
    int DataTimerInterval() const;
    // Bins a reply carries: the client's count, at most kMaxBins.
    uint16_t Bins() const;
    uint16_t ReplyLen() const;

private:
    // The first or the second of a pair in the client block, by bit 7 of its byte 0.
    size_t Pick(size_t first, size_t second) const;
    void Send(const MessageOut& out, const TConMsg& msg);

    QTimer* m_dataTimer = nullptr;
    std::array<uint8_t, 4> m_limits{};  // limit words of the last ping used
};

}  // namespace z5
