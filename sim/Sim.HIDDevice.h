#pragma once
// The simulated module's USB HID device, in process, behind the same interface as the hidapi
// device. Reports the client writes are unpacked into frames; the data channel's bytes become
// command lines handed to the module. What the module sends is packed into frames and reports
// that a blocked Read picks up, released no faster than the link's bandwidth allows.
//
// "Unplug" makes it look like a pulled cable: IsPresent turns false, an open session breaks
// (Read and Write fail with ErrorDeviceNotConnected until the client closes), and Open fails
// until "Plug" brings it back.

#include "HID.Device.h"
#include "Sim.LinkCodec.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>

struct TSimLinkStats {
    qint64 ReportsIn = 0;        // reports the client wrote
    qint64 BadReportsIn = 0;     // of them with a header that is not a stream report
    qint64 FramesIn = 0;         // good frames received
    qint64 BadCrcFramesIn = 0;   // frame candidates with a wrong CRC
    qint64 ForeignFramesIn = 0;  // good frames for a channel other than the data channel
    qint64 ReportsOut = 0;       // reports queued for the client
    qint64 DataReportsOut = 0;   // of them, reports of data-channel messages (replies)
    qint64 ReportsRead = 0;      // reports the client has read
    qint64 ReportsDropped = 0;   // reports discarded: no open session, or the client did not read
    qint64 BytesIn = 0;          // payload bytes received
    qint64 BytesOut = 0;         // payload bytes sent
};

struct TSimSendOptions {
    int GarbageBytes = 0;        // random bytes (never 0x55) ahead of the frames
    bool InsertBadCrc = false;   // a copy of the first frame with a wrong CRC ahead of the frames
    bool CorruptFirst = false;   // the first frame itself goes out with a wrong CRC
};

class TSimHIDDevice : public THIDDevice {
public:
    static constexpr uint16_t DataChannel = 6;
    static constexpr uint16_t InformationChannel = 10;

    struct TLine {
        QByteArray Text;
        bool TooLong = false;
    };
    // Called, on the writing client's thread, for each complete line of the data channel.
    using TLineHandler = std::function<void(const TLine&)>;

    explicit TSimHIDDevice(TLineHandler handler);
    // Called, on the opening client's thread, after each Open that started a new session; like
    // the line handler it runs under the receive lock and may take the module's lock.
    void SetOpenHandler(std::function<void()> handler);
    ~TSimHIDDevice() override;

    bool Open() override;
    void Close() override;
    bool IsOpen() const override;
    bool IsPresent() const override;
    int Write(const uint8_t* report, int size) override;
    int Read(uint8_t* report, int size, int timeoutMs) override;
    int ErrorCode() const override;
    QString ErrorText() const override;

    // Module side.
    void Send(uint16_t channel, const QByteArray& data, const TSimSendOptions& options = {});
    void SetReportsPerMs(double reportsPerMs);
    void Unplug();
    void Plug();
    // Open, present and not broken: what the module sends reaches the client.
    bool IsUp() const;
    TSimLinkStats Stats() const;
    // Reports queued for the client and not read yet (some perhaps not released by the link yet).
    int QueuedReports() const;
    // How many reports were ever queued for the client, and whether the first `mark` of them
    // have all left the queue (read, or lost with the session).
    qint64 QueuedSoFar() const;
    bool LeftUpTo(qint64 mark) const;
    // The module is going away: nothing more is handed to it, and the device is gone for good.
    void Detach();

private:
    using TClock = std::chrono::steady_clock;
    struct TQueuedReport {
        QByteArray Bytes;
        TClock::time_point At;
    };

    int Fail(int code, const QString& text);   // with m_Mutex held
    TClock::duration ReportInterval() const;

    TLineHandler m_Handler;
    std::function<void()> m_OpenHandler;   // set before the device is used

    // Guards the receive path (one writer at a time, frame window, line buffer). Taken before
    // m_Mutex when both are needed, never after it.
    std::mutex m_InMutex;
    TSimFrameDecoder m_Decoder;
    TSimLineAssembler m_Lines;
    TClock::time_point m_NextWriteSlot{};

    // Guards everything below.
    mutable std::mutex m_Mutex;
    std::condition_variable m_Cv;
    bool m_Present = true;
    bool m_Open = false;
    bool m_Broken = false;
    int m_ErrorCode = ErrorNone;
    QString m_ErrorText;
    std::deque<TQueuedReport> m_Out;
    qint64 m_Queued = 0;   // reports ever put in m_Out
    qint64 m_Left = 0;     // of them, reports that left it
    TClock::time_point m_NextReadSlot{};
    double m_ReportsPerMs = 0;
    TSimFrameEncoder m_Encoder;
    std::mt19937 m_Random{20240502u};
    TSimLinkStats m_Stats;
};
