/*
 * Handles Kestrel packets on top of the shared TCP service. The service's three callbacks create a
 * fresh TSession for each connection, pass received bytes to OnRead, and drop the session when the
 * connection ends. OnRead splits the bytes into packets, and Handle answers each in turn through
 * Send, which tags every packet with the next counter. Per-connection state lives in m_Session on
 * the socket thread; options, counters, the bad-tag count, the link flag and the session id are
 * shared under m_Lock. A granted link with presence attaches the module, and its replies flow back
 * through SendModuleData.
 */
#include "Sim.Kestrel.h"

#include "Common.Base64.h"
#include "Kestrel.Codec.h"
#include "Sim.LinkCodec.h"
#include "Sim.Module.h"

#include <QRandomGenerator>

// Created anew for each connection. Decoder and Lines keep partial packets and lines across reads,
// Counter holds the last counter sent, and DataPackets counts REM packets received while linked,
// for the DropAfter and LoseModuleAfter faults.
struct TSimKestrelServer::TSession {
    TKestrelStreamDecoder Decoder;
    TSimLineAssembler Lines;
    QByteArray SessionId;          // empty until the handshake
    bool Linked = false;           // the module is present for this client
    uint16_t Counter = 0;
    int DataPackets = 0;
};

namespace {
QByteArray RandomSession()
{
    // Formats a 32-bit random value as eight upper-case hex digits; for example, 0x1a2b becomes
    // "00001A2B".
    return QByteArray::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, '0').right(8).toUpper();
}
}

TSimKestrelServer::TSimKestrelServer(TSimModule& module, const TSimKestrelOptions& options)
    : m_Module(module), m_Codec(std::make_unique<TKestrelCodec>()), m_Options(options),
      m_Service(QStringLiteral("SimKestrel"), module, 7,
                {[this] { m_Session = std::make_unique<TSession>(); },
                 [this](const QByteArray& bytes) { OnRead(bytes); },
                 [this] { OnEnded(); }})
{
}

TSimKestrelServer::~TSimKestrelServer() = default;

bool TSimKestrelServer::Listen(uint16_t port, QString* error)
{
    return m_Service.Listen(port, error);
}

uint16_t TSimKestrelServer::Port() const
{
    return m_Service.Port();
}

void TSimKestrelServer::SetOptions(const TSimKestrelOptions& options)
{
    std::lock_guard lock(m_Lock);
    m_Options = options;
}

QStringList TSimKestrelServer::Received() const
{
    return m_Service.Received();
}

void TSimKestrelServer::ClearReceived()
{
    m_Service.ClearReceived();
    std::lock_guard lock(m_Lock);
    m_Counters.clear();
}

int TSimKestrelServer::Connections() const
{
    return m_Service.Connections();
}

QList<uint16_t> TSimKestrelServer::Counters() const
{
    std::lock_guard lock(m_Lock);
    return m_Counters;
}

int TSimKestrelServer::BadTags() const
{
    std::lock_guard lock(m_Lock);
    return m_BadTags;
}

bool TSimKestrelServer::ModuleLinked() const
{
    std::lock_guard lock(m_Lock);
    return m_ModuleLinked;
}

QByteArray TSimKestrelServer::Session() const
{
    std::lock_guard lock(m_Lock);
    return m_SessionId;
}

void TSimKestrelServer::DropConnection()
{
    m_Service.DropConnection();
}

void TSimKestrelServer::LoseModule()
{
    // Runs on the socket thread, where m_Session may be touched. Nothing happens unless the
    // current client is linked.
    m_Service.Call([this] {
        if (m_Session && m_Session->Linked) {
            DetachModule();
            Send("REMLINKLOST=1#");
        }
    });
}

void TSimKestrelServer::DetachModule()
{
    if (m_Session)
        m_Session->Linked = false;
    {
        std::lock_guard lock(m_Lock);
        m_ModuleLinked = false;
    }
    m_Service.DetachModule();
}

void TSimKestrelServer::OnEnded()
{
    m_Session.reset();
    std::lock_guard lock(m_Lock);
    m_ModuleLinked = false;
    // Clearing the shared flag and id makes ModuleLinked and Session report no client.
    m_SessionId.clear();
}

void TSimKestrelServer::OnRead(const QByteArray& bytes)
{
    if (!m_Session)
        return;
    QList<QByteArray> packets;
    // A decoder failure ends the session instead of drawing an answer.
    if (!m_Session->Decoder.Feed(bytes, &packets)) {
        m_Service.EndSession();
        return;
    }
    for (const QByteArray& p : packets) {
        // Checked again before each packet, in case handling an earlier one reset the session.
        if (!m_Session)
            return;
        Handle(p);
    }
}

void TSimKestrelServer::Send(const QByteArray& fields)
{
    if (!m_Session)
        return;
    TSimKestrelOptions options;
    {
        std::lock_guard lock(m_Lock);
        options = m_Options;
        // The options are copied before the decrement, so this packet is corrupted whenever the
        // count was positive, and each send uses up one.
        if (m_Options.CorruptTags > 0)
            --m_Options.CorruptTags;
    }
    m_Session->Counter = TKestrelCodec::NextCounter(m_Session->Counter);
    // Before the handshake, the codec's NoSession value is sent as the session.
    const QByteArray session = m_Session->SessionId.isEmpty() ? QByteArray(TKestrelCodec::NoSession) : m_Session->SessionId;
    QByteArray packet = m_Codec->Packet(fields, m_Session->Counter, session);
    if (options.CorruptTags > 0) {
        const qsizetype digit = packet.size() - 3;   // the tag's last digit
        // Swaps that digit between '0' and '1'; any digit other than '0' becomes '0'.
        packet[digit] = packet[digit] == '0' ? '1' : '0';
    }
    m_Service.Write(packet, options.CutPieces);
}

