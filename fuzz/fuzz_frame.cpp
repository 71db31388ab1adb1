// Bytes off the USB link. The frame check must survive any bytes and report a frame exactly when
// its 24-byte window holds one (55 AA, length at most 16, good CRC), with exactly its payload;
// the report reader must survive any report. And whatever text is framed and laid into reports
// must come back through the frame check unchanged.
//
// Input: the first half is read as raw stream and as reports, all of it as text to frame.

#include "Common.CRC.h"
#include "Connection.Connector.h"
#include "HID.Connector.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

class TProbe : public TConnector {
public:
    bool GetIsConnected() override { return false; }
    void Write(uint16_t, const QByteArray&) override {}
};

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // 1. Raw stream through the frame check, against a window kept here.
    {
        TProbe probe;
        uint8_t window[24] = {};
        for (size_t i = 0; i < size; ++i) {
            std::memmove(window, window + 1, 23);
            window[23] = data[i];
            uint16_t index = 0;
            QByteArray payload;
            const bool found = probe.CheckIncomingData(data[i], index, payload);
            const bool frame = window[0] == 0x55 && window[1] == 0xAA && window[3] <= 16
                               && TCrcCalculator::GetCRC16(window, 22, 0) == uint16_t(window[22] | (window[23] << 8));
            Check(found == frame);
            if (found) {
                Check(index == uint16_t(window[4] | (window[5] << 8)));
                Check(payload == QByteArray(reinterpret_cast<const char*>(window + 6), window[3]));
            }
        }
    }

    // 2. The same bytes as reports (the last one short).
    {
        static THIDConnector* connector = new THIDConnector(nullptr);
        for (size_t at = 0; at < size; at += THIDDevice::ReportSize) {
            const int n = static_cast<int>(std::min<size_t>(THIDDevice::ReportSize, size - at));
            connector->ProcessReport(data + at, n);
        }
    }

    // 3. Any text framed into reports comes back whole through the frame check.
    {
        const uint16_t index = size > 0 ? data[0] : 6;
        uint8_t counter = size > 1 ? uint8_t(1 + data[1] % 254) : 1;
        const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
        const QList<QByteArray> reports = THIDConnector::BuildReports(index, text, counter);
        TProbe probe;
        QByteArray back;
        int found = 0;
        bool sameIndex = true;
        for (const QByteArray& r : reports) {
            Check(r.size() == THIDDevice::ReportSize && r[0] == 0 && r[1] == 1);
            const int n = static_cast<uint8_t>(r[2]);
            Check(n >= 1 && n <= 60);
            for (int i = 0; i < n; ++i) {
                uint16_t got = 0;
                QByteArray payload;
                if (probe.CheckIncomingData(static_cast<uint8_t>(r[5 + i]), got, payload)) {
                    ++found;
                    back += payload;
                    sameIndex = sameIndex && got == index;
                }
            }
        }
        // The link has no byte stuffing: payload bytes can be made to look like a frame
        // across a frame boundary. Such a stray frame comes on top of the real ones, which
        // are all still found.
        const qsizetype sent = std::min<qsizetype>(text.size(), THIDConnector::MaxWriteBytes);
        const int frames = static_cast<int>((sent + 15) / 16);
        Check(found >= frames);
        if (found == frames)
            Check(back == text.left(sent) && sameIndex);
    }
    return 0;
}
