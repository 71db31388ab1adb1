#pragma once
// A simulated module: the command language with its properties and tables, passwords and
// access levels, status, the information stream, the event log with its deliveries and
// actions, the debug log, firmware upload, restart and factory reset, and the faults of its
// scenario. It talks only through its HID device (Device()), exactly as a module on the USB
// cable does; the methods below the device are for tests and the simulator program, to make
// things happen on the module (an input alarm, a delivery result) and to look at what it got.
//
// Threads: one worker thread of its own answers commands in arrival order (after the
// scenario's latency) and runs the module's timers (restart, deliveries, operator scan). Every
// public method may be called from any thread.

#include "Sim.HIDDevice.h"
#include "Sim.Scenario.h"
#include "Sim.Table.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

struct TSimJournalEntry {
    int Sequence = 0;       // 1 for the first line received
    qint64 ElapsedMs = 0;   // since the module was created
    QString Text;           // the line without CR LF; passwords and digests redacted
};

class TSimModule {
public:
    explicit TSimModule(const TSimScenario& scenario);
    ~TSimModule();
    TSimModule(const TSimModule&) = delete;
    TSimModule& operator=(const TSimModule&) = delete;

    // The module's USB device, valid for the module's whole life.
    THIDDevice* Device();
    TSimHIDDevice* SimDevice() { return m_Device.get(); }
    // An owning handle on the same device, for code that keeps its device in a unique_ptr (the
    // USB connector). It may outlive the module; the device then stays unplugged.
    std::unique_ptr<THIDDevice> NewDeviceHandle();
    const TSimScenario& Scenario() const { return m_Scenario; }

    // Journal of every line received on the data channel, in order.
    QStringList Journal() const;
    QList<TSimJournalEntry> JournalEntries() const;
    void ClearJournal();
    // Waits until the journal holds at least count lines; false when the time ran out.
    bool WaitForJournal(int count, int timeoutMs) const;
    // Waits until every line received so far has been handled (answered, or dropped by a fault).
    bool WaitIdle(int timeoutMs) const;
    int CommandCount() const;   // lines handled since creation

    // Making things happen. Each behaves as the module would on its own: tables change, the
    // information stream reports it to a client that asked for it, the stored log grows.
    // An input (1-based) turns active or back to normal; returns the identifier of the event the
    // input's configuration produced, empty when it produced none.
    QString TriggerInput(int input, bool active);
    // An event of a configured event table row ("EVCFG", "UEVCFG", "SRVEV", ...) with a Contact
    // ID qualifier and code ("1401"); returns its identifier.
    QString RaiseEvent(const QString& table, const QString& uid, const QString& code,
                       const QString& userTable = QString(), const QString& userUid = QString());
    // The outcome of an event's delivery to monitoring channel 1 or 2; false when the event has
    // no delivery on that channel.
    bool SetDeliveryResult(const QString& eventUid, int channel, const QString& state);
    // The state of one action row ("EVEXLOG" identifier): "1", "*", "E", "T", "S".
    bool SetActionResult(const QString& actionUid, const QString& state);
    // A status value changes (streamed as "STATE").
    void SetStatus(const QString& key, const QString& value);
    // A debug line of the given tag ("DEBUG", "MSG", "GSMA", "GSMB"); DEBUG and MSG lines are
    // also stored in the debug log.
    void EmitDebug(const QString& tag, const QString& text);
    void SetAutoDelivery(bool enabled);
    // A fault of the scenario's kind that starts now (its command count is the module's, as
    // for the scenario's faults).
    void AddFault(const TSimFault& fault);

    // The cable: pulled, plugged back, or pulled for a while.
    void Unplug();
    void Plug();
    void DropLink(int downMs);
    // The module restarts on its own (a power cut, its watchdog) now: the link and the session
    // end, the configuration stays, and it comes back after the scenario's restart time.
    void RestartNow();

