#pragma once
// The module's live state: a snapshot fetched on request ("REM:STS1?", continued in
// "REM:STS2"), single changes from the information stream ("STATE"), and the relay outputs.
// Two tables: one row with a field per status key, and a list with one item per key whose
// display text is decoded from the raw value in the current language.
//
// User-interface thread only.

#include "BaseDM.h"
#include "Live.Link.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TdmStatus : public TdmBase {
    Q_OBJECT
public:
    // The status keys of a snapshot reply, in the order of its values 1 to 20.
    static const QStringList SnapshotKeys;
    // The module's date-time form of "DTS".
    static const QString ModuleStatusFormat;

    explicit TdmStatus(QObject* parent = nullptr);
    ~TdmStatus() override;
    static TdmStatus* Instance();

    TMemTable* mdModuleStatus() const { return m_ModuleStatus.get(); }
    TMemTable* mdModuleStatus2() const { return m_ModuleStatus2.get(); }
    TMemTable* mdStatusGroups() const { return m_StatusGroups.get(); }

    void Localize() override;
    void Init() override;
    void AddRecord(const QString&) override {}
    void GetModifications(QStringList&) override {}

    // Keeps the list when it has items (refreshing their captions), else reopens it empty.
    void InitModuleStatus2();
    // Captions and display texts of every item again (language or station names changed).
    void RefreshModuleStatus2();

    // Asks the module for a snapshot (one try: a busy slot means no snapshot).
    void GetStatus();
    // Takes the snapshot reply from the data slot's result text.
    void GetStatusSucces();
    // The snapshot itself; GetStatusSucces hands it the slot's result text.
    void ApplySnapshot(const QString& resultText);
    // Information stream receiver for "STATE": "{" key "=" value "}".
    void ReceiveModuleStatusInformation(const QString& tag, const QString& information);

    // Relay output 1 or 2 on (activation) or off.
    void SetOutputState(int outputIndex, bool activation);
    void SetOutputStateSuccess();

    // Pieces of the decoding, public for tests and the fuzzer.
    // Snapshot values: every ">" removed, split at "<"; value 0 is the reply's prefix.
    static QStringList SnapshotValues(const QString& resultText);
    // A station state as stored: the number before the first ",".
    static QString StationState(const QString& value);
    // "{key=value}" taken apart; false when the information has another form.
    static bool ParseStateInformation(const QString& information, QString& key, QString& value);
    // Group of a key (0 to 5) for a GSM or a Wi-Fi module.
    static int GroupOf(const QString& key, bool wifi);
    // Display text of a raw value; previousText is kept where a rule leaves the text unchanged.
    // Throws on values a rule cannot read (the caller shows "?").
    static QString DecodeValue(const QString& key, const QString& value, const QString& previousText);
    // Caption of an item: a station's name for "S1S"/"S2S", else the key's message, else the key.
    QString Caption(const QString& key) const;

    // Name of monitoring channel 1 or 2 (the monitoring module's channel table); empty without.
    std::function<QString(int channel)> StationName;

signals:
    // The module identifier was shown anew (its QR code follows it).
    void ModuleIdentifierChanged(const QString& identifier);
    // A status item took a new raw value, from a snapshot or the information stream.
    void StatusValueChanged(const QString& key, const QString& value);

private:
    void CreateTables();
    void ReopenModuleStatus();
    void AppendItem(const QString& key, const QString& value);
    void ItemValueChanged(TField& field);
    void ApplyItemSideEffects(const QString& key, const QString& value);
    bool IsWifi() const;

    std::unique_ptr<TMemTable> m_ModuleStatus;
    std::unique_ptr<TMemTable> m_ModuleStatus2;
    std::unique_ptr<TMemTable> m_StatusGroups;
    TJobRetryQueue m_Jobs;
    // Set while display texts are recomputed for a new language: no side effects then.
    bool m_Redecoding = false;
};
