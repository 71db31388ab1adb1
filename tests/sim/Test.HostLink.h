#pragma once
// The client end of the USB link for tests, written from the link format alone: text is cut
// into 24-byte frames (55 AA, counter, length, channel, payload, CRC-16 of 22 bytes LSB first)
// packed end to end into 65-byte reports; a reader thread blocks in the device's Read like a
// connector does, finds frames with a sliding window, and cuts the data channel into replies
// at CR LF "OK" CR LF / CR LF "ERROR" CR LF and the information channel at 0x03.

#include "HID.Device.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

struct THostReply {
    bool Received = false;   // false: nothing complete arrived in time
    bool Ok = false;         // OK marker (true) or ERROR marker (false)
    QString Text;            // the bytes before the marker, as sent (CR LF kept)

    // The reply as the data slot hands it on: LF removed.
    QString Clean() const { return QString(Text).remove(QLatin1Char('\n')); }
    // Rows of a select reply: LF removed, doubled CR collapsed, split at CR, last piece dropped.
    QStringList Rows() const;
};

class THostLink {
public:
    explicit THostLink(THIDDevice* device);
    ~THostLink();

    bool Open();
    void Close();

    // Frames and reports of a text for a channel; the counter runs 1..254 across calls.
    QList<QByteArray> Encode(uint16_t channel, const QByteArray& data);
    static QByteArray Frame(uint8_t counter, uint16_t channel, const QByteArray& payload);

    // Writes reports; false when the device refused one.
    bool WriteReports(const QList<QByteArray>& reports);
    bool Send(const QByteArray& data, uint16_t channel = 6);

    // Discards unread data-channel input, sends line + CR LF and waits for the reply.
    THostReply Exchange(const QString& line, int timeoutMs = 3000);
    // The next complete data-channel message, without sending anything.
    THostReply NextReply(int timeoutMs);
    void ClearReplies();
    // Waits until the data channel has received bytes that form no complete message yet, or any.
    QByteArray PendingData() const;

    // Information messages received so far (tag:information, without the 0x03).
    QStringList Infos() const;
    void ClearInfos();
    // Waits for an information message containing the text; returns it or an empty text.
    QString WaitInfo(const QString& contains, int timeoutMs);

    // Reader outcome: frames that failed the CRC, and the last read error (0 when none).
    int BadCrcFrames() const { return m_BadCrc; }
    int ReadError() const { return m_ReadError; }
    // Waits until a read failed (the device went away); false when the time ran out.
    bool WaitReadError(int timeoutMs);
    qint64 ReportsRead() const { return m_ReportsRead; }
    // Every good frame received (24 bytes each), in order.
    QList<QByteArray> Frames() const;
    void ClearFrames();
    qint64 StreamBytesRead() const { return m_StreamBytes; }

private:
    void ReaderLoop();
    void FeedByte(uint8_t b);
    void Split();

    THIDDevice* m_Device;
    uint8_t m_Counter = 1;
    std::mutex m_WriteMutex;

    mutable std::mutex m_Mutex;
    std::condition_variable m_Cv;
    QByteArray m_Data;
    std::deque<THostReply> m_Replies;
    QByteArray m_Info;
    QStringList m_Infos;
    QList<QByteArray> m_Frames;
    uint8_t m_Window[24] = {};
    int m_Filled = 0;
    bool m_Reading = false;

    std::atomic<int> m_BadCrc{0};
    std::atomic<int> m_ReadError{0};
    std::atomic<qint64> m_ReportsRead{0};
    std::atomic<qint64> m_StreamBytes{0};
    std::atomic<bool> m_Stop{false};
    std::thread m_Reader;
};
