#pragma once
// The information slot reads the module's unsolicited messages (TAG ":" INFORMATION) from the
// information channel and hands each one, on the user-interface thread, to the data module that
// shows it: status, debug messages or live event changes.

#include "Connection.Slot.h"

#include <QDateTime>
#include <QStringList>

#include <functional>

// The receiving data modules; an empty handler means the module does not exist (yet) and its
// messages are dropped. Debug messages come with unlimited = false (keep the list to its size
// limit), idOfDebugType = -1 (derive the type from the tag) and an invalid arrival time (now).
struct TInformationHandlers {
    std::function<void(const QString& tag, const QString& information)> ReceiveModuleStatusInformation;
    std::function<void(const QString& tag, const QString& information, bool unlimited, int idOfDebugType,
                       const QDateTime& arrived)>
        ReceiveDebugInformation;
    std::function<void(const QString& tag, const QString& information)> ReceiveEvents;
};

class TInformationSlot : public TSlot {
public:
    TInformationSlot(uint16_t index, TSplitMode splitMode, TConnectionHost* host);
    ~TInformationSlot() override;

    void SetHandlers(const TInformationHandlers& handlers);

    const QStringList& StatusTags() const { return m_StatusTags; }
    const QStringList& DebugTags() const { return m_DebugTags; }
    const QStringList& EventTags() const { return m_EventTags; }

    // Splits a message at its first ":" (no ":" gives an empty tag and the whole text).
    static void SplitTag(const QString& message, QString& tag, QString& information);

protected:
    void Execute() override;

private:
    void HandOver(const QString& message);

    QString m_Tag;
    QString m_Information;
    const QStringList m_StatusTags{QStringLiteral("STATE")};
    const QStringList m_LogTags{QStringLiteral("USER")};
    const QStringList m_DebugTags{QStringLiteral("DEBUG"), QStringLiteral("MSG"), QStringLiteral("GSMA")};
    const QStringList m_EventTags{QStringLiteral("DBEV")};

    std::mutex m_HandlersLock;
    TInformationHandlers m_Handlers;
};
