/*
 * Acts as an interactive client of a TSimModule over its HID device. A reader thread opens the
 * device, decodes reports into frames, prints data-channel replies closed by OK or ERROR and
 * info-channel messages closed by ETX, and counts replies and processed reports under m_Mutex,
 * notifying m_Cv. RunLine sends ordinary lines to the module as framed reports, or carries out '!'
 * controls directly on the module. After either, WaitSettled waits until the module is idle and
 * every report it queued has been decoded, so the output of one line appears before the next line
 * runs.
 */
#include "Sim.Console.h"

#include "Sim.Command.h"
#include "Sim.HIDDevice.h"
#include "Sim.LinkCodec.h"
#include "Sim.Module.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <chrono>
#include <string>

namespace {

using TClock = std::chrono::steady_clock;

// Each CR LF becomes a newline followed by three spaces, indenting continuation lines; a lone CR
// is shown as "\r". For example, "a\r\nb\rc" becomes "a", then "   b\rc" on the next line.
QString Visible(const QByteArray& bytes)
{
    QString s = QString::fromUtf8(bytes);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n   "));
    s.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return s;
}

}  // namespace

const char* TSimConsole::Help()
{
    return "Commands are sent as typed, e.g.  PROP => ID:UID?   or   INCF::::[+0,4]::{<__INDEXL()?><()?>}\n"
           "Simulator controls:\n"
           "  !login               log in with the scenario's super-administrator digest\n"
           "  !input N on|off      input N turns active or back to normal\n"
           "  !event TABLE UID CODE   an event of a configured row, e.g. !event EVCFG EVCFG00003 1602\n"
           "  !deliver EVENT CH STATE   delivery outcome on channel 1 or 2\n"
           "  !action UID STATE    state of an action row\n"
           "  !status KEY VALUE    a status value changes\n"
           "  !debug TAG TEXT      a debug line (DEBUG, MSG, GSMA, GSMB)\n"
           "  !unplug | !plug | !drop MS   the cable\n"
           "  !wait MS             let the module run (deliveries, restarts, the stream) before the next line\n"
           "  !journal             commands received so far\n"
           "  !rows TABLE          the table as the module holds it\n"
           "  !quit";
}

// The reader thread starts inside the constructor and uses m_Module and m_Print until the
// destructor joins it.
TSimConsole::TSimConsole(TSimModule& module, TPrint print) : m_Module(module), m_Print(std::move(print))
{
    m_Reader = std::thread([this] { ReaderLoop(); });
}

TSimConsole::~TSimConsole()
{
    // The order matters: set the stop flag, wake any waits, close the device so a blocked Read
    // returns, then join.
    m_Stop = true;
    m_Cv.notify_all();
    m_Module.Device()->Close();   // wakes a blocked read
    m_Reader.join();
}

