#pragma once
// The base of everything that talks on a node exchange: a component with a node number,
// a priority and an application class that registers with an exchange and receives the
// node messages routed to its number.
//
// Events are single handlers (std::function), tested for assignment before use. The
// published references are QPointers, so a freed exchange, time source, timer list or
// registry component is simply forgotten.
#include "ConMsg.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

class TBasicConExchange;
class TConNode;
class TRegistryCtrl;
class TTimeNow;
class TTimerClient;
class TTimerList;

using TNodes = uint8_t;
using TConMsgEvent = std::function<void(TConNode* Sender, const TConMsg& Msg)>;
using TConNodeConnectEvent = std::function<void(TConNode* Sender, TNodes nd, bool Connected)>;
using TConNodeEvent = std::function<void(TConNode* Sender, TNodes nd)>;
using TConNodeStringEvent = std::function<void(TConNode* Sender, TNodes nd, const std::string& Str)>;

class TConNode : public QObject {
    Q_OBJECT
    Q_CLASSINFO("Z5Events", "OnWrite,OnConnectedState,OnConNodeListChanged,OnRemotePropertyNames,OnRemotePropertyInfo")
    Q_PROPERTY(QObject* Connection READ ConnectionObject WRITE SetConnectionObject)
    Q_PROPERTY(QObject* TimeNow READ TimeNowObject WRITE SetTimeNowObject)
    Q_PROPERTY(QObject* TimerList READ TimerListObject WRITE SetTimerListObject)
    Q_PROPERTY(QString Key READ KeyText WRITE SetKeyText)
    Q_PROPERTY(QObject* RegCtrl READ RegCtrlObject WRITE SetRegCtrlObject)
    Q_PROPERTY(int Tag MEMBER Tag)
    Q_PROPERTY(QString Name READ objectName WRITE setObjectName)
public:
    // The node's private message: free the node from the event loop.
    static constexpr int kFreeNodeEvent = 1024 + 1002;

    explicit TConNode(QObject* parent = nullptr);
    // Disconnects first. A class that overrides SetConnected undoes its own part in its own
    // destructor (virtual calls do not reach it from here).
    ~TConNode() override;

    // Published (plain references: assigning one starts nothing).
    QPointer<TBasicConExchange> Connection;
    QPointer<TTimeNow> TimeNow;
    QPointer<TTimerList> TimerList;
    std::string Key;
    QPointer<TRegistryCtrl> RegCtrl;
    int Tag = 0;
    TConMsgEvent OnWrite;
    TConNodeConnectEvent OnConnectedState;
    TConNodeEvent OnConNodeListChanged;
    TConNodeStringEvent OnRemotePropertyNames;
    TConNodeStringEvent OnRemotePropertyInfo;

    TTimerClient* TimerClient = nullptr;  // owned; ticks TimerTick while connected
    bool CanConnect = false;
    bool Connected = false;
    bool ForceRemote = false;
    uint8_t AppClass = 0;
    uint8_t ConnectType = 0;
    std::string Location;  // host name or dotted address; empty = this machine
    TNodes Node = 0;
    uint8_t Priority = 0;
    bool LocalOnly = false;

    virtual void SetConnected(bool Value);
    virtual void TimerTick(QObject* Sender);
    virtual void PokeNode(int Value, TNodes nd);
    virtual void Poked();
    virtual void DoConNodeListChanged(TNodes nd);
    virtual void SetNode(TNodes Value);
    virtual bool IsPrimary();
    virtual void DoConnectedState(bool Connected);
    virtual void LogStateChanged(int State);
    // Delivery of a routed message to this node.
    virtual void Write(const TConMsg& Msg);
    virtual void PokedByExchange(TNodes nd);
    virtual void GetBBUserData(TBBUserData& Data);
    virtual void GetVersionData(TVersionData& Data);
    // A published property as text, and a text stored into one (see RemoteProperties.h:
    // a bad value raises EPropertyConvert).
    virtual std::string GetRemoteProperty(const std::string& Name);
    virtual void SetRemoteProperty(const std::string& Name, const std::string& Value);
    // Client nodes (the exchange's stand-ins for connected programs) answer true.
    virtual bool IsClientNode() const { return false; }

    bool IsRegistered() const;
    // Only while the node is not registered.
    void SetLocation(const std::string& Value);
    // "LOCAL" means this machine; other names are looked up under "Locations".
    void LoadLocation(const std::string& Name);
    bool ExchangeConnectsDirectly() const;
    // Hdr: at least the 12 header bytes; Body: the 3 body-head bytes (message bytes 12..14).
    void InitMsgHeader(std::span<uint8_t> Hdr, uint16_t Len) const;
    void InitMsgBodyHead(std::span<uint8_t> Body, uint8_t MsgType) const;
    double NowTime() const;
    uint32_t MsOfDay() const;
    // Posts the free-node message.
    void PostFree();

    // Property accessors for the published references.
    QObject* ConnectionObject() const;
    void SetConnectionObject(QObject* Value);
    QObject* TimeNowObject() const;
    void SetTimeNowObject(QObject* Value);
    QObject* TimerListObject() const;
    void SetTimerListObject(QObject* Value);
    QString KeyText() const { return QString::fromLatin1(Key.data(), qsizetype(Key.size())); }
    void SetKeyText(const QString& Value) { Key = Value.toLatin1().toStdString(); }
    QObject* RegCtrlObject() const;
    void SetRegCtrlObject(QObject* Value);

protected:
    void customEvent(QEvent* event) override;
};
