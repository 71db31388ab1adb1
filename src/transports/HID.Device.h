#pragma once
// The seam between the USB connector and whatever stands behind it: the hidapi device of a
// plugged-in module, or the in-process device of the module simulator. The connector sees only
// this interface, so the link code the tests drive is exactly the code that talks to hardware.
//
// A report is always 65 bytes: report id 0 followed by the 64 bytes the device exchanges.
//
// Threads: one thread (the connector's) blocks in Read while any other thread calls Write;
// implementations must allow exactly that without either side waiting for the other. Read waits
// on the device (or a condition), never by polling. Close may be called from any thread and
// makes a blocked Read return -1 at once. Open and Close are not called concurrently with each
// other.

#include <QString>

#include <cstdint>
#include <memory>

class THIDDevice {
public:
    static constexpr int ReportSize = 65;

    // Error numbers kept compatible with what the connector logs and decides on: a device
    // that went away reports ErrorDeviceNotConnected, which makes the connector fall back to
    // scanning; every other failure is ErrorIo. ErrorNotFound is Open's "no such device".
    static constexpr int ErrorNone = 0;
    static constexpr int ErrorNotFound = 2;
    static constexpr int ErrorIo = 31;
    static constexpr int ErrorDeviceNotConnected = 1167;

    virtual ~THIDDevice() = default;

    // Opens the module's device when one is present. False (with ErrorCode/ErrorText) when none
    // is found or it cannot be opened. Opening an open device succeeds without change.
    virtual bool Open() = 0;
    // Releases the device; a blocked Read returns -1. Harmless when not open.
    virtual void Close() = 0;

    virtual bool IsOpen() const = 0;
    // Whether a module's device is attached at all (what a scan would find). Cheap; it does not
    // open anything.
    virtual bool IsPresent() const = 0;

    // Sends one report (size must be ReportSize). Returns the bytes written (ReportSize) or -1
    // with ErrorCode/ErrorText set.
    virtual int Write(const uint8_t* report, int size) = 0;

    // Waits up to timeoutMs (negative: without limit) for one report and copies it into report
    // (size must be at least ReportSize). Returns the bytes read, 0 when the time ran out, or -1
    // with ErrorCode/ErrorText set (device gone, closed meanwhile, I/O failure).
    virtual int Read(uint8_t* report, int size, int timeoutMs) = 0;

    // The error of the most recent call that failed (Open, Read or Write, from any thread);
    // a later success does not clear it. When the device goes away, reads and writes fail alike
    // with ErrorDeviceNotConnected, so a reader never mistakes a writer's error for another kind.
    virtual int ErrorCode() const = 0;
    virtual QString ErrorText() const = 0;
};

// An owning handle on a device that others share, for code that keeps its device in a
// unique_ptr (the USB connector does): every call goes to the shared device, and the device
// lives as long as any handle or owner holds it.
class THIDDeviceHandle : public THIDDevice {
public:
    explicit THIDDeviceHandle(std::shared_ptr<THIDDevice> device) : m_Device(std::move(device)) {}
    bool Open() override { return m_Device->Open(); }
    void Close() override { m_Device->Close(); }
    bool IsOpen() const override { return m_Device->IsOpen(); }
    bool IsPresent() const override { return m_Device->IsPresent(); }
    int Write(const uint8_t* report, int size) override { return m_Device->Write(report, size); }
    int Read(uint8_t* report, int size, int timeoutMs) override { return m_Device->Read(report, size, timeoutMs); }
    int ErrorCode() const override { return m_Device->ErrorCode(); }
    QString ErrorText() const override { return m_Device->ErrorText(); }

private:
    std::shared_ptr<THIDDevice> m_Device;
};
