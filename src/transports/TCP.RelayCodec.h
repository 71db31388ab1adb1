#pragma once
// Relay messages on the wire: 0x1A, the text, its CRC-8 as two upper-case hex digits, 0x1B,
// all as UTF-8. Used by the relay client and by the simulator's relay service.
//
// TCP is a stream: a message may arrive cut across any number of reads, and one read may hold
// several messages. The decoder keeps what it has of an unfinished message for the next read
// (taking each read by itself would lose the tail), and bounds it: a peer that sends bytes
// without ever ending a message cannot grow memory beyond MaxMessageBytes.

#include <QByteArray>
#include <QList>
#include <QString>

class TRelayCodec {
public:
    static constexpr char Start = 0x1A;
    static constexpr char End = 0x1B;

    // The framed bytes of a message text.
    static QByteArray Frame(const QString& text);
    // The two check characters of a text.
    static QByteArray CheckText(const QByteArray& utf8);
};

class TRelayStreamDecoder {
public:
    static constexpr qsizetype MaxMessageBytes = 256 * 1024;

    struct TMessage {
        QByteArray Text;       // without start, check characters and end
        bool CheckOk = false;  // the check characters match the text
    };

    // Takes the bytes of one read and appends every message they complete. Bytes outside a
    // message are dropped; a start byte inside an unfinished message begins a new one (the
    // earlier lost its end).
    void Feed(const QByteArray& bytes, QList<TMessage>* messages);
    void Reset();
    // Bytes of an unfinished message held for the next read.
    qsizetype Pending() const { return m_Buffer.size(); }
    // Unfinished messages dropped for growing beyond the bound.
    int Overflows() const { return m_Overflows; }

private:
    QByteArray m_Buffer;   // from a start byte on, or empty
    bool m_Skipping = false;   // inside an overlong message: drop until its end
    int m_Overflows = 0;
};
