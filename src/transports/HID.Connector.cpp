#include "HID.Connector.h"

#include "Common.Logger.h"
#include "Connection.Channel.h"
#include "HID.UsbDevices.h"
#include "HIDControl.h"

#include <algorithm>
#include <cstring>

namespace {

const QString Sender = QStringLiteral("HID.Connector");
// A blocked read returns at the latest after this long, so the loop can look at its flags.
constexpr int ReadWaitMs = 1000;

QString SenderOf(const char* operation)
{
    return QString::fromLatin1(operation) + QStringLiteral(" (") + Sender + QStringLiteral(")");
}

uint8_t NextCounter(uint8_t counter)
{
    return counter >= 254 ? 1 : static_cast<uint8_t>(counter + 1);
}

} // namespace

THIDConnector::THIDConnector(std::unique_ptr<THIDDevice> device) : m_HIDControl(std::move(device))
{
    if (!m_HIDControl)
        m_HIDControl = std::make_unique<TUsbDevices>(std::make_unique<THIDControl>(VendorId, ProductId));
}

THIDConnector::~THIDConnector()
{
    if (!Terminated())
        THIDConnector::DoBeforeDestroy();
}

void THIDConnector::DoBeforeDestroy()
{
    // The loop may be blocked in a device read: closing the device releases it.
    m_DoTerminate = true;
    Close();
    TConnector::DoBeforeDestroy();
    m_HIDControl->Close();
}

uint8_t THIDConnector::WriteCounter() const
{
    std::lock_guard lock(m_WriteLock);
    return m_WriteCounter;
}

void THIDConnector::Open(const TConnectorConfig& config)
{
    TConnector::Open(config);
    OpenDevice();
}

void THIDConnector::OpenDevice()
{
    std::unique_lock opening(m_InOpening, std::try_to_lock);
    if (!opening.owns_lock() || !m_Active || m_IsConnected)
        return;
    const TClock::time_point now = TClock::now();
    bool scanned = false;
    bool found = false;
    if (now >= m_NextScanTime) {
        found = m_HIDControl->IsPresent();
        scanned = true;
        m_NextScanTime = now + std::chrono::milliseconds(ScanIntervalMs);
        m_NextScanMs = std::chrono::duration_cast<std::chrono::milliseconds>(m_NextScanTime.time_since_epoch()).count();
        LogMessage(ltInfo, SenderOf("Open"), QStringLiteral("Open device.."));
    }
    if (!found) {
        m_IsConnected = false;
        m_ConnectionFailed = true;
        if (scanned)
            LogMessage(ltInfo, SenderOf("Open"), QStringLiteral("Device not found"));
        return;
    }
    LogMessage(ltInfo, SenderOf("Open"), QStringLiteral("Device found"));
    if (!m_HIDControl->Open()) {
        m_HIDControl->Close();
        m_IsConnected = false;
        return;
    }
    m_IsConnected = true;
    m_ConnectionFailed = false;
    LogMessage(ltInfo, SenderOf("Open"), QStringLiteral("Connection opened"));
    Wake();
}

void THIDConnector::Close()
{
    std::lock_guard opening(m_InOpening);
    TConnector::Close();
    if (!m_IsConnected && !m_HIDControl->IsOpen())
        return;
    LogMessage(ltDebug, SenderOf("Close"), QStringLiteral("Connection closing.."));
    if (m_IsConnected.exchange(false))
        ++m_LinkLosses;
    try {
        m_HIDControl->Close();
    } catch (const std::exception& e) {
        LogError(SenderOf("Close"), e);
    }
    LogMessage(ltInfo, SenderOf("Close"), QStringLiteral("Connection closed."));
}

void THIDConnector::CheckConnection()
{
    if (!m_Active)
        return;
    {
        // The state is judged under the open lock, and not at all while an Open or Close on
        // another thread holds it: an Open has the device open before it marks the link
        // connected, and closing the device then undid the link it was making.
        std::unique_lock opening(m_InOpening, std::try_to_lock);
        if (!opening.owns_lock())
            return;
        if (!m_ConnectionFailed && m_HIDControl->IsOpen() && m_IsConnected)
            return;
        if (m_IsConnected || m_HIDControl->IsOpen()) {
            // The module behind a link that went down has lost its session, even when the
            // device is back before anyone looked: the loss is counted as a Close counts it.
            if (m_IsConnected.exchange(false)) {
                ++m_LinkLosses;
                LogMessage(ltInfo, SenderOf("CheckConnection"), QStringLiteral("Connection lost."));
            }
            m_HIDControl->Close();
        }
    }
    OpenDevice();
}