// The client side: one reader like a connector's, frames found with the module's own codec (the
// frame format is the same in both directions).
void TSimConsole::ReaderLoop()
{
    THIDDevice* device = m_Module.Device();
    TSimFrameDecoder decoder;
    QByteArray data;
    QByteArray info;
    uint8_t report[THIDDevice::ReportSize];
    // While the device is closed, Open is retried every 50 ms, and the retry ends early once stop
    // is set.
    while (!m_Stop) {
        if (!device->IsOpen()) {
            if (!device->Open()) {
                std::unique_lock<std::mutex> lock(m_Mutex);
                m_Cv.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_Stop.load(); });
                continue;
            }
            // On each fresh open, the decoder and both buffers start empty, so a partial frame or
            // message from the previous link is discarded.
            decoder.Reset();
            data.clear();
            info.clear();
            m_Print(QStringLiteral("** device open"));
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Open = true;
            m_Cv.notify_all();
        }
        // Waits up to 200 ms. Zero means no report arrived, and a negative value means the link is
        // lost; the device is then closed and reopened on the next pass.
        const int n = device->Read(report, sizeof report, 200);
        if (n < 0) {
            if (m_Stop)
                break;
            m_Print(QStringLiteral("** device lost (%1: %2)").arg(device->ErrorCode()).arg(device->ErrorText()));
            device->Close();
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Open = false;
            m_Cv.notify_all();
            continue;
        }
        if (n == 0)
            continue;
        // The lock is held while decoding and updating the counters, so WaitSettled and
        // SendCommand never see them half-updated.
        std::lock_guard<std::mutex> lock(m_Mutex);
        QList<TSimFrameDecoder::TFrame> frames;
        decoder.FeedReport(report, n, &frames);
        for (const auto& f : frames)
            (f.Channel == TSimHIDDevice::DataChannel ? data : info) += f.Payload;
        // Each ETX ends one info message. Empty messages are dropped without printing, and text
        // after the last ETX waits for later reports.
        for (qsizetype end; (end = info.indexOf('\x03')) >= 0;) {
            if (end > 0)
                m_Print(QStringLiteral("[10] ") + QString::fromUtf8(info.left(end)));
            info.remove(0, end + 1);
        }
        // Handles whichever terminator comes first. For "x\r\nOK\r\n\r\nERROR\r\n" it prints "x"
        // and OK, then ERROR, counting two replies. Text before ERROR is dropped unprinted, and an
        // unfinished reply stays for later reports.
        for (;;) {
            const qsizetype ok = data.indexOf("\r\nOK\r\n");
            const qsizetype err = data.indexOf("\r\nERROR\r\n");
            if (ok < 0 && err < 0)
                break;
            // 6 and 9 are the lengths of "\r\nOK\r\n" and "\r\nERROR\r\n".
            if (ok >= 0 && (err < 0 || ok < err)) {
                m_Print(QStringLiteral("<< ") + Visible(data.left(ok)) + QStringLiteral("\n<< OK"));
                data.remove(0, ok + 6);
            } else {
                m_Print(QStringLiteral("<< ERROR"));
                data.remove(0, err + 9);
            }
            ++m_Replies;
        }
        // Counted only for non-empty reads, so WaitSettled can compare it with the device's
        // ReportsRead.
        ++m_ReportsProcessed;
        m_Cv.notify_all();
    }
}

// Needs both the reader's flag and a device that is still open. Returns false after m_TimeoutMs.
bool TSimConsole::WaitOpen()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Cv.wait_for(lock, std::chrono::milliseconds(m_TimeoutMs), [this] { return m_Open && m_Module.Device()->IsOpen(); });
}

bool TSimConsole::WaitSettled()
{
    // One deadline covers both the module's WaitIdle and the report loop below. remainingMs never
    // goes below zero.
    const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(m_TimeoutMs);
    auto remainingMs = [&] {
        return int(qMax<qint64>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count()));
    };
    if (!m_Module.WaitIdle(remainingMs()))
        return false;
    TSimHIDDevice* device = m_Module.SimDevice();
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        // Reports still queued (paced by the link) or taken by a read the reader has not decoded yet.
        if (device->QueuedReports() == 0 && device->Stats().ReportsRead == m_ReportsProcessed)
            return true;
        if (TClock::now() >= deadline)
            return false;
        // Rechecks at least every 2 ms, or sooner when the reader notifies.
        m_Cv.wait_for(lock, std::chrono::milliseconds(2));
    }
}

void TSimConsole::SendCommand(const QString& line)
{
    if (!WaitOpen()) {
        m_Print(QStringLiteral("** device not open, not sent: ") + TSimModule::Redact(line));
        return;
    }
    // The reply count is taken before sending, so only a reply counted afterwards shows that this
    // line was answered.
    qint64 repliesBefore = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        repliesBefore = m_Replies;
    }
    TSimFrameEncoder encoder;
    THIDDevice* device = m_Module.Device();
    // The line plus CR LF is framed on the data channel and cut into reports, which are written in
    // order. The first failed write ends the send.
    for (const QByteArray& r : TSimFrameEncoder::Reports(encoder.Frames(TSimHIDDevice::DataChannel, line.toUtf8() + "\r\n")))
        if (device->Write(reinterpret_cast<const uint8_t*>(r.constData()), int(r.size())) < 0) {
            m_Print(QStringLiteral("** device lost while sending: ") + TSimModule::Redact(line));
            return;
        }
    if (!WaitSettled()) {
        m_Print(QStringLiteral("** no reply within %1 ms to: %2").arg(m_TimeoutMs).arg(TSimModule::Redact(line)));
        return;
    }
    // Firmware chunks are never answered; any other line without a reply was lost (a fault).
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Replies == repliesBefore && TSimCommandParser::Parse(line).Kind != ckFirmwareChunk)
        m_Print(QStringLiteral("** no reply to: ") + TSimModule::Redact(line));
}

