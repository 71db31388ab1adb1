#pragma once
// The module's USB device through hidapi (hidraw backend): enumeration by vendor and product id
// and 65-byte reports with report id 0, behind the device interface the USB connector uses.

#include "HID.Device.h"

#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>

struct hid_device_;

struct THIDDeviceInfo {
    QString SymLink;             // the path that opens the device
    uint16_t BufferSize = 11;    // output report length; hidapi does not tell it (informational)
    intptr_t Handle = -1;
    uint16_t VID = 0;
    uint16_t PID = 0;
    uint16_t VersionNumber = 0;
    QString ManufacturerString;
    QString ProductString;
    QString SerialNumberString;
};
using THIDDeviceList = QList<THIDDeviceInfo>;

class THIDControl : public THIDDevice {
public:
    static constexpr uint16_t ModuleVendorId = 0x04D8;
    static constexpr uint16_t ModuleProductId = 0x0054;

    explicit THIDControl(uint16_t vendorId = ModuleVendorId, uint16_t productId = ModuleProductId);
    ~THIDControl() override;

    // Present HID devices with these ids; with both ids 0, every HID device.
    static void ScanForHIDdevices(THIDDeviceList& deviceList, uint16_t vid, uint16_t pid);
    bool OpendHID(const THIDDeviceInfo& info);
    void CloseHID();
    const THIDDeviceInfo& DeviceInfo() const { return m_Info; }

    bool Open() override;
    void Close() override;
    bool IsOpen() const override;
    bool IsPresent() const override;
    int Write(const uint8_t* report, int size) override;
    int Read(uint8_t* report, int size, int timeoutMs) override;
    int ErrorCode() const override;
    QString ErrorText() const override;

private:
    void SetError(int code, const QString& text) const;

    const uint16_t m_VendorId;
    const uint16_t m_ProductId;
    THIDDeviceInfo m_Info;
    hid_device_* m_Device = nullptr;
    std::atomic<bool> m_IsOpened{false};
    std::atomic<bool> m_Closing{false};
    std::mutex m_ReadLock;     // held for one bounded read slice, so Close can wait for it
    std::mutex m_WriteLock;
    mutable std::mutex m_ErrorLock;
    mutable int m_ErrorCode = ErrorNone;
    mutable QString m_ErrorText;
};
