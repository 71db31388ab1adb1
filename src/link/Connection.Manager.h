#pragma once
// The connection manager owns the link to the module: the connector of the chosen connection
// mode, the data and information slots, opening and closing, reconnection after a lost link,
// the connect sequence (type and generation, identifier, privileges, information stream,
// factory lock, table read) and the goodbye before a disconnect.

#include "Connection.DataSlot.h"
#include "Connection.InformationSlot.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

enum TModuleIdentification { miNone, miYes, miNo };

// What the manager asks of the main controller and the settings. Every hook runs on the
// user-interface thread and the manager waits for it; an empty hook is skipped.
struct TConnectionManagerClient {
    std::function<void(const QString& text)> AddRemoterEvent;
    std::function<bool()> Localized;                 // remoter events are recorded once true
    std::function<void(bool pro, bool wifi)> SetEdition;
    std::function<void()> InitUID;                   // reads the data slot's result text
    std::function<void()> SetAdminPrivileges;        // reads the data slot's result text
    std::function<void()> FcfgChecked;               // the factory lock job's callback
    // Asked instead of reading: true keeps the held tables (they are still this module's, or
    // they hold unsaved changes the user is told about).
    std::function<bool()> KeepHeldTables;
    std::function<void()> InitBeforeRead;
    std::function<void()> ReadTables;
    std::function<void()> AfterDisconnect;           // privilege update after the link went down
    std::function<QString()> SlogChannels;           // the setting "SLOG_CHANNELS"
    std::function<QString()> EnabledSlogTags;        // the information tag list
    std::function<bool()> EventsFollow;              // the setting "EVENTS_FOLLOW"
};

class TConnectionManager : public TConnectionHost {
public:
    using TConnectorFactory = std::function<std::shared_ptr<TConnector>(TConnectionMode)>;
    static constexpr int RoundMs = 50;
    // Shutdown waits at most this long for each worker (loop, slots, connector) and for the
    // goodbye; a normal goodbye has GoodbyeLimitMs.
    static constexpr int StopLimitMs = 3000;
    static constexpr int GoodbyeLimitMs = 15000;
    // How often the connect sequence asks for the module type before it gives the attempt up.
    static constexpr int ModuleTypeQuestions = 3;
    // After the loss of an established link the manager opens it again each time the transport
    // gives an open up (after a pause), until the user cancels or this long has passed.
    static constexpr int ReconnectLimitMs = 10 * 60 * 1000;
    static constexpr int ReopenPauseMs = 2000;

    // The factory makes the connector of a mode (tests hand in the simulator's USB device);
    // without one the production transports are used.
    explicit TConnectionManager(TConnectorFactory factory = {});
    ~TConnectionManager() override;
    TConnectionManager(const TConnectionManager&) = delete;
    TConnectionManager& operator=(const TConnectionManager&) = delete;

    static TConnectionManager* Instance();

    void Start();               // starts the loop (the entry sequence does it after creation)
    void DoBeforeDestroy();     // goodbye, disconnect, stop the loop, the slots and the connector

    void SetClient(const TConnectionManagerClient& client);
    void SetConnectionMode(TConnectionMode value);
    void Connect(const QString& adminPasswordDigest, const TConnectorConfig& config);
    void Disconnect();
    void LogRemoterEvent(const QString& text);
    void SetFollow(bool value) { m_Follow = value; }
    void SetCancel(bool value) { m_Cancel = value; Wake(); }
    void SetReconnectTimings(int limitMs, int pauseMs)
    {
        m_ReconnectLimitMs = limitMs;
        m_ReopenPauseMs = pauseMs;
    }
    // The link is being made again after a loss.
    bool Reconnecting() const { return m_Reconnecting; }

    bool Connecting() const { return m_Connecting; }
    bool Connected() const { return m_Connected; }
    bool Disconnecting() const { return m_Disconnecting; }
    bool Terminated() const { return m_Terminated; }
    TModuleIdentification IsIdentifiedModuleType() const { return m_IsIdentifiedModuleType; }
    QString ConnectedModuleType() const;
    // The offline configurator edits tables as if this module type were connected.
    void SetConnectedModuleType(const QString& type);
    QString ProgressbarText() const;
    TTransferMode ProgressbarTransferMode() const { return m_ProgressbarTransferMode; }
    bool ProgressbarCancelButtonIsEnabled() const { return m_ProgressbarCancelButtonIsEnabled; }

