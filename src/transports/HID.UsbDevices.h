#pragma once
// The program's USB device list: the modules hidapi finds on the USB bus, then any device
// attached in process (the module simulator's, when the program runs with --simulator). A USB
// connector opens the first one present, so a simulated module shows up exactly where a
// plugged-in one does, and a real module is still found with the simulator running.

#include "HID.Device.h"

#include <QList>

#include <memory>
#include <mutex>

class TUsbDevices : public THIDDevice {
public:
    // hardware: the bus's devices (hidapi's THIDControl in the program; a stand-in in tests).
    explicit TUsbDevices(std::unique_ptr<THIDDevice> hardware);
    ~TUsbDevices() override;

    // Adds a device to every list's scan, after the bus's devices, in attachment order.
    // Detaching removes it from later scans; a session already open on it goes on until closed.
    static void Attach(const std::shared_ptr<THIDDevice>& device);
    static void Detach(const std::shared_ptr<THIDDevice>& device);
    static QList<std::shared_ptr<THIDDevice>> Attached();

    bool Open() override;
    void Close() override;
    bool IsOpen() const override;
    bool IsPresent() const override;
    int Write(const uint8_t* report, int size) override;
    int Read(uint8_t* report, int size, int timeoutMs) override;
    int ErrorCode() const override;
    QString ErrorText() const override;

    // The device the current (or last) session is on; null before the first successful Open.
    std::shared_ptr<THIDDevice> Current() const;

private:
    std::shared_ptr<THIDDevice> m_Hardware;
    mutable std::mutex m_Lock;              // guards the members below, never held across device calls
    std::shared_ptr<THIDDevice> m_Current;
    bool m_OpenFailed = false;              // the latest failure was an Open: its error below
    int m_OpenErrorCode = ErrorNone;
    QString m_OpenErrorText;
};
