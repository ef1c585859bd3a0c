#pragma once
// The serial port's event thread: waits for line events on the device and hands them to
// the port on the main thread; runs the port's event time-out there while it waits.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class TDcComPort;
namespace platform::serial {
class CommDevice;
}

class TDcComThread {
public:
    // Sets the event mask built from the port's Events on the device and starts.
    explicit TDcComThread(TDcComPort& ComPort);
    // Joins; Terminate must have been asked for and the wait ended before.
    ~TDcComThread();
    TDcComThread(const TDcComThread&) = delete;
    TDcComThread& operator=(const TDcComThread&) = delete;

    void Terminate();
    void WaitFor();
    uint32_t Mask() const { return m_mask; }

    // The device event mask of a set of the port's events.
    static uint32_t MaskOf(uint16_t Events);

private:
    void Execute();
    void PostEvent(uint32_t EventMask);
    void DoTimeout();
    bool SleepFor(uint32_t ms);  // false when asked to terminate

    TDcComPort& m_port;
    platform::serial::CommDevice& m_device;
    uint32_t m_mask = 0;
    uint64_t m_session = 0;  // the port's open session this thread serves
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_terminated = false;
    std::thread m_thread;
};
