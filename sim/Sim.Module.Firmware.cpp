// Firmware upload, restart, factory reset and the loss of the link.
#include "Sim.Module.h"
#include "Sim.Module.Text.h"

#include "Common.Base64.h"
#include "Common.MD5.h"

#include <QRegularExpression>

#include <stdexcept>

using namespace SimModuleText;

// Appends one decoded chunk to the current block and never answers. A chunk must carry the
// expected number NextChunk, at most 8, and decode to 1..256 bytes. An accepted block therefore
// holds at most 2048 bytes, the limit that FW:BMD5 checks. Outside an upload, chunks are ignored.
TSimModule::TReply TSimModule::FirmwareChunk(const TSimCommand& cmd)
{
    // Chunk lines are never answered; a wrong one spoils its block, which the block check then
    // refuses.
    TReply silent{true, true, QString()};
    if (!m_Upload.Active)
        return silent;
    QByteArray data;
    try {
        data = TBase64Encoder::DecodeBytes(cmd.Value.toLatin1());
    } catch (const std::exception&) {
        m_Upload.BlockBad = true;
        return silent;
    }
    if (cmd.Chunk != m_Upload.NextChunk || cmd.Chunk > 8 || data.isEmpty() || data.size() > 256)
        m_Upload.BlockBad = true;
    // Data and the counter advance even for a bad chunk. The block stays marked until FW:BMD5
    // refuses it and ends the upload.
    m_Upload.Block += data;
    ++m_Upload.NextChunk;
    return silent;
}

// Reads at most 32 bytes after the four-byte prefix and stops at the first byte outside printable
// ASCII 0x20..0x7E. An empty result falls through to the other rules.
QString TSimModule::VersionOfImage(const QByteArray& image) const
{
    // An image may start with "NVFW" and its version text; otherwise the scenario says what it
    // carries, or the build number goes up by one.
    if (image.startsWith("NVFW")) {
        QByteArray v;
        for (int i = 4; i < image.size() && i < 4 + 32; ++i) {
            const char c = image[i];
            if (uchar(c) < 0x20 || uchar(c) > 0x7E)
                break;
            v += c;
        }
        if (!v.isEmpty())
            return QString::fromLatin1(v);
    }
    if (!m_Scenario.NextFirmware.isEmpty())
        return m_Scenario.NextFirmware;
    static const QRegularExpression tail(QStringLiteral("(\\d+)$"));
    const QRegularExpressionMatch m = tail.match(m_Firmware);
    if (!m.hasMatch())
        return m_Firmware + QStringLiteral(".1");
    // The trailing digits are parsed and incremented: "2.0.17" gives "2.0.18", and "1.009" gives
    // "1.10" since leading zeros are lost. A version without trailing digits, such as "beta", gets
    // ".1".
    return m_Firmware.left(m.capturedStart(1)) + QString::number(m.captured(1).toLongLong() + 1);
}

