/*
 * Declares a test node that logs a named line for each write, list change, connection change and
 * poke the exchange delivers, and keeps the payload text of each message written to it. Optional
 * hooks run after a write or a list change, so a test can act at that exact moment, including
 * freeing the node. TextMessage builds the messages whose payload this node and the tests'
 * scripted server read back.
 */
#pragma once
// A node that records what the exchange does to it, for the node and exchange tests.
#include "Z5Controls/BasicConExchange.h"
#include "Z5Controls/ConNode.h"

#include <functional>
#include <string>
#include <vector>

class RecordingNode : public TConNode {
public:
    // Sets the node's number, priority and exchange and marks it able to connect. Log may be null,
    // in which case nothing is logged.
    RecordingNode(std::string name, TNodes nd, uint8_t priority, TBasicConExchange* exchange,
                  std::vector<std::string>* log, QObject* parent = nullptr)
        : TConNode(parent), Name(std::move(name)), Log(log)
    {
        Node = nd;
        Priority = priority;
        Connection = exchange;
        CanConnect = true;
    }

    std::string Name;
    std::vector<std::string>* Log;
    bool Client = false;
    std::vector<std::string> Received;  // payload text of each message written to the node
    std::function<void()> OnListChangedHook;
    std::function<void()> OnWriteHook;

    void Write(const TConMsg& msg) override
    {
        // The payload is every byte after the first 15, the offset at which TextMessage writes its
        // text.
        Received.emplace_back(reinterpret_cast<const char*>(msg.data()) + 15, msg.size() - 15);
        if (Log)
            Log->push_back(Name + " write");
        // The base Write runs only after Received and the log are filled.
        TConNode::Write(msg);
        if (OnWriteHook) {
            const auto hook = OnWriteHook;  // the hook may free this node
            hook();
        }
    }
    void DoConNodeListChanged(TNodes nd) override
    {
        if (Log)
            Log->push_back(Name + " list " + std::to_string(nd));
        TConNode::DoConNodeListChanged(nd);
        if (OnListChangedHook) {
            // Copied for the same reason as in Write: the hook may destroy this node, and with it
            // the function stored in the node.
            const auto hook = OnListChangedHook;
            hook();
        }
    }
    void DoConnectedState(bool connected) override
    {
        if (Log)
            Log->push_back(Name + (connected ? " connected" : " disconnected"));
        TConNode::DoConnectedState(connected);
    }
    // Pokes are only logged; the base versions are not called.
    void Poked() override
    {
        if (Log)
            Log->push_back(Name + " poked");
    }
    void PokedByExchange(TNodes nd) override
    {
        if (Log)
            Log->push_back(Name + " poked by exchange " + std::to_string(nd));
    }
    bool IsClientNode() const override { return Client; }
};

// A node message to nd carrying text.
inline TConMsgBuffer TextMessage(TNodes dest, const std::string& text, TNodes src = 1)
{
    // The buffer is 15 bytes plus the text, with the text copied to offset 15. src is set both as
    // the source node and as the node field.
    TConMsgBuffer msg(15 + text.size());
    msg.SetDestNode(dest);
    msg.SetSrcNode(src);
    msg.SetMsgType(36);
    msg.SetSequence(0x80);
    msg.SetNode(src);
    std::copy(text.begin(), text.end(), msg.data() + 15);
    return msg;
}
