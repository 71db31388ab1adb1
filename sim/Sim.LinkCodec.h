#pragma once
// The module's end of the USB link format: 24-byte frames (55 AA, counter, length, channel,
// 16 payload bytes, CRC-16 of the first 22 bytes, least significant byte first) laid end to end
// into 65-byte reports (report id 0, 1, stream byte count, two zero bytes, 60 stream bytes).

#include <QByteArray>
#include <QList>

#include <cstdint>

class TSimFrameEncoder {
public:
    static constexpr int FrameSize = 24;
    static constexpr int PayloadSize = 16;
    static constexpr int StreamPerReport = 60;

    // The frames of data for a channel as one byte stream; the counter runs 1..254 across calls.
    QByteArray Frames(uint16_t channel, const QByteArray& data);
    // One frame with the given counter; payload at most 16 bytes.
    static QByteArray Frame(uint8_t counter, uint16_t channel, const QByteArray& payload);
    // Packs a byte stream into reports of 65 bytes; the last one carries what is left.
    static QList<QByteArray> Reports(const QByteArray& stream);

private:
    uint8_t m_Counter = 1;
};

// Finds frames in a received byte stream with a sliding 24-byte window, so garbage and frames
// that straddle reports are handled alike.
class TSimFrameDecoder {
public:
    struct TFrame {
        uint16_t Channel = 0;
        QByteArray Payload;
    };

    // Takes one report; false (and nothing taken) when its header is not a stream report.
    bool FeedReport(const uint8_t* report, int size, QList<TFrame>* frames);
    void FeedByte(uint8_t byte, QList<TFrame>* frames);
    void Reset();

    int BadCrcFrames() const { return m_BadCrc; }

private:
    uint8_t m_Window[24] = {};
    int m_Filled = 0;
    int m_BadCrc = 0;
};

// Cuts the data channel's bytes into lines ending in LF (a CR before it is dropped).
class TSimLineAssembler {
public:
    static constexpr int MaxLine = 16384;

    struct TLine {
        QByteArray Text;
        bool TooLong = false;   // the line overflowed and was dropped; the module answers ERROR
    };

    void Feed(const QByteArray& bytes, QList<TLine>* lines);
    void Reset();

private:
    QByteArray m_Buffer;
    bool m_Overflow = false;
};