int THIDConnector::IdleWaitMs()
{
    // Sleep until the next scan is allowed (woken early by Open, Close or the stop request).
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now().time_since_epoch()).count();
    return static_cast<int>(std::clamp<int64_t>(m_NextScanMs.load() - now, 1, ScanIntervalMs));
}

QList<QByteArray> THIDConnector::BuildReports(uint16_t index, const QByteArray& data, uint8_t& counter)
{
    QList<QByteArray> reports;
    const int total = static_cast<int>(std::min<qsizetype>(data.size(), MaxWriteBytes));
    if (total == 0)
        return reports;
    QByteArray report(THIDDevice::ReportSize, '\0');
    int n = 0;
    uint8_t frame[FrameSize];
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
    for (int offset = 0; offset < total; offset += FramePayloadSize) {
        BuildFrame(counter, index, bytes + offset, std::min(FramePayloadSize, total - offset), frame);
        counter = NextCounter(counter);
        for (uint8_t b : frame) {
            report[ReportHeaderSize + n] = static_cast<char>(b);
            ++n;
            if (n == StreamBytesPerReport) {
                report[1] = 1;
                report[2] = static_cast<char>(n);
                reports << report;
                report.fill('\0');
                n = 0;
            }
        }
    }
    if (n > 0) {
        report[1] = 1;
        report[2] = static_cast<char>(n);
        reports << report;
    }
    return reports;
}

void THIDConnector::Write(uint16_t index, const QByteArray& data)
{
    LogMessage(ltDebug, SenderOf("Write"), QStringLiteral("Data = ") + RedactForLog(QString::fromUtf8(data)));
    if (data.isEmpty())
        return;
    // A frame may straddle two reports: the reports of one write go out together.
    std::lock_guard lock(m_WriteLock);
    const QList<QByteArray> reports = BuildReports(index, data, m_WriteCounter);
    for (const QByteArray& report : reports)
        WriteToHID(reinterpret_cast<const uint8_t*>(report.constData()));
}

void THIDConnector::WriteToHID(const uint8_t* report)
{
    if (!m_IsConnected)
        return;
    if (m_HIDControl->Write(report, THIDDevice::ReportSize) < 0)
        LogMessage(ltError, SenderOf("WriteToHID"), QStringLiteral("ErrorCode = ") + QString::number(m_HIDControl->ErrorCode()));
}

void THIDConnector::ReadDataFromUnderLayer()
{
    uint8_t report[THIDDevice::ReportSize];
    const int n = m_HIDControl->Read(report, THIDDevice::ReportSize, ReadWaitMs);
    if (n == 0)
        return;
    if (n < 0) {
        // Closed meanwhile (Close or stop): nothing to report.
        if (!m_IsConnected || !m_Active || m_DoTerminate)
            return;
        const int error = m_HIDControl->ErrorCode();
        LogMessage(ltError, SenderOf("ReadDataFromUnderLayer"), QStringLiteral("ErrorCode = ") + QString::number(error));
        if (error == THIDDevice::ErrorDeviceNotConnected) {
            m_ConnectionFailed = true;
            ++m_LinkLosses;
        }
        Idle(ReadErrorPauseMs);
        return;
    }
    ProcessReport(report, n);
}

void THIDConnector::ProcessReport(const uint8_t* report, int n)
{
    if (n < THIDDevice::ReportSize) {
        LogMessage(ltError, SenderOf("ReadDataFromUnderLayer"), QStringLiteral("Number of byte read (req 65) = ") + QString::number(n));
        return;
    }
    if (report[0] == 0 && report[1] == 1) {
        const int count = std::min<int>(report[2], StreamBytesPerReport);
        uint16_t index = 0;
        QByteArray payload;
        for (int i = 0; i < count; ++i) {
            if (CheckIncomingData(report[ReportHeaderSize + i], index, payload)) {
                try {
                    DispatcheOnReceiveEvent(index, payload);
                } catch (const std::exception& e) {
                    LogError(SenderOf("ReadDataFromUnderLayer"), e);
                }
            }
        }
        m_ConnectionFailed = false;
    }
}
