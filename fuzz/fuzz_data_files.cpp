// The data files installed beside the program, which a user or a broken installation can replace:
// the Contact ID code list (".ccl", a table file of the in-memory table's own form) and the
// default extended event actions (".mdc", a password-protected zip holding one text member of
// "<FIELD=value>" rows). Whatever the bytes: the code list loads or stays empty and every row
// gets its caption; the actions load or stay empty, the table never left in insert or edit
// state, and nothing is unpacked into the program's temporary folder.
//
// Input: byte 0 even: the rest is the ".ccl" file. Odd: the rest is the ".mdc" file when it
// starts with "PK", otherwise the text of its data member, packed by the target.

#include "FuzzSupport.h"

#include "Common.Deployment.h"
#include "Common.MemTable.h"
#include "Common.Zip.h"
#include "EvcfgexDM.h"
#include "IncfDM.h"
#include "InevDM.h"

namespace {

struct TDataFixture {
    TFuzzInstallation Installation;
    TdmIncf Incf;
    TdmInev Inev{Incf};
    TdmEvcfgex Evcfgex;
};

QByteArray PackDataMember(const QByteArray& text)
{
    const QString archive = FuzzFolder().filePath(QStringLiteral("packed.mdc"));
    TZipWriter w(archive, TDeployment::Instance().Value(TDeployment::kPackagePassword));
    w.AddData(QLatin1String(TdmEvcfgex::DataMemberName), text);
    w.Close();
    QFile f(archive);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TDataFixture* fixture = new TDataFixture;
    if (size < 1)
        return 0;
    const QByteArray bytes = FuzzBytes(data + 1, size - 1);
    const TApplicationManager& manager = *fixture->Installation.Manager;

    if (data[0] % 2 == 0) {
        FuzzWrite(manager.DataFolder() + QLatin1Char('/') + manager.DataBaseName() + QStringLiteral(".ccl"), bytes);
        TMemTable& list = *fixture->Inev.mdCidList();
        list.Close();
        fixture->Inev.Localize();
        Check(list.Active() && list.State() == TDataSetState::dsBrowse);
        list.SetFiltered(false);
        const TField* caption = list.FindField(QStringLiteral("CAPTION"));
        Check(caption != nullptr);
        for (list.First(); !list.Eof(); list.Next())
            Check(!caption->AsString().isEmpty());
        for (TCidListFilter filter : {clfNewEvent, clfRecovery, clfNone})
            fixture->Inev.SetCidListFilter(filter);
        return 0;
    }

    const QByteArray archive = bytes.startsWith("PK") ? bytes : PackDataMember(bytes);
    fixture->Evcfgex.SetDataFile(FuzzFile(QStringLiteral("actions.mdc"), archive));
    fixture->Evcfgex.Init();
    fixture->Evcfgex.FillDataset(ssNone);
    TMemTable& t = *fixture->Evcfgex.mdEvcfgex();
    Check(t.Active() && t.State() == TDataSetState::dsBrowse);
    Check(QDir(manager.TempPath()).isEmpty());
    (void)fixture->Evcfgex.RelayCommandEditable();
    (void)fixture->Evcfgex.GetEvexName(QLatin1String(TdmEvcfgex::RelayRowUid));
    QStringList todos;
    fixture->Evcfgex.GetModifications(todos);
    return 0;
}