    // Looking inside.
    QString Property(const QString& key) const;   // as a query answers it (value only); empty if none
    QList<QStringList> Rows(const QString& table) const;
    int AccessLevel() const;                       // 0 none, 1 administrator, 2 super administrator
    QString FirmwareVersion() const;
    QString AdminDigest() const;
    QString SuperAdminDigest() const;
    QStringList StreamTags() const;
    QByteArray UploadedFirmware() const;            // image of the last accepted upload
    int RestartCount() const;
    // Problems met while loading the scenario (rows a table refused, unknown tables); empty when
    // it loaded cleanly.
    QStringList LoadErrors() const;

    // Network links (the relay service and the UDP side in front of the module): while one is
    // attached, what the module sends on its data channel goes to its sink instead of the USB
    // device, and the lines it hands in take the same road as the device's (journal, latency,
    // faults, replies in order). A drop fault cuts the attached link through its dropper. The
    // sink and the dropper are called with the module's lock held: they may only hand work on.
    using TNetSink = std::function<void(const QByteArray&)>;
    void AttachNetwork(TNetSink sink, std::function<void()> dropper);
    void DetachNetwork();
    void ReceiveNetworkLine(const QByteArray& line, bool tooLong = false);

    // Receives one line per notable thing the module does (redacted like the journal).
    void SetLogHandler(std::function<void(const QString&)> handler);

    static QString Redact(const QString& line);

private:
    using TClock = std::chrono::steady_clock;

    struct TReply {
        bool Ok = true;
        bool Silent = false;
        QString Text;
    };
    struct TInbound {
        QString Text;
        bool TooLong = false;
        TSimCommand Command;
        TClock::time_point At;
        bool Planned = false;
        TClock::time_point Due;
    };
    struct TFaultState {
        TSimFault Fault;
        int Fired = 0;
    };
    struct TFirmwareUpload {
        bool Active = false;
        QByteArray Block;
        int NextChunk = 1;
        bool BlockBad = false;
        int Blocks = 0;
        QByteArray Image;
    };

    // Everything below runs with m_Mutex held.
    // Construction and the link side (Sim.Module.cpp).
    void Load();
    void PowerUp();
    void ResetSession();
    void Receive(const TSimHIDDevice::TLine& line);
    void WorkerLoop();
    void SendReply(const TReply& reply, const TSimSendOptions& options);
    void SendData(const QByteArray& bytes, const TSimSendOptions& options = {});
    void Schedule(int delayMs, std::function<void()> run);
    void Log(const QString& text);

    // One received line with the scenario's faults around it (Sim.Module.Faults.cpp).
    void Handle(TInbound& in);
    int LatencyFor(const TInbound& in);
    TFaultState* MatchFault(TSimFaultType type, const QString& line, const TSimCommand& cmd);

    // Command dispatch (Sim.Module.cpp): by the kind of command, and property sets by key.
    TReply Execute(const TSimCommand& cmd);
    TReply SetProperty(const QString& key, const QString& value);
    bool LoggedIn() const;
    bool MayRead() const;   // tables and configuration items: logged in, or open to level 0
    // Why the session's level may not make this change (administrator permission bits); empty
    // when it may.
    QString Forbidden(const TSimCommand& cmd) const;

    // Passwords and the session (Sim.Module.Passwords.cpp).
    TReply PasswordCommand(const QString& key, const QString& value);
    QString TakenDigest(const QString& digest) const;   // a digest as the module compares it
    TReply SessionCommand(const QString& key, const QString& value);

    // Tables (Sim.Module.Tables.cpp).
    TReply Cell(const TSimCommand& cmd);
    TReply TableSwitch(const TSimCommand& cmd);
    TReply TableCommand(const TSimCommand& cmd);
    void LoadTable(TSimTable* table, const TSimScenarioTable& rows);
    TSimTable CfgTable() const;
    TSimTable* Table(const QString& name);
    const TSimTable* Table(const QString& name) const;

    // Properties (Sim.Module.Properties.cpp).
    TReply QueryProperty(const QString& key);
    TReply SetModuleProperty(const QString& key, const QString& value);
    bool FindConfig(const QString& key, int* group, int* item) const;
    QString ConfigValue(const QString& key) const;
    void SetConfigValue(const QString& key, const QString& value);
    QString HwDescription() const;
    QString FcfgValue() const;
    QString StatusValue(const QString& key) const;
    bool ValueOf(const QString& key, QString* value) const;
    QString StatusReply(int part) const;

