#pragma once
// Decodes a sonar head-data record (an mtHeadData node message):
//
//   bytes  field
//    0-14  message header and body head (type 2)
//   15-16  record length = 31 + data byte count
//      17  head type (1, 2, 3, 4, 6 or 17)
//   18-19  not interpreted
//   20-21  flags: bit 0 one 8-bit sample per byte (else two 4-bit); bit 6 count halved
//   22-23  range word: bits 14-15 unit (0 m, 1 ft, 2 fathom, 3 yd), bits 0-13 range x 10
//   24-36  head settings, not interpreted
//   37-38  left limit    39-40 right limit    41 step    42-43 bearing
//   44-45  data byte count
//   46-    data
//
// Bearings count 6400 per revolution; a valid record has them clamped to 0..6399 in place.
// Positions are kept as offsets into the message.
#include <cstddef>
#include <cstdint>
#include <span>

class TBasicSonarProcessor {
public:
    virtual ~TBasicSonarProcessor() = default;

    bool Valid = false;
    uint8_t MsgDestNode = 0;
    int RecordLength = 0;
    uint8_t HeadType = 0;
    int RangeUnit = 0;
    int RangeRaw = 0;
    double Range = 0;
    size_t NextRecordPtr = 0;
    int32_t Remaining = 0;

    virtual bool NextRecord(size_t& P, int32_t& Remaining);
    virtual bool QueryA() { return false; }
    virtual bool QueryB() { return false; }
    // Resets and takes the destination node; the base answers false. May change Msg.
    virtual bool ProcessMessage(std::span<uint8_t> Msg);
    void Reset();
};

class TSonarProcessor : public TBasicSonarProcessor {
public:
    static constexpr size_t kRecordDataOffset = 46;
    static constexpr int kMaxSamples = 4096;
    static constexpr uint16_t kMaxBearing = 6399;

    TSonarProcessor() = default;

    bool SampleLimit = true;
    size_t RecordPtr = 0;  // offsets into the message; 0 = none
    size_t HeaderPtr = 0;
    size_t DataPtr = 0;
    int32_t SampleCount = 0;
    bool Is8Bit = true;

    // True for a valid head-data record: at least 46 bytes, type 2, an accepted head type,
    // its data inside the message and the record length covering it.
    bool ProcessMessage(std::span<uint8_t> Msg) override;
    // Steps to the sub-record at P; false when it or its data would leave the message.
    bool NextRecord(size_t& P, int32_t& Remaining) override;

private:
    std::span<uint8_t> m_msg;
};
