#pragma once
// One TCP connection as the packet processors see it: a byte stream to read and write,
// plus the slot where the connection's processor is kept. TcpConnection adapts a
// QTcpSocket; tests use an in-memory connection.
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

#include <cstdint>

class TSocketPacketProcessor;

namespace z5 {

class IConnection {
public:
    virtual ~IConnection() = default;
    // Up to max bytes; 0 when nothing is waiting, negative on error.
    virtual int64_t Read(uint8_t* buffer, int64_t max) = 0;
    // The count taken, or -1 when the connection is not open.
    virtual int64_t Write(const uint8_t* data, int64_t count) = 0;
    virtual bool IsConnected() const = 0;
    // Graceful close: bytes already queued still go out.
    virtual void Close() = 0;
    virtual int64_t BytesAvailable() const = 0;
    virtual int64_t BytesToWrite() const = 0;

    // The processor that frames this connection (set and cleared by the processor).
    QPointer<TSocketPacketProcessor> Data;
};

class TcpConnection : public QObject, public IConnection {
    Q_OBJECT
public:
    // Bounds what Qt buffers ahead of the processor; TCP holds the rest.
    static constexpr int64_t kReadBufferSize = 256 * 1024;

    // Becomes a child of the socket and goes with it.
    explicit TcpConnection(QTcpSocket* socket);

    int64_t Read(uint8_t* buffer, int64_t max) override;
    int64_t Write(const uint8_t* data, int64_t count) override;
    bool IsConnected() const override;
    void Close() override;
    int64_t BytesAvailable() const override;
    int64_t BytesToWrite() const override;

    QTcpSocket* Socket() const { return m_socket; }
    // The adapter of a socket, created on first use.
    static TcpConnection* Of(QTcpSocket* socket);

private:
    QPointer<QTcpSocket> m_socket;
};

}  // namespace z5
