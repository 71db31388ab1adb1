/*
 * Runs the information slot's thread: while the host reports a connected module, it binds the
 * information channel, reads each complete message and passes it by its tag to the matching
 * handler on the user-interface thread. A message whose tag is in none of the status, debug or
 * event lists, or whose handler is empty, is dropped. Handlers are copied under a lock before each
 * use, so SetHandlers may be called from another thread.
 */
#include "Connection.InformationSlot.h"

#include "Common.Logger.h"
#include "Common.UiHandOver.h"

namespace {
const QString Sender = QStringLiteral("Execute (InformationSlot)");
// Length of one idle or wait round; it bounds how long a stop request or a disconnect goes
// unnoticed.
constexpr int RoundMs = 100;
} // namespace

TInformationSlot::TInformationSlot(uint16_t index, TSplitMode splitMode, TConnectionHost* host)
    : TSlot(index, splitMode, host)
{
}

TInformationSlot::~TInformationSlot()
{
    Stop();
}

void TInformationSlot::SetHandlers(const TInformationHandlers& handlers)
{
    std::lock_guard lock(m_HandlersLock);
    m_Handlers = handlers;
}

void TInformationSlot::SplitTag(const QString& message, QString& tag, QString& information)
{
    const qsizetype colon = message.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        tag.clear();
        information = message;
        return;
    }
    tag = message.left(colon);
    // Only the first colon splits: "STATE:1:2" gives tag "STATE" and information "1:2".
    information = message.mid(colon + 1);
}

void TInformationSlot::HandOver(const QString& message)
{
    SplitTag(message, m_Tag, m_Information);
    TInformationHandlers handlers;
    {
        std::lock_guard lock(m_HandlersLock);
        handlers = m_Handlers;
    }
    std::function<void()> call;
    if (m_StatusTags.contains(m_Tag)) {
        if (handlers.ReceiveModuleStatusInformation)
            call = [&] { handlers.ReceiveModuleStatusInformation(m_Tag, m_Information); };
    } else if (m_DebugTags.contains(m_Tag)) {
        if (handlers.ReceiveDebugInformation)
            call = [&] { handlers.ReceiveDebugInformation(m_Tag, m_Information, false, -1, QDateTime()); };
    } else if (m_EventTags.contains(m_Tag)) {
        if (handlers.ReceiveEvents)
            call = [&] { handlers.ReceiveEvents(m_Tag, m_Information); };
    }
    if (call)
        TUiHandOver::Run(call);
}

void TInformationSlot::Execute()
{
    while (!m_DoTerminateThread) {
        try {
            TConnectionHost* host = Host();
            if (host && host->IsModuleConnected()) {
                if (BindChannel()) {
                    LogMessage(ltDebug, Sender, QStringLiteral("Create Channel.."));
                    Idle(RoundMs);
                }
                const std::shared_ptr<TChannel> channel = Channel();
                QString message;
                // Drains every complete message before sleeping, and stops at once on a disconnect
                // or a stop request.
                while (channel && !m_DoTerminateThread && host->IsModuleConnected() && channel->Read(message))
                    HandOver(message);
                // Sleep until a message may be complete (or the round ends).
                if (channel && !m_DoTerminateThread)
                    channel->WaitForData(TChannel::TClock::now() + std::chrono::milliseconds(RoundMs));
                // Skips the Idle below, because the wait on the channel has already paced this
                // round.
                continue;
            }
        } catch (const std::exception& e) {
            LogError(Sender, e);
        } catch (...) {
            LogError(Sender, QStringLiteral("Unknown exception"));
        }
        // Reached when no module is connected or an exception was thrown; idling keeps the loop
        // from spinning.
        Idle(RoundMs);
    }
    MarkTerminated();
    LogMessage(ltDebug, Sender, QStringLiteral("Terminated."));
}
