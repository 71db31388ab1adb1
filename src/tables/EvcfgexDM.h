#pragma once
// The extended event actions of the module ("EVCFGEX"). The default table ships in a
// password-protected data file beside the program; of the module's table only the relay
// command of the one row the user edits is read back and written as a single cell.
// The command is kept Base64 as the module stores it, in clear, and as its operation type.

#include "BaseDM.h"

#include <memory>

class TdmEvcfgex : public TdmBase {
    Q_OBJECT
public:
    static constexpr const char* RelayRowUid = "EVCFGX0001";
    static constexpr const char* DataMemberName = "novaSET_PRO.evcfgex";
    static constexpr const char* RelayPrefix = "REL1,";

    explicit TdmEvcfgex(QObject* parent = nullptr);
    ~TdmEvcfgex() override;
    static TdmEvcfgex* Instance();

    // Filtered so that only the relay row shows.
    TMemTable* mdEvcfgex() const { return m_Evcfgex.get(); }

    void Localize() override {}
    void Init() override;
    // The module's relay row: its command and the command mirror. Other rows are ignored.
    void AddRecord(const QString& record) override;
    // The default rows from the data file, when the table is empty. A missing or unreadable
    // file leaves the table empty, and with it the relay command not editable.
    void FillDataset(TRecordStatus status) override;
    // Row lines when rows changed status (import mode: every row); otherwise one cell line
    // for a changed relay command.
    void GetModifications(QStringList& todos) override;
    void InitEvcfgexMirror();

    // Name of any row, "?" when there is none.
    QString GetEvexName(const QString& uid);
    // The relay row exists, so its command can be edited.
    bool RelayCommandEditable() const;

    // The type a clear command shows, and the command a type starts with.
    static QString CommandType(const QString& decoded);
    static QString DefaultCommand(const QString& type);
    static QString EncodeCommand(const QString& decoded);   // Base64 of "REL1," + command
    static QString DecodeCommand(const QString& command);   // empty when it does not decode

    // The data file (zip) and its password; the program's own unless set.
    void SetDataFile(const QString& fileName) { m_DataFile = fileName; }
    QString DataFile() const;

private:
    void CmdChanged(TField& f);
    void DecodedChanged(TField& f);
    void DisplayChanged(TField& f);
    void LoadRows(const QString& fileName, TRecordStatus status);
    // The data member's text: one row a line, "<FIELD=value>" pieces; unknown fields are left out.
    void LoadRowsText(const QString& text);

    std::unique_ptr<TMemTable> m_Evcfgex;
    bool m_OnCmdChange = false;
    QString m_DataFile;
};
