/*
 * Supplies the base behaviour of a node attached to an exchange: joining and leaving it, ticking
 * through a timer list, building message headers and freeing itself later. Connecting needs
 * Connection and CanConnect; it adds the node under its current Node number, then registers its
 * timer client, and disconnecting undoes these in reverse order. The links to the exchange, time
 * source, timer list and registry are set through the QObject setters at the end.
 */
#include "ConNode.h"

#include "BasicConExchange.h"
#include "RemoteProperties.h"
#include "Z5Errors.h"

#include "components/RegistryCtrl.h"
#include "components/Timers.h"

#include <QCoreApplication>
#include <QEvent>

TConNode::TConNode(QObject* parent) : QObject(parent)
{
    // The callback calls the virtual TimerTick, so ticks reach a subclass override.
    TimerClient = new TTimerClient(this, [this](QObject* sender) { TimerTick(sender); });
}

TConNode::~TConNode()
{
    TConNode::SetConnected(false);
    if (TimerList)
        TimerList->RemoveClient(TimerClient);
    // Still listed somewhere (registered without being connected): the exchange forgets it.
    if (Connection)
        Connection->RemoveNode(this);
    // Drops any free request queued by PostFree that has not run yet.
    QCoreApplication::removePostedEvents(this, kFreeNodeEvent);
}

void TConNode::SetConnected(bool value)
{
    if (!Connection)
        return;
    if (value) {
        // Connecting needs CanConnect and is ignored when already connected; the node is added
        // under Node as it is at this moment.
        if (!CanConnect || Connected)
            return;
        Connected = true;
        Connection->AddNode(this, Node);
        if (TimerList) {
            TimerClient->SetTimerList(TimerList);
            TimerList->AddClient(TimerClient);
        }
        // The exchange that took the node may be another one by now.
        if (ExchangeConnectsDirectly())
            Connection->NotifyConnected(true);
    } else {
        if (!Connected)
            return;
        // Leaving runs in reverse: the timer client goes first, the flag is cleared, then the
        // exchange is told and forgets the node.
        if (TimerList)
            TimerList->RemoveClient(TimerClient);
        Connected = false;
        if (ExchangeConnectsDirectly())
            Connection->NotifyConnected(false);
        if (Connection)
            Connection->RemoveNode(this);
    }
}

void TConNode::TimerTick(QObject*) {}

void TConNode::PokeNode(int, TNodes nd)
{
    if (!Connection)
        return;
    // Only the first node holding number nd is poked.
    if (TConNode* first = Connection->FirstNode(nd))
        first->Poked();
}

void TConNode::Poked() {}

void TConNode::DoConNodeListChanged(TNodes nd)
{
    if (OnConNodeListChanged)
        OnConNodeListChanged(this, nd);
}

void TConNode::SetNode(TNodes value) { Node = value; }

bool TConNode::IsPrimary() { return Connection && Connection->IsPrimary(this); }

void TConNode::DoConnectedState(bool connected)
{
    if (OnConnectedState)
        OnConnectedState(this, Node, connected);
}

void TConNode::LogStateChanged(int state)
{
    // Only state 0 stores data, and the second store runs only if the exchange is still set after
    // the first.
    if (state != 0 || !Connection)
        return;
    // The base GetVersionData and GetBBUserData fill zeros, which reads as Len 0, an empty record.
    TVersionData version;
    GetVersionData(version);
    Connection->StoreVersionData(version);
    if (!Connection)
        return;
    TBBUserData user;
    GetBBUserData(user);
    Connection->StoreBBUserData(user);
}

void TConNode::Write(const TConMsg& msg)
{
    if (OnWrite)
        OnWrite(this, msg);
}

void TConNode::PokedByExchange(TNodes) {}

void TConNode::GetBBUserData(TBBUserData& data) { data.Bytes.fill(0); }

void TConNode::GetVersionData(TVersionData& data) { data.Bytes.fill(0); }

std::string TConNode::GetRemoteProperty(const std::string& name) { return z5::GetProperty(this, name); }

void TConNode::SetRemoteProperty(const std::string& name, const std::string& value)
{
    z5::SetProperty(this, name, value);
}

bool TConNode::IsRegistered() const { return Connection && Connection->IsRegistered(this); }

void TConNode::SetLocation(const std::string& value)
{
    // While the exchange has the node registered, the location is left unchanged.
    if (!IsRegistered())
        Location = value;
}

void TConNode::LoadLocation(const std::string& name)
{
    if (!RegCtrl)
        return;
    // The name LOCAL clears the location; any other name is looked up under Locations, giving an
    // empty string when absent.
    if (name == "LOCAL")
        Location.clear();
    else
        Location = RegCtrl->ReadString("Locations", name, "");
}

bool TConNode::ExchangeConnectsDirectly() const { return Connection && Connection->DirectConnect; }

void TConNode::InitMsgHeader(std::span<uint8_t> hdr, uint16_t len) const
{
    // A span shorter than the 12-byte header is left untouched; the time stamp starts at 0 (none)
    // and the destination at 0xFF (none named).
    if (hdr.size() < z5::conmsg::kHeaderSize)
        return;
    platform::bytes::PutLE16(hdr.data(), len);
    platform::bytes::PutF64LE(hdr.data() + z5::conmsg::kTimeStampOffset, 0.0);
    hdr[z5::conmsg::kDestNodeOffset] = z5::conmsg::kNoDestNode;
    hdr[z5::conmsg::kSrcNodeOffset] = Node;
}

void TConNode::InitMsgBodyHead(std::span<uint8_t> body, uint8_t msgType) const
{
    if (body.size() < z5::conmsg::kBodyHeadSize)
        return;
    body[0] = msgType;
    // The sequence byte marks the message as sent whole.
    body[1] = z5::conmsg::kWholeMessage;
    body[2] = Node;
}

// Without a time source the platform clock is used, while MsOfDay then returns 0.
double TConNode::NowTime() const { return TimeNow ? TimeNow->Now() : platform::Now(); }

uint32_t TConNode::MsOfDay() const { return TimeNow ? TimeNow->MsOfDay() : 0; }

// Freeing goes through a posted event, so the node is not deleted inside the call that asks for
// it; customEvent then disconnects and schedules deletion.
void TConNode::PostFree() { QCoreApplication::postEvent(this, new QEvent(QEvent::Type(kFreeNodeEvent))); }

void TConNode::customEvent(QEvent* event)
{
    if (int(event->type()) == kFreeNodeEvent) {
        z5::Guarded(this, [this] {
            SetConnected(false);
            deleteLater();
        });
        return;
    }
    QObject::customEvent(event);
}

QObject* TConNode::ConnectionObject() const { return Connection.data(); }
// qobject_cast yields null for an object of another type, so passing one clears the link.
void TConNode::SetConnectionObject(QObject* value) { Connection = qobject_cast<TBasicConExchange*>(value); }
QObject* TConNode::TimeNowObject() const { return TimeNow.data(); }
void TConNode::SetTimeNowObject(QObject* value) { TimeNow = qobject_cast<TTimeNow*>(value); }
QObject* TConNode::TimerListObject() const { return TimerList.data(); }
void TConNode::SetTimerListObject(QObject* value) { TimerList = qobject_cast<TTimerList*>(value); }
QObject* TConNode::RegCtrlObject() const { return RegCtrl.data(); }
void TConNode::SetRegCtrlObject(QObject* value) { RegCtrl = qobject_cast<TRegistryCtrl*>(value); }