bool TSimConsole::RunLine(const QString& typed)
{
    // Surrounding blanks are trimmed, and a blank line does nothing but still returns true.
    const QString line = typed.trimmed();
    if (line.isEmpty())
        return true;
    if (!line.startsWith(QLatin1Char('!'))) {
        SendCommand(line);
        return true;
    }
    // Words are split on spaces with empties skipped. A control with the wrong number of words
    // falls through to the unknown-control message. Numbers that fail toInt become 0, and for
    // !input only the word "on" means active.
    const QStringList w = line.mid(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString cmd = w.value(0);
    if (cmd == QLatin1String("quit"))
        return false;
    if (cmd == QLatin1String("help"))
        m_Print(QString::fromLatin1(Help()));
    else if (cmd == QLatin1String("login"))
        SendCommand(QStringLiteral("PROP => PERM:AP2=") + m_Module.SuperAdminDigest());
    else if (cmd == QLatin1String("input") && w.size() == 3)
        m_Print(QStringLiteral("** event ") + m_Module.TriggerInput(w[1].toInt(), w[2] == QLatin1String("on")));
    else if (cmd == QLatin1String("event") && w.size() == 4)
        m_Print(QStringLiteral("** event ") + m_Module.RaiseEvent(w[1], w[2], w[3]));
    else if (cmd == QLatin1String("deliver") && w.size() == 4)
        m_Print(m_Module.SetDeliveryResult(w[1], w[2].toInt(), w[3]) ? QStringLiteral("** done") : QStringLiteral("** no such delivery"));
    else if (cmd == QLatin1String("action") && w.size() == 3)
        m_Print(m_Module.SetActionResult(w[1], w[2]) ? QStringLiteral("** done") : QStringLiteral("** no such action"));
    else if (cmd == QLatin1String("status") && w.size() >= 2)
        m_Module.SetStatus(w[1], w.mid(2).join(QLatin1Char(' ')));
    else if (cmd == QLatin1String("debug") && w.size() >= 2)
        m_Module.EmitDebug(w[1], w.mid(2).join(QLatin1Char(' ')));
    else if (cmd == QLatin1String("unplug"))
        m_Module.Unplug();
    else if (cmd == QLatin1String("plug"))
        m_Module.Plug();
    else if (cmd == QLatin1String("drop") && w.size() == 2)
        m_Module.DropLink(w[1].toInt());
    else if (cmd == QLatin1String("wait") && w.size() == 2) {
        // A negative wait is clamped to 0, and the wait ends early when the console stops.
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Cv.wait_for(lock, std::chrono::milliseconds(qMax(0, w[1].toInt())), [this] { return m_Stop.load(); });
    } else if (cmd == QLatin1String("journal"))
        m_Print(m_Module.Journal().join(QLatin1Char('\n')));
    else if (cmd == QLatin1String("rows") && w.size() == 2)
        for (const QStringList& r : m_Module.Rows(w[1]))
            m_Print(QStringLiteral("   ") + r.join(QStringLiteral(" | ")));
    else
        m_Print(QStringLiteral("** unknown control; !help lists them"));
    // What a control made the module send (stream messages) shows before the next line.
    WaitSettled();
    // Returns false only for !quit.
    return true;
}

void TSimConsole::Run(std::istream& input)
{
    // Reads until end of input or !quit, then settles once more so the output of the last line is
    // printed.
    std::string raw;
    while (std::getline(input, raw))
        if (!RunLine(QString::fromUtf8(raw.c_str())))
            break;
    WaitSettled();
}