    TDataSlot* DataSlot() const { return m_DataSlot.get(); }
    TInformationSlot* InformationSlot() const { return m_InformationSlot.get(); }

    // TConnectionHost
    std::shared_ptr<TConnector> CurrentConnector() override;
    bool IsModuleConnected() override { return m_Connected; }
    TConnectionMode ConnectionMode() override { return m_ConnectionMode; }
    TQueuedJobLink QueuedJobLink() override;

    // Decides the identification from the type reply "Version:HW_Description=<type>"; returns
    // the remoter event to show (empty when none). Exposed for tests.
    struct TTypeDecision {
        TModuleIdentification Identification = miNone;
        QString ModuleType;
        int Generation = 0;
        bool Pro = false;
        bool Wifi = false;
        QString RemoterEvent;
    };
    static TTypeDecision DecideModuleType(const QString& reply, int programMajor);

private:
    void Execute();
    void Round(bool& previous);
    void CreateSlots();
    void SetConnected(bool value);
    void DoAfterConnected();
    void DoAfterDisconnected();
    using TClock = std::chrono::steady_clock;
    void DoBeforeDisconnect(bool atStop = false);
    bool WaitWhile(const std::function<bool()>& busy, TClock::time_point deadline, bool atStop);
    void GetModuleTypeSuccess();
    bool RunWaitingRequest(TJob job, const QString& progressConstant);
    bool SequenceStopped() const { return m_Cancel || m_DoTerminate; }
    bool QueueAndWait(const TJob& job, TClock::time_point deadline, bool atStop);
    void SetProgressText(const QString& text);
    void RefreshProgressbar();
    void RunOnUi(const std::function<void()>& fn);
    void Wake();
    std::shared_ptr<TConnector> MakeConnector(TConnectionMode mode);
    TConnectorConfig ConfigForOpen();
    // The link cannot be made: the attempt ends with the transport's message.
    void EndAttempt(TConnector& connector);

    mutable std::mutex m_CriticalSection;   // m_ProgressbarText, m_ConnectedModuleType, client
    std::atomic<bool> m_DoTerminate{false};
    std::atomic<bool> m_Terminated{false};
    std::atomic<bool> m_Connecting{false};
    std::atomic<bool> m_Disconnecting{false};
    std::atomic<bool> m_Connected{false};
    std::atomic<TConnectionMode> m_ConnectionMode{cmNone};
    std::atomic<bool> m_RemoterEventLogEnabeld{true};
    std::atomic<bool> m_Connect{false};
    std::mutex m_ConnectorLock;             // m_Connector against the slots' and UI's readers
    std::shared_ptr<TConnector> m_Connector;
    QString m_AdminPassword;
    std::atomic<bool> m_Follow{false};
    std::atomic<TModuleIdentification> m_IsIdentifiedModuleType{miNone};
    std::atomic<TTransferMode> m_ProgressbarTransferMode{tmNone};
    std::atomic<bool> m_ProgressbarCancelButtonIsEnabled{true};
    QString m_ProgressbarText;
    TConnectorConfig m_ConnectorConfig;
    std::atomic<bool> m_Cancel{false};
    std::atomic<uint64_t> m_SeenLinkLosses{0};   // the connector's loss count when the link last came up
    std::atomic<bool> m_Reconnecting{false};
    std::atomic<int> m_ReconnectLimitMs{ReconnectLimitMs};
    std::atomic<int> m_ReopenPauseMs{ReopenPauseMs};
    // Loop thread only: when reconnecting gives up, and when a closed open is tried again.
    std::chrono::steady_clock::time_point m_ReconnectUntil{};
    std::optional<std::chrono::steady_clock::time_point> m_ReopenAt;
    QString m_ConnectedModuleType;
    TConnectionManagerClient m_Client;
    TConnectorFactory m_Factory;

    std::unique_ptr<TDataSlot> m_DataSlot;
    std::unique_ptr<TInformationSlot> m_InformationSlot;

    std::mutex m_WakeLock;
    std::condition_variable m_WakeCondition;
    bool m_WakeRequested = false;
    std::thread m_Thread;
};
