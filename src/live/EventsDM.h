#pragma once
// The module's event log, followed live: on request the newest 10, 20 or all events ("EVQM")
// with their deliveries to the monitoring stations ("MSEVS") and the actions they triggered
// ("EVEXLOG"), after which every change of the three module tables arrives on the information
// stream ("DBEV") and is applied at once. Events are named through the configuration tables;
// delivery and action states are decoded for display.
//
// User-interface thread only.

#include "BaseDM.h"
#include "Live.Link.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TdmEvents : public TdmBase {
    Q_OBJECT
public:
    // Hard bound of both lists, whatever the settings say.
    static constexpr int MaxRows = 1000;

    explicit TdmEvents(QObject* parent = nullptr);
    ~TdmEvents() override;
    static TdmEvents* Instance();

    TMemTable* mdEvqm() const { return m_Evqm.get(); }
    TMemTable* mdEvexLog() const { return m_EvexLog.get(); }
    TMemTable* mdEventTypes() const { return m_EventTypes.get(); }
    TMemTable* mdDeliveryResults() const { return m_DeliveryResults.get(); }

    void Localize() override;
    void Init() override;
    void AddRecord(const QString&) override {}
    void GetModifications(QStringList&) override {}

    // "10", "20" or "all".
    void SetFollowEventsCount(const QString& count) { m_Count = count; }
    const QString& FollowEventsCount() const { return m_Count; }
    void FollowEventsStart();
    void FollowEventsSuccess();
    void FollowEventsFailed();
    void FollowEventsStop();
    // The follow's result lines: table ETX record text, in the order read.
    void ApplyFollowLines(const QStringList& lines);

    // Information stream receiver for "DBEV".
    void ReceiveEvents(const QString& tag, const QString& information);

    // The three record handlers (record text "<index><v1><v2>...").
    void AppendEvqm(const QString& record);
    void AppendMsevs(const QString& record);
    void AppendEvexlog(const QString& record);

    // Pieces of the decoding, public for tests and the fuzzer.
    // Values of a record text: every "<" removed, split at ">"; value 0 is the row index.
    static QStringList RecordValues(const QString& record);
    // A delivery state as shown: the known codes as received, anything else "?".
    static QString DeliveryState(const QString& state);
    // Text of an action state; previousText where the code is unknown.
    static QString ActionStateText(const QString& state, const QString& previousText);
    struct TDbev {
        QString Table;
        QString Operation;
        QString Uid;
        QString Data;
        int Parts = 0;
    };
    // A "DBEV" information taken apart; false with fewer than three parts.
    static bool ParseDbev(const QString& information, TDbev& message);

    // Configuration lookups, connected by the main controller. The describer of a defining
    // table ("INEV", "EVCFG", "UEVCFG", "SRVEV") gives name, type and reference of its row.
    using TEventDescriber = std::function<TEventParameters(const QString& uid)>;
    void SetEventDescriber(const QString& table, TEventDescriber describer);
    // A registered device ("APPIDS" row): its name and its reference.
    std::function<TEventParameters(const QString& uid)> DescribeDevice;
    // Name of an extended event action ("EVCFGEX" row), "?" when there is none.
    std::function<QString(const QString& uid)> GetEvexName;
    // The report schedule's first channel ("REPSCH" "UID1").
    std::function<QString()> FirstChannelUid;
    // Shows a message constant's text to the user.
    std::function<void(TMessageType type, const QString& text)> ShowMessage;

    bool DoAfterScroll() const { return m_DoAfterScroll; }
    void SetDoAfterScroll(bool value) { m_DoAfterScroll = value; }

signals:
    // The lists changed from the stream; the window refreshes what depends on them.
    void EventsChanged();

private:
    void CreateTables();
    void ReopenEvents();
    void ReopenEvexLog();
    void ApplyActionFilter();
    void EnableFollowControls();
    void EvqmCidChanged(TField& field);
    void EvqmUserChanged(TField& field);
    void DescribeEvent();
    // Row of an event by identifier (the table is sorted by it): visible position or -1.
    int FindEvent(const QString& uid) const;
    // Moves to the position where an event with this identifier belongs and opens a new row.
    void InsertEventSorted(const QString& uid);
    bool LocateAction(const QString& uid);
    void InsertActionSorted(const QString& evqUid);
    void ApplyModification(const TDbev& message);
    void ApplyColumn(const TDbev& message, const QString& column, const QString& value);

    std::unique_ptr<TMemTable> m_Evqm;
    std::unique_ptr<TMemTable> m_EvexLog;
    std::unique_ptr<TMemTable> m_EventTypes;
    std::unique_ptr<TMemTable> m_DeliveryResults;
    QHash<QString, TEventDescriber> m_Describers;
    TJobRetryQueue m_Jobs;

    QString m_Count = QStringLiteral("10");
    bool m_DoAfterScroll = true;
    int m_FilterSuspended = 0;
    int m_RunningNumber = 0;
    QString m_FilterEventUid;   // the event whose actions the action log shows
    bool m_FollowControlsDisabled = false;
};