// An upload runs FW:START, then for each block its chunks followed by FW:BMD5, then FW:FIN. Any
// other key reaching here is refused as unknown.
TSimModule::TReply TSimModule::FirmwareCommand(const QString& key, const QString& value)
{
    const TReply ok{true, false, QString()};
    if (key == QLatin1String("FW:START")) {
        if (value != QLatin1String("1"))
            return TReply{false, false, QStringLiteral("FW:START takes 1")};
        // Starting again throws away any upload in progress with all its blocks.
        m_Upload = TFirmwareUpload();
        m_Upload.Active = true;
        AddDebug(QStringLiteral("DEBUG"), QStringLiteral("Firmware upload started"));
        return ok;
    }
    if (key == QLatin1String("FW:BMD5")) {
        if (!m_Upload.Active)
            return TReply{false, false, QStringLiteral("no upload running")};
        // FW:BMD5 takes "length,digest". The block is accepted only if the length is a number
        // equal to the bytes collected and at most 2048, and no chunk was bad. The digest, as
        // TakenDigest shapes it, must also equal the block's MD5, and the image must stay within
        // 16 MiB.
        const QStringList parts = value.split(QLatin1Char(','));
        bool isNumber = false;
        const int length = parts.value(0).toInt(&isNumber);
        const bool good = parts.size() == 2 && isNumber && length == m_Upload.Block.size() && length <= 2048 &&
                          !m_Upload.BlockBad &&
                          TakenDigest(parts[1]) == THasherMD5::HashMD5(m_Upload.Block.constData(), m_Upload.Block.size()) &&
                          m_Upload.Image.size() + length <= 16 * 1024 * 1024;
        if (!good) {
            AddDebug(QStringLiteral("DEBUG"), QStringLiteral("Firmware block %1 refused").arg(m_Upload.Blocks + 1));
            // Any refusal cancels the whole upload, not just the block: Active is cleared, so the
            // client must send FW:START again.
            m_Upload = TFirmwareUpload();
            return TReply{false, false, QStringLiteral("block check failed")};
        }
        m_Upload.Image += m_Upload.Block;
        m_Upload.Block.clear();
        m_Upload.BlockBad = false;
        m_Upload.NextChunk = 1;
        ++m_Upload.Blocks;
        return ok;
    }
    if (key == QLatin1String("FW:FIN")) {
        // Applying needs value 1, a running upload, at least one accepted block and no chunks
        // still waiting for their FW:BMD5.
        if (value != QLatin1String("1") || !m_Upload.Active || m_Upload.Blocks == 0 || !m_Upload.Block.isEmpty())
            return TReply{false, false, QStringLiteral("nothing complete to apply")};
        // The image is kept and its version read before m_Upload is reset, which clears both.
        m_LastImage = m_Upload.Image;
        const QString version = VersionOfImage(m_Upload.Image);
        m_Upload = TFirmwareUpload();
        AddDebug(QStringLiteral("MSG"), QStringLiteral("Firmware %1 received, applying").arg(version));
        Restart(m_Scenario.FirmwareApplyMs, version, false);
        return ok;
    }
    return TReply{false, false, QStringLiteral("no property %1").arg(key)};
}

TSimModule::TReply TSimModule::RestartCommand(const QString& key, const QString& value)
{
    const TReply ok{true, false, QString()};
    auto refuse = [](const QString& why) { return TReply{false, false, why}; };

    if (key == QLatin1String("IPState:SRTime")) {
        bool isNumber = false;
        const int v = value.toInt(&isNumber);
        if (!isNumber || v < 0 || v > 86400)
            return refuse(QStringLiteral("SRTime takes 0..86400"));
        m_SrTime = v;
        // The module restarts once a day when this counter reaches 86400; a value this close
        // means "restart now".
        if (v >= 86395 && !m_RestartPending) {
            AddDebug(QStringLiteral("MSG"), QStringLiteral("Restart requested"));
            Restart(m_Scenario.RestartDelayMs, QString(), false);
        }
        return ok;
    }
    // REM:FRESET
    if (value != QLatin1String("1"))
        return refuse(QStringLiteral("REM:FRESET takes 1"));
    // A factory reset is refused while DEV:UCFG.LOCK is "1".
    if (ConfigValue(QStringLiteral("DEV:UCFG.LOCK")) == QLatin1String("1"))
        return refuse(QStringLiteral("factory reset disabled"));
    AddDebug(QStringLiteral("MSG"), QStringLiteral("Factory reset requested"));
    // With a restart already pending, the reset is still answered as accepted but not scheduled,
    // and the pending restart keeps its own flags.
    if (!m_RestartPending)
        Restart(m_Scenario.RestartDelayMs, QString(), true);
    return ok;
}

