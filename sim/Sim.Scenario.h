#pragma once
// A scenario: everything that makes one simulated module what it is (type, identifier,
// passwords, configuration, tables, event history, status values), how its link behaves
// (latency, bandwidth) and which faults it shows. Read from a JSON file; sim/README.md
// documents the format.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

struct TSimConfigGroup {
    QString Name;                             // "GPRS:APN1"
    QList<QPair<QString, QString>> Items;     // item name, value
};

struct TSimScenarioTable {
    int Capacity = 0;                         // 0: the table's own capacity
    QList<QMap<QString, QString>> Rows;       // lower-case column name -> value
};

// One event of the preloaded history, made exactly as a live event would be.
struct TSimHistoryEvent {
    int Input = 0;               // 1-based input; 0: a configured event given by table/uid
    bool Recovery = false;
    QString Table;               // "EVCFG", "UEVCFG", "SRVEV", ...
    QString Uid;
    QString Code;                // qualifier digit + three-digit code, for table events
    QString UserTable, UserUid;  // who caused it
    qint64 SecondsAgo = 0;
    QMap<int, QString> Deliveries;   // channel (1, 2) -> final delivery state
    QString Actions;                 // final state of every triggered action; empty: left new
};

enum TSimFaultType {
    ftError,    // answer ERROR instead of executing
    ftSilence,  // neither execute nor answer
    ftDrop,     // the link drops on the command; the command is lost
    ftGarbage,  // garbage bytes ahead of the reply's frames
    ftBadCrc,   // a frame with a wrong CRC: inserted ahead of the reply, or replacing its first frame
    ftExtra,    // an unrelated message (text + OK marker) ahead of the reply
    ftDelay,    // the reply comes later by DelayMs
    ftReply,    // the command is executed but its reply text is Text (a malformed answer)
    ftVanish    // after the reply, the oldest Rows events leave the queue (a live queue moves on)
};

struct TSimFault {
    TSimFaultType Type = ftError;
    QString OnKey;           // fires on lines containing this text ...
    QString Table;           // ... or addressing this table ...
    int AfterCommands = 0;   // ... but only once this many commands were processed before
    int Times = 0;           // how often it fires; 0: every time (drop: once)
    int DownMs = 1000;       // drop: how long the device stays away; negative: until Plug()
    int Bytes = 40;          // garbage: how many bytes
    bool Corrupt = false;    // bad CRC: corrupt the reply's first frame instead of inserting one
    QString Text;            // extra: the unrelated message; reply: the reply text
    int DelayMs = 0;         // delay
    int Rows = 1;            // vanish: how many of the oldest events go
};

struct TSimAutoDelivery {
    bool Enabled = false;
    int DelayMs = 1500;
    QString Channel1 = QStringLiteral("2");
    QString Channel2 = QStringLiteral("10");
    QString Actions = QStringLiteral("*");
};

// Behaviour a real module may plausibly show either way, where only the tool's side is written
// down. The first value of each is the simulator's usual choice; a scenario's "variants" object
// picks the others (sim/README.md lists them).
struct TSimVariants {
    // An ADD whose identifier exists: replaces that row, is refused, or adds a second row.
    enum TAddExisting { aeReplace, aeRefuse, aeDuplicate } AddExisting = aeReplace;
    // What level 0 may do beyond the status: nothing more; read tables and configuration items;
    // or ask for a factory reset.
    enum TAccess { acStrict, acReadOpen, acResetOpen } Access = acStrict;
    // A modify, delete or cell command that selects no row: refused, or answered as done.
    enum TMissingRow { mrError, mrNoop } MissingRow = mrError;
    // A positioned read ("<uid@value>") on a value no row holds: selects nothing, or refused.
    enum TPositionMiss { pmEmpty, pmError } PositionMiss = pmEmpty;
    // Row indexes: the row's position in the table; or the fixed slot the row is stored in, with
    // gaps, a freed slot taken again by the next ADD.
    enum TRowSlots { rsDense, rsSparse } RowSlots = rsDense;
    // Level 1 may change everything; or only what the administrator permission bits
    // ("DEV:ACFG.RINF") allow.
    enum TAdminMask { amOff, amEnforce } AdminMask = amOff;
    // A delivery or action result in the stream: its state alone (":<st=2>:"), or every column
    // it changed in one message (":<st=2><cnt=1>:").
    enum TDbevMod { dmSingle, dmCombined } DbevMod = dmSingle;
    // A refused password: the session keeps its level, or drops to level 0.
    enum TFailedLogin { flKeep, flDrop } FailedLogin = flKeep;
    // A status snapshot too long for one reply is cut between two values, or wherever the
    // length runs out (inside a value).
    enum TStatusSplit { ssValue, ssMid } StatusSplit = ssValue;
    // Station connection states ("S1S", "S2S"): "state,0", or the state alone.
    enum TStationState { stPair, stBare } StationState = stPair;
    // Digests (logins, password changes, firmware block checks) compared without regard to
    // case, or taken in upper case only.
    enum TStrictDigests { sdOff, sdOn } StrictDigests = sdOff;

    // Reads the "variants" object: every key and value must be known.
    bool Read(const QJsonObject& o, QString* error);
};

struct TSimScenario {
    QString Name;
    QString Description;
    QString FileName;   // where it was read from; empty for text given directly

    // Identity.
    QString ModuleType = QStringLiteral("NovaSet_PRO_LTE");
    int Generation = -1;    // -1: the type carries no "*#" generation
    QString Uid = QStringLiteral("NSP00000001");
    QString Firmware = QStringLiteral("V1.00.0.41");
    QString NextFirmware;   // version after an upload of an image without a version header
    bool RequireLogin = true;
    QString AdminDigest;        // MD5 of the administrator password
    QString SuperAdminDigest;   // MD5 of the super-administrator password

    // Data.
    QList<TSimConfigGroup> Config;
    QMap<QString, QString> Properties;
    QStringList ReadOnly;
    QStringList FactoryLock;
    QMap<QString, QString> Status;
    QString Operators;    // "name,flags;name,flags"
    QMap<QString, TSimScenarioTable> Tables;
    QList<TSimHistoryEvent> History;
    QMap<QString, QString> FactoryConfig;              // key -> value after a factory reset
    QMap<QString, TSimScenarioTable> FactoryTables;    // tables refilled after a factory reset

    // Link and timing.
    int LatencyMs = 0;
    QList<QPair<QString, int>> KeyLatency;   // extra latency for lines containing the text
    double ReportsPerMs = 0;                 // 0: unlimited
    int StatusChunk = 100;                   // longest "REM:STS1" value before "<cntd.>"; 0: never split
    QStringList Slog;                        // tags streamed after power-up
    bool Announce = false;                   // greet each new USB session with the type reply
    int RestartDelayMs = 5000;
    int RestartDownMs = 3000;
    int FirmwareApplyMs = 3000;
    int OperatorScanMs = 4000;
    TSimAutoDelivery AutoDelivery;
    QList<TSimFault> Faults;
    TSimVariants Variants;

    // Reads a scenario. A "base" entry names another scenario file (relative to this one) whose
    // content this one overrides: objects are merged key by key, everything else replaced.
    static bool FromFile(const QString& fileName, TSimScenario* scenario, QString* error);
    static bool FromJson(const QByteArray& json, TSimScenario* scenario, QString* error,
                         const QString& baseDir = QString());
    // The merged JSON object (after "base" resolution), as the loader sees it.
    static bool LoadObject(const QString& fileName, QJsonObject* object, QString* error);

    // Folder of the shipped scenarios and the default one.
    static QString ScenarioDir();
    static QString DefaultFile();
};
