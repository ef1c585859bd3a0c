/*
 * Implements the simulated head. The constructor prepares the fixed parts of the reply and alive
 * messages and creates a data timer. Exchange traffic arrives through Write: it stores version and
 * user data, copies head parameter blocks, and passes head-data segments through LanProcessor and
 * SonarProcessor into a bounded queue of pings. Client traffic arrives through ClientMessage: it
 * stores the client's block, answers version and user-data requests, and counts data requests in
 * Outstanding, which starts the timer. Each timer tick builds a reply from queued pings; TimerTick
 * sends an alive only when no data went out since the previous tick.
 */
#include "GhostHead.h"

#include "LanDefs.h"
#include "Z5Errors.h"

#include "components/GenFun.h"

#include <QTimer>

#include <algorithm>

namespace z5 {

namespace {

constexpr size_t kSubCommandOffset = 15;
constexpr size_t kBlockOffset = 16;
constexpr uint8_t kSubParams = 29;
constexpr uint8_t kSubUserParams = 1;
constexpr size_t kUserParamsAt = 51;
constexpr size_t kUserParamsSize = 16;
constexpr uint16_t kInitialFlags = 0x2007;

// Block offsets.
constexpr size_t kBlockMode = 0;
constexpr size_t kBlockCombine = 1;
constexpr size_t kBlockRange = 21;
constexpr size_t kBlockLeft = 23;
constexpr size_t kBlockRight = 25;
constexpr size_t kBlockStep = 36;
constexpr size_t kBlockBins = 39;

// Ping (head-data record) offsets.
constexpr size_t kPingFlags = 20;
constexpr size_t kPingRange = 22;
constexpr size_t kPingLimits = 37;
constexpr size_t kPingStep = 41;
constexpr size_t kPingBearing = 42;
constexpr size_t kPingCount = 44;
constexpr size_t kPingData = 46;

// Reply offsets.
constexpr size_t kReplyRecordLen = 15;
constexpr size_t kReplyFlags = 20;

// Reads the little-endian u16 at a byte offset.
uint16_t Word(const uint8_t* p, size_t at) { return platform::bytes::GetLE16(p + at); }

// A message holds what both its Len and the bytes present allow.
size_t WholeSize(const TConMsg& msg) { return std::min<size_t>(msg.size(), msg.Len()); }

}  // namespace

GhostHead::GhostHead(uint8_t node, QObject* parent) : QObject(parent)
{
    // The length starts at the full buffer size; BuildReply rewrites it to bins + 46 before every
    // send.
    platform::bytes::PutLE16(ReplyMsg.data(), uint16_t(kReplySize));
    ReplyMsg[z5::conmsg::kDestNodeOffset] = node;
    ReplyMsg[z5::conmsg::kSrcNodeOffset] = z5::conmsg::kNoDestNode;
    ReplyMsg[z5::conmsg::kMsgTypeOffset] = LanDefs::mtHeadData;
    ReplyMsg[z5::conmsg::kSequenceOffset] = z5::conmsg::kWholeMessage;
    ReplyMsg[z5::conmsg::kNodeOffset] = node;
    ReplyMsg[17] = 2;
    ReplyMsg[18] = 16;
    ReplyMsg[19] = 0;
    platform::bytes::PutLE16(ReplyMsg.data() + kReplyFlags, kInitialFlags);

    platform::bytes::PutLE16(AliveMsg.data(), uint16_t(kAliveSize));
    AliveMsg[z5::conmsg::kDestNodeOffset] = z5::conmsg::kNoDestNode;
    AliveMsg[z5::conmsg::kSrcNodeOffset] = node;
    AliveMsg[z5::conmsg::kMsgTypeOffset] = LanDefs::mtAlive;
    AliveMsg[z5::conmsg::kSequenceOffset] = z5::conmsg::kWholeMessage;
    AliveMsg[z5::conmsg::kNodeOffset] = node;
    AliveMsg[22] = kStateStarted;

    m_dataTimer = new QTimer(this);
    // Each timeout sends at most one reply and stops the timer once the outstanding requests are
    // served.
    connect(m_dataTimer, &QTimer::timeout, this, [this] { Guarded(this, [this] { DataTimer(); }); });
}

// ---- From the exchange ------------------------------------------------------------------

// Only whole messages count (at least the 15 head bytes), so what is kept and sent on is a
// message too.
void GhostHead::Write(const TConMsg& msg)
{
    // Messages shorter than the 15 head bytes are ignored, so MsgType and the fixed offsets below
    // are always readable.
    if (WholeSize(msg) < z5::conmsg::kDataOffset)
        return;
    switch (msg.MsgType()) {
    case LanDefs::mtVersionData:
        VersionMsg.Assign(TConMsg(msg.data(), WholeSize(msg)));
        break;
    case LanDefs::mtHeadData:
        ExchangeHeadData(msg);
        break;
    case LanDefs::mtBBUserData:
        BBUserMsg.Assign(TConMsg(msg.data(), WholeSize(msg)));
        // Version, user-data and data requests from the client are all answered only after user
        // data has arrived.
        HaveHeadInfo = true;
        break;
    case LanDefs::mtHeadCommand:
        ExchangeHeadCommand(msg);
        break;
    default:
        break;
    }
}

void GhostHead::ExchangeHeadCommand(const TConMsg& msg)
{
    const size_t size = WholeSize(msg);
    const uint8_t sub = msg.Byte(kSubCommandOffset);
    // A parameter block needs at least 16 + 67 = 83 whole bytes; shorter commands change nothing.
    if (sub == kSubParams && size >= kBlockOffset + kParamsSize) {
        std::copy_n(msg.data() + kBlockOffset, kParamsSize, ExchangeParams.begin());
        UpdateScanLimits();
    } else if (sub == kSubUserParams && size >= kBlockOffset + kUserParamsSize) {
        // The 16 user bytes land at 51..66, the end of the 67-byte block.
        std::copy_n(msg.data() + kBlockOffset, kUserParamsSize, ExchangeParams.begin() + kUserParamsAt);
    }
}

void GhostHead::UpdateScanLimits()
{
    // Only bit 1 of the low flag byte follows the exchange block; every other flag bit is kept.
    ReplyMsg[kReplyFlags] = uint8_t((ReplyMsg[kReplyFlags] & ~0x02) | (ExchangeParams[kBlockMode] & 0x02));
    // Recomputed whenever either block changes, since MinStep depends on both steps.
    MinStep = std::max(ClientParams[kBlockStep], ExchangeParams[kBlockStep]);
}

void GhostHead::ExchangeHeadData(const TConMsg& msg)
{
    // Only a message that both processors accept is queued.
    if (!LanProcessor.AddSegment(msg))
        return;
    const TConMsg whole = LanProcessor.Message();
    std::vector<uint8_t> ping(whole.data(), whole.data() + WholeSize(whole));
    if (!SonarProcessor.ProcessMessage(ping))
        return;
    QueueHeadData(TConMsg(ping.data(), ping.size()));
}

void GhostHead::QueueHeadData(const TConMsg& msg)
{
    // Only whole head-data records are kept (a record has at least its 46 head bytes).
    const size_t size = WholeSize(msg);
    if (size < kPingData)
        return;
    // The oldest pings are dropped first, so the queue never holds more than 101.
    while (Queue.size() >= kMaxQueued)
        Queue.pop_front();
    Queue.emplace_back(msg.data(), msg.data() + size);
}

// ---- From the client --------------------------------------------------------------------

void GhostHead::ClientMessage(const TConMsg& msg)
{
    if (WholeSize(msg) < z5::conmsg::kDataOffset)
        return;
    switch (msg.MsgType()) {
    case LanDefs::mtReBoot:
        // A reboot resets the head state and drops both the pending requests and the queued pings.
        AliveMsg[22] = kStateStarted;
        Outstanding = 0;
        Queue.clear();
        break;
    case LanDefs::mtHeadCommand:
        ClientHeadCommand(msg);
        break;
    case LanDefs::mtSendVersion:
        if (HaveHeadInfo && !VersionMsg.Empty())
            Send(SendPacket, VersionMsg.View());
        break;
    case LanDefs::mtSendBBUser:
        if (HaveHeadInfo && !BBUserMsg.Empty()) {
            Send(SendPacket, BBUserMsg.View());
            AliveMsg[22] = kStateUserDataSent;
        }
        break;
    case LanDefs::mtSendData:
        RequestData();
        break;
    default:
        break;
    }
}

void GhostHead::ClientHeadCommand(const TConMsg& msg)
{
    const size_t size = WholeSize(msg);
    const uint8_t sub = msg.Byte(kSubCommandOffset);
    if (sub == kSubParams && size >= kBlockOffset + kParamsSize) {
        std::copy_n(msg.data() + kBlockOffset, kParamsSize, ClientParams.begin());
        // Clearing bit 6 turns the started state 0x40 into 0, or 0xC0 into 0x80.
        AliveMsg[22] &= uint8_t(~kStateStarted);
        UpdateScanLimits();
    } else if (sub == kSubUserParams) {
        // User parameters from the client go into the exchange block through the same size check.
        ExchangeHeadCommand(msg);
    }
}

void GhostHead::RequestData()
{
    if (!HaveHeadInfo)
        return;
    // Outstanding saturates at 2, so a burst of requests yields at most two replies.
    if (Outstanding < kMaxOutstanding)
        ++Outstanding;
    // While the timer runs, a new request is only counted.
    if (m_dataTimer->isActive())
        return;
    // A range word below 10 gives no interval: the timer stays off rather than spin.
    const int interval = Word(ClientParams.data(), kBlockRange) / 10;
    if (interval > 0)
        m_dataTimer->start(interval);
}

// ---- Replies ----------------------------------------------------------------------------

void GhostHead::DataTimer()
{
    if (!BuildReply())
        return;
    // Example: with Outstanding 2, the first reply keeps the timer running and leaves 1, and the
    // second stops it and leaves 0. A failed build changes neither the timer nor the count.
    if (Outstanding <= 1)
        m_dataTimer->stop();
    if (Outstanding > 0)
        --Outstanding;
    // Marks this tick period as having sent data, so the next TimerTick skips its alive.
    DataSent = true;
    Send(WriteToClient, TConMsg(ReplyMsg.data(), ReplyLen()));
}

uint16_t GhostHead::Bins() const { return std::min(Word(ClientParams.data(), kBlockBins), kMaxBins); }

uint16_t GhostHead::ReplyLen() const { return Word(ReplyMsg.data(), z5::conmsg::kLenOffset); }

size_t GhostHead::Pick(size_t first, size_t second) const
{
    return (ClientParams[kBlockMode] & 0x80) ? second : first;
}

bool GhostHead::BuildReply()
{
    // With no bins or nothing usable in the queue, no reply is built.
    const uint16_t n = Bins();
    if (n == 0 || !CollectQueuedData())
        return false;
    const uint8_t* c = ClientParams.data();
    uint8_t* r = ReplyMsg.data();
    std::copy_n(c + kBlockRange, 2, r + 22);
    std::copy_n(c + Pick(3, 7), 4, r + 24);
    r[28] = c[Pick(55, 56)];
    std::copy_n(c + Pick(59, 61), 2, r + 29);
    r[31] = c[Pick(51, 52)];
    r[32] = c[Pick(53, 54)];
    r[33] = r[34] = 0;
    std::copy_n(c + 37, 2, r + 35);
    std::copy(m_limits.begin(), m_limits.end(), r + 37);
    r[41] = uint8_t(MinStep);
    platform::bytes::PutLE16(r + 42, uint16_t(LastBearing));
    // Example: 500 bins give a record length of 531 and a message length of 546.
    platform::bytes::PutLE16(r + kReplyRecordLen, uint16_t(n + 31));
    platform::bytes::PutLE16(r, uint16_t(n + kReplyHeadSize));
    return true;
}

bool GhostHead::CollectQueuedData()
{
    // The bins are cleared first because ResampleBins keeps the larger value of each bin, so
    // merged pings accumulate a maximum.
    std::fill_n(ReplyMsg.begin() + kReplyHeadSize, Bins(), uint8_t(0));
    auto take = [this](const std::vector<uint8_t>& ping) {
        LastBearing = Word(ping.data(), kPingBearing);
        std::copy_n(ping.begin() + kPingLimits, 4, m_limits.begin());
        ResampleBins(ping);
    };
    // In combine mode, pings whose bearing falls outside the exchange's left..right sector are
    // discarded, and in-sector steps are summed until MinStep is reached. Example: with MinStep 4
    // and in-sector pings of step 1, four pings merge into one reply.
    if (ClientParams[kBlockCombine] & 0x02) {
        const int32_t left = Word(ExchangeParams.data(), kBlockLeft);
        const int32_t right = Word(ExchangeParams.data(), kBlockRight);
        int32_t covered = 0;
        bool merged = false;
        while (!Queue.empty()) {
            const std::vector<uint8_t> ping = std::move(Queue.front());
            Queue.pop_front();
            if (!GenFun::InRangeWrapped(left, right, Word(ping.data(), kPingBearing)))
                continue;
            covered += ping[kPingStep];
            take(ping);
            merged = true;
            if (covered >= MinStep)
                break;
        }
        // Pings discarded as out of sector are gone even when no ping was merged.
        return merged;
    }
    if (Queue.empty())
        return false;
    const std::vector<uint8_t> ping = std::move(Queue.front());
    Queue.pop_front();
    // Only single-ping mode takes the flags word from the ping; combine mode keeps the current
    // flags.
    std::copy_n(ping.begin() + kPingFlags, 2, ReplyMsg.begin() + kReplyFlags);
    take(ping);
    return true;
}

// Maps the client's range onto the ping's: output bin i takes ping sample i * scale, where
// scale = client range * ping samples / ping range / bins (range words compared raw).
// Merged pings keep the larger value of each bin.
void GhostHead::ResampleBins(const std::vector<uint8_t>& ping)
{
    const uint16_t n = Bins();
    platform::bytes::PutLE16(ReplyMsg.data() + kPingCount, n);
    const uint16_t m = Word(ping.data(), kPingCount);
    const uint16_t range = Word(ping.data(), kPingRange);
    if (n == 0 || range == 0)
        return;  // no scale: nothing merged
    const double clientRange = Word(ClientParams.data(), kBlockRange);
    // Example: client range 500, 1000 samples, ping range 1000 and 250 bins give a scale of 2, so
    // bin i takes sample 2i.
    const float scale = float(clientRange * m / range / n);
    // The samples actually present may be fewer than the count word claims; bins beyond them read
    // 0.
    const size_t present = ping.size() > kPingData ? ping.size() - kPingData : 0;
    uint8_t* bins = ReplyMsg.data() + kReplyHeadSize;
    for (uint16_t i = 0; i < n; ++i) {
        // Compared before converting: i * scale may lie far beyond any index.
        const double at = double(i) * double(scale);
        uint8_t v = 0;
        if (at < double(m)) {
            const size_t j = size_t(at);
            v = j < present ? ping[kPingData + j] : 0;
        }
        bins[i] = std::max(bins[i], v);
    }
}

void GhostHead::SendAlive()
{
    // Fits one byte because Outstanding never exceeds 2.
    AliveMsg[15] = uint8_t(Outstanding);
    // Without a time source the time field is 0.
    platform::bytes::PutLE32(AliveMsg.data() + 16, MsOfDay ? MsOfDay() : 0);
    Send(WriteToClient, TConMsg(AliveMsg.data(), AliveMsg.size()));
    if (AliveSent)
        AliveSent();
}

void GhostHead::TimerTick()
{
    if (!DataSent)
        SendAlive();
    DataSent = false;
}

// A pending Outstanding count is kept; only the sending stops.
void GhostHead::Disconnected() { m_dataTimer->stop(); }

bool GhostHead::DataTimerActive() const { return m_dataTimer->isActive(); }

int GhostHead::DataTimerInterval() const { return m_dataTimer->interval(); }

void GhostHead::Send(const MessageOut& out, const TConMsg& msg)
{
    if (out)
        out(msg);
}

}  // namespace z5