// Marks a restart pending at once, so SRTime and REM:FRESET schedule no second one meanwhile.
// After delayMs it notes how much the device has queued and allows RestartHoldLimitMs for that to
// leave.
void TSimModule::Restart(int delayMs, const QString& newFirmware, bool factory)
{
    m_RestartPending = true;
    Schedule(delayMs, [this, newFirmware, factory] {
        RestartOnceSent(m_Device->QueuedSoFar(), TClock::now() + std::chrono::milliseconds(RestartHoldLimitMs), newFirmware, factory);
    });
}

void TSimModule::RestartOnceSent(qint64 sent, TClock::time_point limit, const QString& newFirmware, bool factory)
{
    // A module finishes sending (the reply that announced the restart among it) before it goes
    // down, however slowly the client reads; a client that stopped reading holds it up only so long.
    if (m_Device->IsUp() && !m_Device->LeftUpTo(sent) && TClock::now() < limit) {
        // Polls every millisecond until the device is down, everything queued up to the snapshot
        // has left, or the deadline passes.
        Schedule(1, [this, sent, limit, newFirmware, factory] { RestartOnceSent(sent, limit, newFirmware, factory); });
        return;
    }
    DoRestart(newFirmware, factory);
}

// Clears the configuration and event tables and loads the scenario's factory rows into each named
// table that exists. It then calls Spread on every table and applies the factory configuration,
// which only changes items FindConfig knows.
void TSimModule::ApplyFactory()
{
    for (auto& entry : m_Tables) {
        TSimTable* t = entry.second.get();
        if (t->Schema().Kind == tkConfiguration || t->Schema().Kind == tkEvents)
            t->Clear();
    }
    for (auto it = m_Scenario.FactoryTables.begin(); it != m_Scenario.FactoryTables.end(); ++it)
        if (TSimTable* t = Table(it.key()))
            LoadTable(t, it.value());
    for (auto& entry : m_Tables)
        entry.second->Spread();
    // Cleared before the factory values, so it stays empty unless FactoryConfig sets it.
    SetConfigValue(QStringLiteral("DEVICE:VERSION.FCF"), QString());
    for (auto it = m_Scenario.FactoryConfig.begin(); it != m_Scenario.FactoryConfig.end(); ++it)
        SetConfigValue(it.key(), it.value());
}

void TSimModule::DoRestart(const QString& newFirmware, bool factory)
{
    m_RestartPending = false;
    Log(QStringLiteral("restart%1").arg(factory ? QStringLiteral(" after factory reset") : QString()));
    // The device is unplugged, the network link cut and the inbox emptied before the factory and
    // firmware changes. Lines received before the restart are therefore never executed after it.
    m_Device->Unplug();
    if (m_NetDropper) {
        m_NetDropper();
        // Both are cleared so the dropper runs only once for this link.
        m_NetSink = nullptr;
        m_NetDropper = nullptr;
    }
    m_Inbox.clear();
    if (factory)
        ApplyFactory();
    if (!newFirmware.isEmpty()) {
        m_Firmware = newFirmware;
        SetConfigValue(QStringLiteral("DEVICE:VERSION.DETAIL"), newFirmware);
    }
    ++m_Restarts;
    PowerUp();
    AddDebug(QStringLiteral("DEBUG"), QStringLiteral("System start, firmware %1").arg(m_Firmware));
    // A negative RestartDownMs leaves the device unplugged.
    const int down = m_Scenario.RestartDownMs;
    if (down >= 0)
        Schedule(down, [this] { m_Device->Plug(); });
}

void TSimModule::DoDrop(int downMs)
{
    // With a network link, only that link is cut: the device stays plugged in and downMs is
    // ignored.
    if (m_NetDropper) {
        // A network link is cut; the client connects again when it will.
        m_NetDropper();
        m_NetSink = nullptr;
        m_NetDropper = nullptr;
        m_Inbox.clear();
        ResetSession();
        return;
    }
    m_Device->Unplug();
    m_Inbox.clear();
    ResetSession();
    // A negative downMs leaves the device unplugged.
    if (downMs >= 0)
        Schedule(downMs, [this] { m_Device->Plug(); });
}
