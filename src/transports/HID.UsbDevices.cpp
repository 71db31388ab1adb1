/*
 * Presents a list of candidate devices as one THIDDevice: the hardware device given to the
 * constructor, then the process-wide attached devices kept in g_Attached. Open tries them in that
 * order and makes the first that opens the current device, held in m_Current under m_Lock. Read,
 * Write, Close and IsOpen take a copy of m_Current under the lock and call that device outside it.
 * ErrorCode and ErrorText report a failed Open's own error until a later Open succeeds, and after
 * that they report the current device's error.
 */
#include "HID.UsbDevices.h"

#include <algorithm>

namespace {

// One list for the whole process, shared by every TUsbDevices instance, so an attached device
// shows up in each instance's next scan.
std::mutex g_AttachedLock;
QList<std::shared_ptr<THIDDevice>> g_Attached;

} // namespace

TUsbDevices::TUsbDevices(std::unique_ptr<THIDDevice> hardware) : m_Hardware(std::move(hardware)) {}

TUsbDevices::~TUsbDevices()
{
    Close();
}

// Null and already-listed devices are ignored, so a device appears at most once.
void TUsbDevices::Attach(const std::shared_ptr<THIDDevice>& device)
{
    if (!device)
        return;
    std::lock_guard lock(g_AttachedLock);
    if (!g_Attached.contains(device))
        g_Attached.append(device);
}

void TUsbDevices::Detach(const std::shared_ptr<THIDDevice>& device)
{
    std::lock_guard lock(g_AttachedLock);
    g_Attached.removeAll(device);
}

// Returns a copy, so a scan can call into the devices without holding g_AttachedLock.
QList<std::shared_ptr<THIDDevice>> TUsbDevices::Attached()
{
    std::lock_guard lock(g_AttachedLock);
    return g_Attached;
}

std::shared_ptr<THIDDevice> TUsbDevices::Current() const
{
    std::lock_guard lock(m_Lock);
    return m_Current;
}

bool TUsbDevices::Open()
{
    if (const auto current = Current(); current && current->IsOpen())
        return true;
    QList<std::shared_ptr<THIDDevice>> candidates;
    if (m_Hardware)
        candidates << m_Hardware;
    candidates << Attached();
    // Kept when no candidate gets as far as a failed open, including when the list is empty.
    int code = ErrorNotFound;
    QString text = QStringLiteral("Device not found");
    for (const auto& device : candidates) {
        // The bus device scans for itself inside Open; an in-process device says cheaply whether
        // it is plugged.
        if (device != m_Hardware && !device->IsPresent())
            continue;
        if (device->Open()) {
            std::lock_guard lock(m_Lock);
            m_Current = device;
            m_OpenFailed = false;
            return true;
        }
        // A device that is there but does not open says more than "not found".
        if (device->ErrorCode() != ErrorNotFound && code == ErrorNotFound) {
            // Only the first error other than ErrorNotFound is kept, so later candidates cannot
            // overwrite it.
            code = device->ErrorCode();
            text = device->ErrorText();
        }
    }
    std::lock_guard lock(m_Lock);
    // From now on ErrorCode reports this open's error, not the error of the device the last
    // session used.
    m_OpenFailed = true;
    m_OpenErrorCode = code;
    m_OpenErrorText = text;
    return false;
}

void TUsbDevices::Close()
{
    if (const auto current = Current())
        current->Close();
}

bool TUsbDevices::IsOpen() const
{
    const auto current = Current();
    return current && current->IsOpen();
}

bool TUsbDevices::IsPresent() const
{
    if (m_Hardware && m_Hardware->IsPresent())
        return true;
    const auto attached = Attached();
    return std::any_of(attached.begin(), attached.end(), [](const auto& d) { return d->IsPresent(); });
}

int TUsbDevices::Write(const uint8_t* report, int size)
{
    const auto current = Current();
    return current ? current->Write(report, size) : -1;
}

int TUsbDevices::Read(uint8_t* report, int size, int timeoutMs)
{
    const auto current = Current();
    return current ? current->Read(report, size, timeoutMs) : -1;
}

int TUsbDevices::ErrorCode() const
{
    std::lock_guard lock(m_Lock);
    if (m_OpenFailed)
        return m_OpenErrorCode;
    return m_Current ? m_Current->ErrorCode() : ErrorNone;
}

QString TUsbDevices::ErrorText() const
{
    std::lock_guard lock(m_Lock);
    if (m_OpenFailed)
        return m_OpenErrorText;
    return m_Current ? m_Current->ErrorText() : QString();
}
