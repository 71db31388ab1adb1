/*
 * Serves the QIV link for one client session at a time. Bytes read by the TCP service reach
 * OnRead, which feeds them one at a time to the frame window under the initial or the session key,
 * and each record that opens goes to Handle. An authentication record under the initial key sets
 * the session key and is answered with a challenge or a blocked record. A correct challenge answer
 * attaches the module, whose replies come back through SendToClient. Options and counters are
 * shared with other threads under m_Lock, while the session is touched only from the socket
 * thread.
 */
#include "Sim.Qiv.h"

#include "Sim.LinkCodec.h"
#include "Sim.Module.h"

#include <QRandomGenerator>

// Per-connection state, created by the service's connect callback and dropped in OnEnded. HasKey
// switches record decoding to the session key, and Blocked silences everything except a later
// authentication record.
struct TSimQivServer::TSession {
    TQivFrameWindow Window;
    TQivMessageAssembler Messages{TQivMessageAssembler::FromClient};
    TSimLineAssembler Lines;
    TQivPackageCounter Counter;
    bool HasKey = false;
    TQivKey Key{};
    uint32_t Client = 0;
    uint32_t Module = 0;
    TQivRecord Challenge{};
    bool ChallengeSent = false;
    bool Authenticated = false;
    bool Blocked = false;
    int DataMessages = 0;
};

namespace {

// Pads to six upper-case hex digits, e.g. 0xBAFFE gives "0BAFFE"; a wider value keeps all its
// digits.
QString Hex6(uint32_t id)
{
    return QStringLiteral("%1").arg(id, 6, 16, QLatin1Char('0')).toUpper();
}

} // namespace

// Pieces stay shorter than a frame, so that every frame the client reads is cut somewhere.
TSimQivServer::TSimQivServer(TSimModule& module, const TSimQivOptions& options)
    : m_Module(module), m_Options(options),
      m_Service(QStringLiteral("SimQiv"), module, TQivCodec::FrameSize - 1,
                {[this] { m_Session = std::make_unique<TSession>(); },
                 [this](const QByteArray& bytes) { OnRead(bytes); },
                 [this] { OnEnded(); }})
{
}

TSimQivServer::~TSimQivServer() = default;

bool TSimQivServer::Listen(uint16_t port, QString* error)
{
    return m_Service.Listen(port, error);
}

uint16_t TSimQivServer::Port() const
{
    return m_Service.Port();
}

void TSimQivServer::SetOptions(const TSimQivOptions& options)
{
    std::lock_guard lock(m_Lock);
    m_Options = options;
}

QStringList TSimQivServer::Received() const
{
    return m_Service.Received();
}

void TSimQivServer::ClearReceived()
{
    m_Service.ClearReceived();
}

int TSimQivServer::Connections() const
{
    return m_Service.Connections();
}

int TSimQivServer::TestReports() const
{
    std::lock_guard lock(m_Lock);
    return m_TestReports;
}

bool TSimQivServer::ModuleAttached() const
{
    std::lock_guard lock(m_Lock);
    return m_Attached;
}

void TSimQivServer::DropConnection()
{
    m_Service.DropConnection();
}

void TSimQivServer::OnEnded()
{
    m_Session.reset();
    std::lock_guard lock(m_Lock);
    m_Attached = false;
}

// The decoding secrets are read once per read. The session is checked again before each byte,
// since a handled record can end it.
void TSimQivServer::OnRead(const QByteArray& bytes)
{
    if (!m_Session)
        return;
    const TQivSecrets secrets = TQivSecrets::FromDeployment();
    for (char b : bytes) {
        if (!m_Session)
            return;
        TSession& s = *m_Session;
        TQivRecord record{};
        int keyIndex = -1;
        // Before the authentication only the initial key opens a record; after it the session
        // key does (a client may authenticate again under the initial key).
        const bool found = s.HasKey ? s.Window.Feed(uint8_t(b), s.Key, &record, &secrets.InitialKey, &keyIndex)
                                    : s.Window.Feed(uint8_t(b), secrets.InitialKey, &record, nullptr, &keyIndex);
        // A record counts as under the initial key when no session key exists yet, or when the
        // window reports key index 1, the second key it was given.
        if (found)
            Handle(record, !s.HasKey || keyIndex == 1);
    }
}