void TSimKestrelServer::SendModuleData(const QByteArray& data)
{
    if (!m_Session || !m_Session->Linked)
        return;
    // Module text may take several REM packets, and each goes out with its own counter.
    for (const QByteArray& fields : TKestrelCodec::RemFields(data))
        Send(fields);
}

void TSimKestrelServer::Handle(const QByteArray& packet)
{
    TSession& s = *m_Session;
    // Packets that are not ASCII are never checked and count as bad tags.
    const TKestrelCodec::TCheck check = TKestrelCodec::IsAscii(packet) ? m_Codec->CheckCrcTag(packet) : TKestrelCodec::TCheck();
    // Keeps everything up to and including the '#' before "#CRC="; for example, "A=1#CRC=..."
    // gives "A=1#". Without a tag, only the first byte remains.
    const QByteArray fields = packet.left(std::max<qsizetype>(packet.indexOf("#CRC="), 0) + 1);
    if (check.Ok) {
        QByteArray base64;
        QString shown = QString::fromLatin1(fields);
        // REM values that decode are journaled as text with passwords hidden. A decoding failure
        // keeps the raw fields.
        if (TKestrelCodec::RemValue(fields, &base64)) {
            try {
                shown = QStringLiteral("REM:") + TSimModule::Redact(QString::fromUtf8(TBase64Encoder::DecodeBytes(base64)));
            } catch (const std::exception&) {
            }
        }
        m_Service.Note(shown);
    }
    TSimKestrelOptions options;
    {
        std::lock_guard lock(m_Lock);
        options = m_Options;
        // Counters and bad tags are recorded even when Silent suppresses every answer.
        if (check.Ok)
            m_Counters << check.Counter;
        else
            ++m_BadTags;
    }
    if (options.Silent)
        return;
    if (!check.Ok) {
        Send("STATUS=CRC ERROR#");
        return;
    }
    // The handshake is recognized anywhere in the packet and comes before any session check. Each
    // handshake gets a new random session id.
    if (packet.contains("HID=") && packet.contains("REMCON=1")) {
        if (options.Unauthorized) {
            Send("STATUS=UNAUTHORIZED#");
            return;
        }
        s.SessionId = RandomSession();
        {
            std::lock_guard lock(m_Lock);
            m_SessionId = s.SessionId;
        }
        Send("STATUS=OK#");
        return;
    }
    // Every other request must carry the session given at the handshake.
    if (s.SessionId.isEmpty() || check.Session != s.SessionId) {
        Send("STATUS=INVALID SESSION#");
        return;
    }
    if (packet.startsWith("REMLINK=")) {
        const QString identifier = QString::fromLatin1(TKestrelCodec::FieldValue(packet, "REMLINK"));
        if (!options.LinkRefusal.isEmpty()) {
            Send("STATUS=" + options.LinkRefusal.toLatin1() + '#');
        } else if (!options.ModuleIdentifier.isEmpty() && identifier.compare(options.ModuleIdentifier, Qt::CaseInsensitive) != 0) {
            Send("STATUS=DEVICE OFFLINE#");
        } else {
            Send("STATUS=OK#");
            // With NoPresence the client hears OK, but the module is never attached or reported
            // present.
            if (options.NoPresence)
                return;
            s.Linked = true;
            // Starts each link with an empty line buffer so leftover bytes never join the next
            // line.
            s.Lines.Reset();
            {
                std::lock_guard lock(m_Lock);
                m_ModuleLinked = true;
            }
            // Module replies go out as REM packets. If the module goes away while the client is
            // linked, the second callback reports the link as lost.
            m_Service.AttachModule([this](const QByteArray& reply) { SendModuleData(reply); },
                                   [this] {
                                       if (m_Session && m_Session->Linked) {
                                           DetachModule();
                                           Send("REMLINKLOST=1#");
                                       }
                                   });
            Send("REMDEVICEPRESENT=1#");
        }
        return;
    }
    if (packet.startsWith("LFQ=")) {
        if (!options.IgnoreTests)
            Send("STATUS=OK#");
        return;
    }
    QByteArray base64;
    if (TKestrelCodec::RemValue(fields, &base64)) {
        // Data that arrives while not linked is dropped without an answer.
        if (!s.Linked)
            return;
        ++s.DataPackets;
        // With DropAfter 3, the fourth data packet ends the connection without reaching the
        // module.
        if (options.DropAfter > 0 && s.DataPackets > options.DropAfter) {
            m_Service.EndSession();
            return;
        }
        if (options.LoseModuleAfter > 0 && s.DataPackets > options.LoseModuleAfter) {
            DetachModule();
            Send("REMLINKLOST=1#");
            return;
        }
        QByteArray data;
        try {
            data = TBase64Encoder::DecodeBytes(base64);
        } catch (const std::exception&) {
            Send("STATUS=INVALID MESSAGE#");
            return;
        }
        QList<TSimLineAssembler::TLine> lines;
        // Data may split lines anywhere; only complete lines reach the module, each with its
        // too-long flag.
        s.Lines.Feed(data, &lines);
        for (const auto& l : lines)
            m_Module.ReceiveNetworkLine(l.Text, l.TooLong);
        return;
    }
    Send("STATUS=INVALID MESSAGE#");
}
