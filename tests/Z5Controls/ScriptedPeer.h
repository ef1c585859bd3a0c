/*
 * Acts as a connected program in tests. It opens a client connection to the exchange and sends
 * control records, string messages and data packets through its TConSocketProcessor. Each message
 * it receives becomes a text entry in received, and decoded control records are also kept in
 * controls. Open and Close block until the connect or disconnect handler has counted the change,
 * and WaitFor blocks until a given entry arrives. Open must succeed before any send, because every
 * send goes through the processor of the live connection.
 */
#pragma once
// A program on the far end of an exchange connection, driven by the test: it sends control
// records, string messages and data packets, and records everything it receives.
#include "RecordingNode.h"
#include "TestSupport.h"

#include "Z5Controls/BasicClientSocket.h"
#include "Z5Controls/ConSocketProcessor.h"

#include <array>
#include <string>
#include <vector>

namespace z5test {

// What a peer received, in order: "ctl <type> <node> <byte4>", "str <type> <node> <text>"
// or "data <payload text after the message head>".
class ScriptedPeer : public TBasicClientSocket {
public:
    // The connect and disconnect handlers only count events, and Open and Close compare these
    // counts.
    explicit ScriptedPeer(uint16_t port)
    {
        Host = "127.0.0.1";
        Port = port;
        OnConnect = [this](QObject*, z5::IConnection*) { ++connects; };
        OnDisconnect = [this](QObject*, z5::IConnection*) { ++disconnects; };
    }
    ~ScriptedPeer() override { SetActive(false); }

    int connects = 0;
    int disconnects = 0;
    std::vector<std::string> received;
    std::vector<TConControlMsg> controls;

    bool Open()
    {
        const int before = connects;
        SetActive(true);
        // The count is taken before activating, so a connect from an earlier session is not taken
        // for this one.
        return testsupport::WaitFor([&] { return connects > before; });
    }
    void Close()
    {
        SetActive(false);
        // Waits until every counted connect has a matching disconnect.
        testsupport::WaitFor([&] { return disconnects >= connects; });
    }
    // qobject_cast gives null if the connection's processor is not a TConSocketProcessor.
    TConSocketProcessor* Proc() const { return qobject_cast<TConSocketProcessor*>(GetSocketProcessor()); }

    void Control(uint8_t type, TNodes node, uint8_t v0 = 0, uint8_t v1 = 0, uint8_t v2 = 0,
                 std::array<uint8_t, 16> guid = {})
    {
        TConControlMsg msg;
        msg.Node = node;
        msg.ControlType = type;
        // The three value bytes carry values that depend on the request; Connect puts priority,
        // app class and connect type in them, in that order.
        msg.Value = {v0, v1, v2};
        msg.ClientGuid = guid;
        Proc()->SendControl(msg);
    }
    void Connect(TNodes node, uint8_t priority, uint8_t appClass, uint8_t connectType,
                 std::array<uint8_t, 16> guid = {})
    {
        Control(ctConnect, node, priority, appClass, connectType, guid);
    }
    void Text(uint8_t type, TNodes node, const std::string& text) { Proc()->SendStringMsg(type, node, text); }
    void Data(TNodes dest, const std::string& text, TNodes src = 1)
    {
        const TConMsgBuffer msg = TextMessage(dest, text, src);
        Proc()->SendDataPacket(std::span(msg.data(), msg.size()));
    }
    void Raw(std::span<const uint8_t> payload) { Proc()->SendDataPacket(payload); }

    bool Has(const std::string& entry) const
    {
        return std::find(received.begin(), received.end(), entry) != received.end();
    }
    bool WaitFor(const std::string& entry)
    {
        return testsupport::WaitFor([&] { return Has(entry); });
    }

    TSocketPacketProcessor* CreateSocketProcessor(z5::IConnection* socket) override
    {
        auto* proc = new TConSocketProcessor(this, socket);
        proc->OnMessage = [this](TSocketPacketProcessor*, std::span<const uint8_t> p) {
            // String messages are recognised by the type in byte 3, and byte 2 holds their node;
            // they are recorded as text instead of being decoded as control records.
            if (IsStringControlType(p[3])) {
                received.push_back("str " + std::to_string(p[3]) + " " + std::to_string(p[2]) + " " +
                                   TConSocketProcessor::MsgString(p));
                return;
            }
            const TConControlMsg msg = TConControlMsg::Decode(p);
            controls.push_back(msg);
            received.push_back("ctl " + std::to_string(msg.ControlType) + " " + std::to_string(msg.Node) + " " +
                               std::to_string(msg.Value[0]));
        };
        proc->OnData = [this](TSocketPacketProcessor*, std::span<const uint8_t> p) {
            received.push_back("data " + std::string(reinterpret_cast<const char*>(p.data()) + 15, p.size() - 15));
        };
        return proc;
    }
};

}  // namespace z5test
