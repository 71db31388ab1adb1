/*
 * Drives the module's device through hidapi. Open enumerates by the vendor and product ids and
 * opens the first match by its path. Read and Write take separate mutexes, so a reader and a
 * writer never wait for each other. CloseHID sets m_Closing before it takes both locks. A reader
 * holds m_ReadLock for at most one 100 ms slice, so Close waits no longer than that, and the
 * reader returns -1 on its next slice. Errors from any thread go to one code and text under
 * m_ErrorLock.
 */
#include "HIDControl.h"

#include "Common.Logger.h"

#include <QFile>

#include <hidapi.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

const QString Sender = QStringLiteral("HIDControl");
// A blocked read is cut into slices of this length so that Close never waits longer.
constexpr int ReadSliceMs = 100;

// hidapi leaves the strings null when the device does not give them; null becomes an empty
// QString.
QString FromWide(const wchar_t* text)
{
    return text ? QString::fromWCharArray(text) : QString();
}

} // namespace

THIDControl::THIDControl(uint16_t vendorId, uint16_t productId) : m_VendorId(vendorId), m_ProductId(productId)
{
    hid_init();
}

THIDControl::~THIDControl()
{
    CloseHID();
}

void THIDControl::ScanForHIDdevices(THIDDeviceList& deviceList, uint16_t vid, uint16_t pid)
{
    deviceList.clear();
    hid_device_info* all = hid_enumerate(vid, pid);
    for (hid_device_info* d = all; d; d = d->next) {
        // hid_enumerate already filters by the ids. With both ids 0 every device is taken.
        const bool match = (d->vendor_id == vid && d->product_id == pid) || (vid == 0 && pid == 0);
        if (!match)
            continue;
        THIDDeviceInfo info;
        info.SymLink = QString::fromLocal8Bit(d->path);
        info.VID = d->vendor_id;
        info.PID = d->product_id;
        info.VersionNumber = d->release_number;
        info.ManufacturerString = FromWide(d->manufacturer_string);
        info.ProductString = FromWide(d->product_string);
        info.SerialNumberString = FromWide(d->serial_number);
        deviceList << info;
    }
    hid_free_enumeration(all);
}

bool THIDControl::OpendHID(const THIDDeviceInfo& info)
{
    // Any open handle is closed first. The new one is opened outside the locks and published under
    // both, so no read or write sees a half-set device.
    CloseHID();
    hid_device* device = hid_open_path(info.SymLink.toLocal8Bit().constData());
    if (!device) {
        SetError(ErrorIo, QStringLiteral("Cannot open ") + info.SymLink);
        LogMessage(ltError, QStringLiteral("OpendHID (") + Sender + QStringLiteral(")"), ErrorText());
        return false;
    }
    std::scoped_lock lock(m_ReadLock, m_WriteLock);
    m_Device = device;
    m_Info = info;
    // Clears the flag CloseHID left set, so reads and writes go through again.
    m_Closing = false;
    m_IsOpened = true;
    return true;
}

void THIDControl::CloseHID()
{
    // Set before the locks are taken: a reader between slices sees it and gives up the read lock
    // instead of starting another slice.
    m_Closing = true;
    std::scoped_lock lock(m_ReadLock, m_WriteLock);
    if (m_Device) {
        LogMessage(ltDebug, QStringLiteral("CloseHID (") + Sender + QStringLiteral(")"), QStringLiteral("Close handle.."));
        hid_close(m_Device);
        m_Device = nullptr;
        LogMessage(ltDebug, QStringLiteral("CloseHID (") + Sender + QStringLiteral(")"), QStringLiteral("Handle closed."));
    }
    m_IsOpened = false;
}

bool THIDControl::Open()
{
    // An open device returns true at once, without a new scan.
    if (m_IsOpened)
        return true;
    THIDDeviceList list;
    ScanForHIDdevices(list, m_VendorId, m_ProductId);
    if (list.isEmpty()) {
        // ErrorNotFound tells TUsbDevices.Open that nothing is present, as opposed to a device
        // that failed to open.
        SetError(ErrorNotFound, QStringLiteral("Device not found"));
        return false;
    }
    return OpendHID(list.first());
}

void THIDControl::Close()
{
    CloseHID();
}

bool THIDControl::IsOpen() const
{
    return m_IsOpened;
}

bool THIDControl::IsPresent() const
{
    hid_device_info* all = hid_enumerate(m_VendorId, m_ProductId);
    // A non-null enumeration means at least one device with these ids is attached.
    const bool present = all != nullptr;
    hid_free_enumeration(all);
    return present;
}

int THIDControl::Write(const uint8_t* report, int size)
{
    if (size != ReportSize) {
        SetError(ErrorIo, QStringLiteral("Report size %1").arg(size));
        return -1;
    }
    std::lock_guard lock(m_WriteLock);
    if (!m_Device || m_Closing) {
        SetError(ErrorDeviceNotConnected, QStringLiteral("Device is not open"));
        return -1;
    }
    const int written = hid_write(m_Device, report, ReportSize);
    if (written < 0) {
        // If the device's path no longer exists, the failure is reported as
        // ErrorDeviceNotConnected, the code that sends the connector back to scanning.
        const bool gone = !QFile::exists(m_Info.SymLink);
        SetError(gone ? ErrorDeviceNotConnected : ErrorIo, FromWide(hid_error(m_Device)));
        return -1;
    }
    return ReportSize;
}

int THIDControl::Read(uint8_t* report, int size, int timeoutMs)
{
    if (size < ReportSize) {
        SetError(ErrorIo, QStringLiteral("Report buffer %1").arg(size));
        return -1;
    }
    // A negative timeout runs slices until data or an error comes. A timeout of 0 returns 0 at
    // once without reading. For 250 ms the slices are 100, 100 and 50 ms, and then 0 is returned.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        int slice = ReadSliceMs;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return 0;
            slice = static_cast<int>(std::min<long long>(left, ReadSliceMs));
        }
        std::lock_guard lock(m_ReadLock);
        if (!m_Device || m_Closing) {
            SetError(ErrorDeviceNotConnected, QStringLiteral("Device is not open"));
            return -1;
        }
        // Unnumbered reports arrive without their id; the link's reports always carry id 0.
        report[0] = 0;
        // Data goes in after the id byte, so 64 bytes read returns 65. A return of 0 is a
        // timed-out slice, and the loop goes round again.
        const int n = hid_read_timeout(m_Device, report + 1, ReportSize - 1, slice);
        if (n > 0)
            return n + 1;
        if (n < 0) {
            const bool gone = !QFile::exists(m_Info.SymLink);
            SetError(gone ? ErrorDeviceNotConnected : ErrorIo, FromWide(hid_error(m_Device)));
            return -1;
        }
    }
}

void THIDControl::SetError(int code, const QString& text) const
{
    std::lock_guard lock(m_ErrorLock);
    m_ErrorCode = code;
    m_ErrorText = text;
}

int THIDControl::ErrorCode() const
{
    std::lock_guard lock(m_ErrorLock);
    return m_ErrorCode;
}

QString THIDControl::ErrorText() const
{
    std::lock_guard lock(m_ErrorLock);
    return m_ErrorText;
}
