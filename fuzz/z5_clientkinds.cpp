// Client-kind dispatch: random control and data packets on one accepted connection of an
// exchange with a few local nodes, through the connect request (any kind, class and
// number), the routing of the created client node, its control requests (application
// class, priority, close, property access) and the messages routed back to it.
#include "Z5Controls/BasicConExchange.h"
#include "Z5Controls/ConClientSocket.h"
#include "Z5Controls/ConExchange.h"
#include "Z5Controls/ConExchangeServerSocket.h"
#include "Z5Controls/Connection.h"
#include "Z5Controls/Z5Errors.h"

#include <QCoreApplication>
#include <QEvent>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

namespace {

// Receives what the test frames; swallows what the exchange sends back.
class FuzzConnection : public z5::IConnection {
public:
    std::deque<uint8_t> incoming;
    bool open = true;
    int64_t Read(uint8_t* buffer, int64_t max) override
    {
        int64_t n = 0;
        while (n < max && !incoming.empty()) {
            buffer[n++] = incoming.front();
            incoming.pop_front();
        }
        return n;
    }
    int64_t Write(const uint8_t*, int64_t count) override { return open ? count : -1; }
    bool IsConnected() const override { return open; }
    void Close() override { open = false; }
    int64_t BytesAvailable() const override { return int64_t(incoming.size()); }
    int64_t BytesToWrite() const override { return 0; }
};

// A local node that sends every message it gets back to its number's clients once.
class EchoNode : public TConNode {
public:
    using TConNode::TConNode;
    int depth = 0;
    void Write(const TConMsg& msg) override
    {
        if (msg.size() < 15)
            std::abort();  // the exchange never delivers less than a message head
        if (depth == 0 && Connection) {
            ++depth;
            Connection->SendToClients(this, Node, msg, false);
            --depth;
        }
    }
};

class NullLogger : public z5::IExchangeLogger {
public:
    bool IsLogging() const override { return true; }
    bool IsReplaying() const override { return false; }
    void LogMessage(const TConMsg& msg) override
    {
        if (msg.size() < 15)
            std::abort();
    }
    void StoreVersionData(const TVersionData&) override {}
    void StoreBBUserData(const TBBUserData&) override {}
};

void Frame(FuzzConnection& conn, char marker, const std::vector<uint8_t>& payload)
{
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04X", unsigned(payload.size()));
    conn.incoming.push_back(uint8_t(marker));
    for (int i = 0; i < 4; ++i)
        conn.incoming.push_back(uint8_t(digits[i]));
    conn.incoming.insert(conn.incoming.end(), payload.begin(), payload.end());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    z5::SetErrorHook([](QObject*, const std::exception&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NullLogger logger;
    {
        TConExchange exchange;
        exchange.Logger = &logger;
        EchoNode a, b, c;
        const TNodes numbers[] = {20, 20, 7};
        EchoNode* nodes[] = {&a, &b, &c};
        for (int i = 0; i < 3; ++i) {
            nodes[i]->Node = numbers[i];
            nodes[i]->Priority = uint8_t(10 - i * 5);
            nodes[i]->AppClass = uint8_t(i == 1 ? 3 : 0);
            nodes[i]->Connection = &exchange;
            nodes[i]->CanConnect = true;
            nodes[i]->SetConnected(true);
        }
        FuzzConnection conn;
        exchange.ServerSocket->CreateSocketProcessor(&conn);
        // Packets: a selector byte (bit 0: control or data), a length byte, the rest of the
        // payload from the input (its first u16 set to the payload length).
        size_t pos = 0;
        while (pos + 2 <= size && conn.Data) {
            const bool control = data[pos] & 1;
            const size_t n = std::max<size_t>(2, std::min<size_t>(data[pos + 1], size - pos - 2));
            pos += 2;
            std::vector<uint8_t> payload(n, 0);
            for (size_t i = 2; i < n && pos < size; ++i)
                payload[i] = data[pos++];
            payload[0] = uint8_t(n);
            payload[1] = uint8_t(n >> 8);
            Frame(conn, control ? '#' : '@', payload);
            conn.Data->ReadFromSocket(&conn);
            QCoreApplication::sendPostedEvents();
        }
        // The connection ends: its processor goes, and with it any client node.
        exchange.ServerSocket->FreeSocketProcessor(&conn);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (EchoNode* node : nodes)
            node->SetConnected(false);
        exchange.Logger = nullptr;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
