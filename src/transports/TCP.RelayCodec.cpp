/*
 * Frames relay text and splits a TCP byte stream back into messages. Frame puts the UTF-8 text and
 * its CheckText between the start and end bytes. Feed keeps a partial message in m_Buffer across
 * reads, and at an end byte it takes the last two body bytes as check characters and compares them
 * with CheckText of the rest.
 */
#include "TCP.RelayCodec.h"

#include "Common.CRC.h"

QByteArray TRelayCodec::CheckText(const QByteArray& utf8)
{
    // Only the first 65535 bytes are checked. A CRC of 10 prints as "a", which is then padded and
    // upper-cased to "0A".
    const uint8_t crc = TCrcCalculator::GetCRC8(reinterpret_cast<const uint8_t*>(utf8.constData()),
                                                static_cast<uint16_t>(std::min<qsizetype>(utf8.size(), 65535)), 0);
    return QByteArray::number(crc, 16).rightJustified(2, '0').toUpper();
}

QByteArray TRelayCodec::Frame(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 4);
    out.append(Start);
    out.append(utf8);
    out.append(CheckText(utf8));
    out.append(End);
    return out;
}

void TRelayStreamDecoder::Reset()
{
    m_Buffer.clear();
    m_Skipping = false;
}

void TRelayStreamDecoder::Feed(const QByteArray& bytes, QList<TMessage>* messages)
{
    qsizetype at = 0;
    const qsizetype n = bytes.size();
    while (at < n) {
        if (m_Skipping) {
            const qsizetype s = bytes.indexOf(TRelayCodec::Start, at);
            const qsizetype e = bytes.indexOf(TRelayCodec::End, at);
            if (s < 0 && e < 0)
                return;
            m_Skipping = false;
            at = (e >= 0 && (s < 0 || e < s)) ? e + 1 : s;
            continue;
        }
        if (m_Buffer.isEmpty()) {
            const qsizetype s = bytes.indexOf(TRelayCodec::Start, at);
            if (s < 0)
                return;
            m_Buffer.append(TRelayCodec::Start);
            at = s + 1;
            continue;
        }
        // Inside a message: up to its end, or to a new start that means this one lost its end.
        qsizetype stop = at;
        while (stop < n && bytes[stop] != TRelayCodec::End && bytes[stop] != TRelayCodec::Start)
            ++stop;
        // The bound counts the bytes already held plus this read's bytes up to the delimiter; past
        // 262144 the message is dropped, and skipping carries over to the next read only when no
        // delimiter was found in this one.
        if (m_Buffer.size() + (stop - at) > MaxMessageBytes) {
            ++m_Overflows;
            m_Buffer.clear();
            m_Skipping = stop >= n;
            at = stop;
            continue;
        }
        m_Buffer.append(bytes.constData() + at, stop - at);
        if (stop >= n)
            return;
        if (bytes[stop] == TRelayCodec::Start) {
            m_Buffer = QByteArray(1, TRelayCodec::Start);
            at = stop + 1;
            continue;
        }
        const QByteArray body = m_Buffer.mid(1);
        m_Buffer.clear();
        at = stop + 1;
        TMessage m;
        // A body shorter than two bytes still yields a message, with empty text and CheckOk false.
        if (body.size() >= 2) {
            m.Text = body.left(body.size() - 2);
            m.CheckOk = TRelayCodec::CheckText(m.Text) == body.right(2).toUpper();
        }
        messages->append(m);
    }
}