// Options are copied once, so a concurrent SetOptions cannot change them halfway through one
// record.
void TSimQivServer::Handle(const TQivRecord& r, bool underInitialKey)
{
    TSimQivOptions options;
    {
        std::lock_guard lock(m_Lock);
        options = m_Options;
    }
    TSession& s = *m_Session;
    const uint8_t kind = r[1];
    if (kind == qkAuthentication && underInitialKey) {
        const uint32_t client = TQivCodec::Sender(r);
        const uint32_t module = TQivCodec::Addressee(r);
        const bool valid = TQivCodec::AuthenticationValid(r, TQivSecrets::FromDeployment());
        // The attempt is journalled before the Silent check, so even a silent server shows what it
        // got.
        m_Service.Note(QStringLiteral("AUTH %1>%2 %3").arg(Hex6(client), Hex6(module), valid ? QStringLiteral("ok") : QStringLiteral("bad")));
        if (options.Silent)
            return;
        // The session key, derived from the client identifier, is set before any refusal, so a
        // blocked record goes out framed under that key.
        s.Client = client;
        s.Module = module;
        s.Key = TQivCodec::SessionKey(TQivSecrets::FromDeployment().InitialKey, client);
        s.HasKey = true;
        if (!valid)
            return Block(QStringLiteral("authentication content"));
        if (options.Refuse)
            return Block(QStringLiteral("refused"));
        // A ModuleIdentifier of 0 accepts whatever identifier the client names.
        if (options.ModuleIdentifier != 0 && module != options.ModuleIdentifier)
            return Block(QStringLiteral("unknown module ") + Hex6(module));
        s.Challenge = TQivCodec::Record(qkChallenge, s.Counter.Next(), 0, client);
        // Challenge bytes 9 to 14 are random in 1 to 255; bounded excludes 256, and the lower
        // bound excludes zero.
        for (int i = 9; i <= 14; ++i)
            s.Challenge[size_t(i)] = uint8_t(QRandomGenerator::global()->bounded(1, 256));
        s.ChallengeSent = true;
        SendRecordBytes(TQivCodec::Frame(s.Challenge, s.Key));
        return;
    }
    if (!s.HasKey || s.Blocked || options.Silent)
        return;
    switch (kind) {
    case qkChallengeAnswer: {
        bool good = s.ChallengeSent;
        // The answer must carry the six challenge bytes reversed: answer byte 9 must equal
        // challenge byte 14, and so on down to answer byte 14 equal to challenge byte 9. Without a
        // challenge sent, the answer always fails.
        for (int i = 0; i < 6 && good; ++i)
            good = r[size_t(9 + i)] == s.Challenge[size_t(14 - i)];
        m_Service.Note(QStringLiteral("ANSWER ") + (good ? QStringLiteral("ok") : QStringLiteral("bad")));
        if (!good)
            return Block(QStringLiteral("challenge answer"));
        s.Authenticated = true;
        {
            std::lock_guard lock(m_Lock);
            m_Attached = true;
        }
        // The module's replies go back through SendToClient, and the module's own drop fault ends
        // the session.
        m_Service.AttachModule([this](const QByteArray& reply) { SendToClient(reply); }, [this] { m_Service.EndSession(); });
        return;
    }
    // Test reports need only a session key, not a completed challenge, and each one is counted
    // even when no acknowledgement follows.
    case qkTestReport:
        m_Service.Note(QStringLiteral("TEST"));
        {
            std::lock_guard lock(m_Lock);
            ++m_TestReports;
        }
        if (!options.NoTestAck)
            SendRecordBytes(TQivCodec::Frame(TQivCodec::Record(qkAcknowledgement, s.Counter.Next(), 0, s.Client), s.Key));
        return;
    default:
        break;
    }
    if (!TQivMessageAssembler::IsMessageKind(kind) || !s.Authenticated)
        return;
    QByteArray message;
    // Feed returns false until the records of one message are complete.
    if (!s.Messages.Feed(r, &message))
        return;
    m_Service.Note(QStringLiteral("MSG ") + TSimModule::Redact(QString::fromUtf8(message).trimmed()));
    // With DropAfter 2, the third complete message ends the session and never reaches the module.
    if (options.DropAfter > 0 && ++s.DataMessages > options.DropAfter) {
        m_Service.EndSession();
        return;
    }
    QList<TSimLineAssembler::TLine> lines;
    // The line assembler keeps a partial line across messages, and over-long lines keep their flag
    // on the way to the module.
    s.Lines.Feed(message, &lines);
    for (const auto& l : lines)
        m_Module.ReceiveNetworkLine(l.Text, l.TooLong);
}

void TSimQivServer::Block(const QString& reason)
{
    TSession& s = *m_Session;
    m_Service.Note(QStringLiteral("BLOCKED ") + reason);
    TQivRecord blocked = TQivCodec::Record(qkBlocked, s.Counter.Next(), 0, s.Client);
    // Byte 9 of the blocked record carries the BlockedLogged code.
    blocked[9] = TQivCodec::BlockedLogged;
    SendRecordBytes(TQivCodec::Frame(blocked, s.Key));
    s.Blocked = true;
}

// Replies are dropped unless the session has passed the challenge.
void TSimQivServer::SendToClient(const QByteArray& reply)
{
    if (!m_Session || !m_Session->Authenticated)
        return;
    TSession& s = *m_Session;
    bool corrupt = false;
    {
        std::lock_guard lock(m_Lock);
        corrupt = m_Options.Corrupt;
    }
    QByteArray bytes;
    for (const QByteArray& piece : TQivCodec::Pieces(reply)) {
        if (corrupt) {
            // Stray bytes, then a frame whose record is spoilt (it no longer decrypts to "[...]").
            QByteArray spoilt = TQivCodec::Frame(TQivCodec::Record(qkShort, 0, s.Module, s.Client), s.Key);
            // Flipping byte 5 keeps the frame's shape but spoils its record, and the four stray
            // bytes before it come first.
            spoilt[5] = char(spoilt[5] ^ 0x5A);
            bytes += QByteArray("}{x}") + spoilt;
        }
        // Each piece becomes one or more records numbered by the session counter, addressed from
        // the module to the client.
        for (const TQivRecord& r : TQivCodec::ServerMessage(piece, s.Counter, s.Module, s.Client))
            bytes += TQivCodec::Frame(r, s.Key);
    }
    SendRecordBytes(bytes);
}

void TSimQivServer::SendRecordBytes(const QByteArray& bytes)
{
    if (!m_Session)
        return;
    bool pieces = false;
    {
        std::lock_guard lock(m_Lock);
        pieces = m_Options.CutPieces;
    }
    m_Service.Write(bytes, pieces);
}