    // Information stream and debug log (Sim.Module.Stream.cpp).
    TReply SetStreamTags(const QString& value);
    void Emit(const QString& tag, const QString& info);
    void EmitState(const QString& key, const QString& value);
    void EmitDbev(const QString& table, const QString& op, const QString& uid, const QString& data);
    void AddDebug(const QString& tag, const QString& text);

    // Events, deliveries and actions (Sim.Module.Events.cpp).
    QString MakeEvent(const QString& evTable, const QString& evUid, const QString& code, const QString& part,
                      const QString& zone, const QString& userTable, const QString& userUid, bool reported,
                      qint64 timestamp);
    void RemoveOldestEvent();
    QString InputEvent(int input, bool active, qint64 timestamp);
    QString ChannelUid(int channel) const;
    bool DeliveryResult(const QString& eventUid, int channel, const QString& state);
    bool ActionResult(const QString& actionUid, const QString& state);
    void UpdateEventDone(const QString& eventUid);
    QString StateChange(const QString& state, const QString& count) const;   // "mod" data of a result
    void ScheduleAutoDelivery(const QString& eventUid);

    // Firmware, restart, factory reset, link loss (Sim.Module.Firmware.cpp).
    TReply FirmwareChunk(const TSimCommand& cmd);
    TReply FirmwareCommand(const QString& key, const QString& value);
    TReply RestartCommand(const QString& key, const QString& value);
    void ApplyFactory();
    void Restart(int delayMs, const QString& newFirmware, bool factory);
    void RestartOnceSent(qint64 sent, TClock::time_point limit, const QString& newFirmware, bool factory);
    static constexpr int RestartHoldLimitMs = 5000;
    void DoRestart(const QString& newFirmware, bool factory);
    void DoDrop(int downMs);
    QString VersionOfImage(const QByteArray& image) const;

    TSimScenario m_Scenario;
    std::shared_ptr<TSimHIDDevice> m_Device;
    TClock::time_point m_Created;

    mutable std::mutex m_Mutex;
    std::condition_variable m_Cv;
    mutable std::condition_variable m_IdleCv;
    bool m_Stop = false;
    bool m_Busy = false;
    std::deque<TInbound> m_Inbox;
    std::multimap<TClock::time_point, std::function<void()>> m_Timers;
    QList<TSimJournalEntry> m_Journal;
    int m_JournalSequence = 0;
    int m_Handled = 0;
    std::function<void(const QString&)> m_LogHandler;
    TNetSink m_NetSink;
    std::function<void()> m_NetDropper;
    QList<TFaultState> m_Faults;
    QStringList m_LoadErrors;

    // Module state.
    QString m_Firmware;
    QString m_AdminDigest;
    QString m_SuperAdminDigest;
    int m_Level = 0;
    QString m_RemState = QStringLiteral("0");
    QList<TSimConfigGroup> m_Config;
    QMap<QString, QString> m_Properties;
    QSet<QString> m_ReadOnly;
    QStringList m_Locked;
    QMap<QString, QString> m_Status;
    std::map<QString, std::unique_ptr<TSimTable>> m_Tables;
    QStringList m_Tags;
    QMap<QString, QSet<QString>> m_Reports;    // event table -> switches on
    int m_DbevSequence = 0;
    int m_DebugSequence = 0;
    TClock::time_point m_BootTime;
    bool m_AlarmRunning = false;
    bool m_Scanning = false;
    QString m_AtLog = QStringLiteral("0");
    QString m_AtLog1 = QStringLiteral("0");
    QString m_Rel2 = QStringLiteral("0");
    int m_SrTime = 0;
    QString m_Provider;
    bool m_AutoDelivery = false;
    bool m_RestartPending = false;
    int m_Restarts = 0;
    TFirmwareUpload m_Upload;
    QByteArray m_LastImage;

    std::thread m_Worker;   // last: started once everything above exists
};
