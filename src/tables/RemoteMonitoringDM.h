#pragma once
// Reporting to the monitoring stations: the report schedule with its two channels, and for
// each channel one station of each protocol (SIA over IP, QIV, Kestrel). The module's tables
// are split into fixed one-row tables; reply rows are routed by the identifiers that link
// them, so the schedule must be read before the channels and the channels before the stations.

#include "BaseDM.h"

#include <memory>
#include <vector>

class TdmRemoteMonitoring : public TdmBase {
    Q_OBJECT
public:
    explicit TdmRemoteMonitoring(QObject* parent = nullptr);
    ~TdmRemoteMonitoring() override;
    static TdmRemoteMonitoring* Instance();

    TMemTable* mdRepSch() const { return m_RepSch.get(); }
    TMemTable* mdMsCl(int channel) const { return m_MsCl[Slot(channel)].get(); }
    TMemTable* mdMsSia(int channel) const { return m_MsSia[Slot(channel)].get(); }
    TMemTable* mdMsQiv(int channel) const { return m_MsQiv[Slot(channel)].get(); }
    TMemTable* mdMsKr(int channel) const { return m_MsKr[Slot(channel)].get(); }
    TMemTable* mdMsCl1() const { return mdMsCl(1); }
    TMemTable* mdMsCl2() const { return mdMsCl(2); }
    TMemTable* mdMsSia1() const { return mdMsSia(1); }
    TMemTable* mdMsSia2() const { return mdMsSia(2); }
    TMemTable* mdMsQiv1() const { return mdMsQiv(1); }
    TMemTable* mdMsQiv2() const { return mdMsQiv(2); }
    TMemTable* mdMsKr1() const { return mdMsKr(1); }
    TMemTable* mdMsKr2() const { return mdMsKr(2); }
    TMemTable* mdProtocols() const { return m_Protocols.get(); }
    TMemTable* mdTimeTypes() const { return m_TimeTypes.get(); }

    // The nine tables in write order: schedule, then per channel its channel row and its QIV,
    // Kestrel and SIA stations.
    std::vector<TMemTable*> Tables() const;

    void Localize() override;
    // Runs in the initialisation phase: every table with its one default row.
    void Init() override;
    // The module's rows come through the five readers below.
    void AddRecord(const QString&) override {}
    void GetModifications(QStringList& todos) override;

    void AddRecordToRepSch(const QString& record);
    void AddRecordToMsCl(const QString& record);
    void AddRecordToMsSia(const QString& record);
    void AddRecordToMsQiv(const QString& record);
    void AddRecordToMsKr(const QString& record);
    // The reader of a module table name ("MSCL", ...); false for other tables.
    bool AddRecordTo(const QString& table, const QString& record);

private:
    static size_t Slot(int channel) { return channel == 2 ? 1 : 0; }
    void CreateTables();
    void FillStation(TMemTable& t, const QString& table, const class TReplyRow& row);
    void AddStation(const QString& table, const QString& record, const QString& sender);
    void ProtocolChanged(int channel, TField& f);
    static void Reopen(TMemTable& t);

    std::unique_ptr<TMemTable> m_RepSch;
    std::unique_ptr<TMemTable> m_MsCl[2];
    std::unique_ptr<TMemTable> m_MsSia[2];
    std::unique_ptr<TMemTable> m_MsQiv[2];
    std::unique_ptr<TMemTable> m_MsKr[2];
    std::unique_ptr<TMemTable> m_Protocols;
    std::unique_ptr<TMemTable> m_TimeTypes;
};
