#pragma once
// The General page: modem, cloud, identification, the two monitoring-station channels, the
// serial port and the time zone of the module, each group shown by privilege and permission.

#include "Page.Editors.h"

class TFieldComboBox;

class TGeneralPage : public TSettingsPageBase {
    Q_OBJECT
public:
    explicit TGeneralPage(TfrmMain& main);
    void ApplyLayoutRules(const TRuleState& s) override;

    TLayoutGroup* ModemGroup() const { return m_Modem; }
    TLayoutGroup* CloudGroup() const { return m_Cloud; }
    TLayoutGroup* IdentificationGroup() const { return m_Identification; }
    TLayoutGroup* ChannelGroup(int channel) const { return m_Channel[channel == 2 ? 1 : 0].Group; }
    TLayoutGroup* SerialGroup() const { return m_Serial; }
    TLayoutGroup* TimeGroup() const { return m_Time; }
    bool SimPinShown() const { return m_SimPinShown; }
    bool ApnShown() const { return m_ApnShown; }
    // The station editors of a channel: "MSQIV", "MSKR", "MSSIA"; and its second row.
    QWidget* StationSet(int channel, const QString& protocol) const;
    QWidget* SecondRow(int channel) const { return m_Channel[channel == 2 ? 1 : 0].Second; }
    // Shows the station editors that match the channel's protocol.
    void ApplyProtocol(int channel);

private:
    struct TChannel {
        TLayoutGroup* Group = nullptr;
        QWidget* Qiv = nullptr;
        QWidget* Kr = nullptr;
        QWidget* Sia = nullptr;
        QWidget* Second = nullptr;
        QWidget* QivCodes = nullptr;
        QWidget* SiaCodes = nullptr;
    };
    void BuildModem();
    void BuildCloud();
    void BuildIdentification();
    void BuildChannel(int channel);
    void BuildSerialAndTime();
    QWidget* StationEditors(int channel, const QString& protocol, TMemTable* table, QWidget* parent);

    TLayoutGroup* m_Modem = nullptr;
    TLayoutGroup* m_Cloud = nullptr;
    TLayoutGroup* m_Identification = nullptr;
    TLayoutGroup* m_Serial = nullptr;
    TLayoutGroup* m_Time = nullptr;
    TEditorRows* m_ModemRows = nullptr;
    int m_PinRow = 0;
    QList<int> m_ApnRows;
    bool m_SimPinShown = true;
    bool m_ApnShown = true;
    TChannel m_Channel[2];
};
