#pragma once
// Pieces shared by the benchmark programs.

#include "HID.Device.h"

#include <atomic>

// Hands a simulated module's USB device to a connector and counts the stream bytes that cross
// the link in both directions (the link model's cost is stream bytes / 60 per millisecond).
class TCountingDevice : public THIDDevice {
public:
    explicit TCountingDevice(THIDDevice* device) : m_Device(device) {}
    bool Open() override { return m_Device->Open(); }
    void Close() override { m_Device->Close(); }
    bool IsOpen() const override { return m_Device->IsOpen(); }
    bool IsPresent() const override { return m_Device->IsPresent(); }
    int Write(const uint8_t* report, int size) override
    {
        StreamBytes += report[2];
        return m_Device->Write(report, size);
    }
    int Read(uint8_t* report, int size, int timeoutMs) override
    {
        const int n = m_Device->Read(report, size, timeoutMs);
        if (n == ReportSize && report[1] == 1)
            StreamBytes += report[2];
        return n;
    }
    int ErrorCode() const override { return m_Device->ErrorCode(); }
    QString ErrorText() const override { return m_Device->ErrorText(); }
    std::atomic<qint64> StreamBytes{0};

private:
    THIDDevice* m_Device;
};
