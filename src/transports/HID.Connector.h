#pragma once
// The connector of the USB link. It packs the text a channel writes into 24-byte link frames
// laid end to end in 65-byte reports, unpacks received reports back into frames, and reopens
// the device (at most one scan a second) while it is missing.

#include "Connection.Connector.h"
#include "HID.Device.h"

#include <QByteArray>
#include <QList>

#include <chrono>
#include <memory>
#include <mutex>

class THIDConnector : public TConnector {
public:
    static constexpr uint16_t VendorId = 0x04D8;
    static constexpr uint16_t ProductId = 0x0054;
    static constexpr int StreamBytesPerReport = 60;
    static constexpr int ReportHeaderSize = 5;
    static constexpr int MaxWriteBytes = 65535;
    static constexpr int ScanIntervalMs = 1000;
    static constexpr int ReadErrorPauseMs = 500;

    // Without a device the connector opens the first module of the program's USB device list
    // (hidapi's, then any attached in process).
    explicit THIDConnector(std::unique_ptr<THIDDevice> device = nullptr);
    ~THIDConnector() override;

    void DoBeforeDestroy() override;
    bool GetIsConnected() override { return m_IsConnected.load(); }
    void Open(const TConnectorConfig& config) override;
    void Close() override;
    void Write(uint16_t index, const QByteArray& data) override;
    const char* ClassName() const override { return "THIDConnector"; }
    TConnectionMode Mode() const override { return cmUSB; }

    THIDDevice* Device() const { return m_HIDControl.get(); }
    uint8_t WriteCounter() const;

    // The reports that carry data for channel index, frames numbered from counter on; counter
    // returns the number the next frame gets. Exposed for tests and benchmarks.
    static QList<QByteArray> BuildReports(uint16_t index, const QByteArray& data, uint8_t& counter);
    // One report read from the device (n bytes): its stream bytes go through the frame check
    // and complete frames to the channels. Only the receiving thread calls it.
    void ProcessReport(const uint8_t* report, int n);

protected:
    void ReadDataFromUnderLayer() override;
    void CheckConnection() override;
    int IdleWaitMs() override;

private:
    using TClock = std::chrono::steady_clock;

    void OpenDevice();
    void WriteToHID(const uint8_t* report);

    std::unique_ptr<THIDDevice> m_HIDControl;
    std::atomic<bool> m_IsConnected{false};
    std::mutex m_InOpening;       // Open against itself, CheckConnection and Close
    mutable std::mutex m_WriteLock;  // reports of two writes never interleave
    uint8_t m_WriteCounter = 1;
    TClock::time_point m_NextScanTime{};   // zero: the first open scans at once
    std::atomic<int64_t> m_NextScanMs{0};  // the same, readable by the loop without the lock
};
