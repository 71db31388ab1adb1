/*
 * Encodes module data into 24-byte frames packed into 65-byte reports, and decodes client reports
 * back into frames and then into LF-terminated lines. The encoder keeps its frame counter across
 * calls. The decoder keeps a sliding window and a bad-CRC count, and the assembler keeps a partial
 * line, so state runs across report and call boundaries.
 */
#include "Sim.LinkCodec.h"

#include "Common.CRC.h"

#include <cstring>

QByteArray TSimFrameEncoder::Frame(uint8_t counter, uint16_t channel, const QByteArray& payload)
{
    QByteArray f(FrameSize, '\0');
    auto* b = reinterpret_cast<uint8_t*>(f.data());
    b[0] = 0x55;
    b[1] = 0xAA;
    b[2] = counter;
    // Longer payloads are cut to 16 bytes. Unused payload bytes stay zero and are covered by the
    // CRC.
    b[3] = uint8_t(qMin<qsizetype>(payload.size(), PayloadSize));
    b[4] = uint8_t(channel & 0xFF);
    b[5] = uint8_t(channel >> 8);
    std::memcpy(b + 6, payload.constData(), b[3]);
    const uint16_t crc = TCrcCalculator::GetCRC16(b, 22, 0);
    b[22] = uint8_t(crc & 0xFF);
    b[23] = uint8_t(crc >> 8);
    return f;
}

QByteArray TSimFrameEncoder::Frames(uint16_t channel, const QByteArray& data)
{
    QByteArray stream;
    // Empty data gives an empty stream.
    for (qsizetype pos = 0; pos < data.size(); pos += PayloadSize) {
        stream += Frame(m_Counter, channel, data.mid(pos, PayloadSize));
        // Wraps from 254 back to 1, so 0 and 255 never appear.
        m_Counter = m_Counter >= 254 ? 1 : uint8_t(m_Counter + 1);
    }
    return stream;
}

QList<QByteArray> TSimFrameEncoder::Reports(const QByteArray& stream)
{
    QList<QByteArray> reports;
    for (qsizetype pos = 0; pos < stream.size(); pos += StreamPerReport) {
        const QByteArray part = stream.mid(pos, StreamPerReport);
        QByteArray r(65, '\0');
        // Byte 0 stays the zero report id and byte 2 holds the stream byte count; for example, a
        // 100-byte stream gives counts 60 and 40.
        r[1] = 1;
        r[2] = char(part.size());
        std::memcpy(r.data() + 5, part.constData(), size_t(part.size()));
        reports.append(r);
    }
    return reports;
}

bool TSimFrameDecoder::FeedReport(const uint8_t* report, int size, QList<TFrame>* frames)
{
    // Rejects the wrong header, a count of 0, or a count over 60.
    if (size < 65 || report[0] != 0 || report[1] != 1 || report[2] < 1 || report[2] > TSimFrameEncoder::StreamPerReport)
        return false;
    for (int i = 0; i < report[2]; ++i)
        FeedByte(report[5 + i], frames);
    return true;
}

void TSimFrameDecoder::FeedByte(uint8_t byte, QList<TFrame>* frames)
{
    std::memmove(m_Window, m_Window + 1, 23);
    m_Window[23] = byte;
    if (m_Filled < 24)
        ++m_Filled;
    // A candidate needs a full window, the 55 AA sync and a length of at most 16. Failing any of
    // these is not counted as a bad CRC.
    if (m_Filled < 24 || m_Window[0] != 0x55 || m_Window[1] != 0xAA || m_Window[3] > 16)
        return;
    const uint16_t crc = TCrcCalculator::GetCRC16(m_Window, 22, 0);
    const uint16_t got = uint16_t(m_Window[22] | (m_Window[23] << 8));
    if (crc != got) {
        ++m_BadCrc;
        return;
    }
    TFrame f;
    f.Channel = uint16_t(m_Window[4] | (m_Window[5] << 8));
    f.Payload = QByteArray(reinterpret_cast<const char*>(m_Window + 6), m_Window[3]);
    frames->append(f);
}

void TSimFrameDecoder::Reset()
{
    std::memset(m_Window, 0, sizeof m_Window);
    m_Filled = 0;
}

void TSimLineAssembler::Feed(const QByteArray& bytes, QList<TLine>* lines)
{
    for (char c : bytes) {
        if (c == '\n') {
            TLine line;
            line.TooLong = m_Overflow;
            if (!m_Overflow) {
                line.Text = m_Buffer;
                if (line.Text.endsWith('\r'))
                    line.Text.chop(1);
            }
            m_Buffer.clear();
            m_Overflow = false;
            lines->append(line);
            continue;
        }
        if (m_Overflow)
            continue;
        // Once a line holds MaxLine bytes, one more non-LF byte drops it. Later bytes are skipped,
        // and the LF yields an empty line flagged TooLong. Exactly MaxLine bytes followed by LF
        // still pass.
        if (m_Buffer.size() >= MaxLine) {
            m_Buffer.clear();
            m_Overflow = true;
            continue;
        }
        m_Buffer.append(c);
    }
}

void TSimLineAssembler::Reset()
{
    m_Buffer.clear();
    m_Overflow = false;
}
