/*
 * Holds the module's event-action table, of which the filter shows only the relay row. CMD holds
 * the stored command, Base64 of RelayPrefix plus the readable command. CMD.DECODED holds that
 * readable form, CMD.DISPLAY its type, and CMD.MIRROR the value last read from the module. The
 * three change handlers keep CMD, DECODED and DISPLAY in step, and m_OnCmdChange stops them from
 * re-entering one another. Rows come from a zipped data file when the table is empty. A read
 * updates only the command and its mirror. A write sends full row lines when statuses demand it,
 * and otherwise one cell property when the command differs from its mirror.
 */
#include "EvcfgexDM.h"

#include "Common.Base64.h"
#include "Common.Deployment.h"
#include "Common.Logger.h"
#include "Common.Zip.h"
#include "DBHelper.h"
#include "WriteLines.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace {
TdmEvcfgex* g_Evcfgex = nullptr;

const QString kUid = QStringLiteral("UID");
const QString kCmd = QStringLiteral("CMD");
const QString kDecoded = QStringLiteral("CMD.DECODED");
const QString kDisplay = QStringLiteral("CMD.DISPLAY");
const QString kMirror = QStringLiteral("CMD.MIRROR");

} // namespace

TdmEvcfgex::TdmEvcfgex(QObject* parent) : TdmBase(QStringLiteral("dmEvcfgex"), parent)
{
    g_Evcfgex = this;
    m_UidPrefix = QStringLiteral("EVCFGX");
    using enum TFieldType;
    m_Evcfgex = std::make_unique<TMemTable>(QStringLiteral("mdEvcfgex"));
    TMemTable& t = *m_Evcfgex;
    DefineFields(t, {
        {"STATUS", ftInteger, 0, ctLocal},
        {"UID", ftString, 12, ctModule},
        {"NAME", ftString, 20, ctModule},
        {"EV_TBL", ftString, 12, ctModule},
        {"EV_UID", ftString, 12, ctModule},
        {"TYPE", ftString, 4, ctModule},
        {"IF", ftString, 4, ctModule},
        {"REC_TBL", ftString, 12, ctModule},
        {"REC_UID", ftString, 12, ctModule},
        {"MSGT", ftString, 8, ctModule},
        {"CMD", ftString, 300, ctModule},
        {"CMD.DECODED", ftString, 40, ctLocal},
        {"CMD.DISPLAY", ftString, 20, ctLocal},
        // As wide as the command itself, so that a long command never differs from its copy.
        {"CMD.MIRROR", ftString, 300, ctLocal},
        {"EN", ftInteger, 0, ctModule},
    });
    GuardModuleColumns(t, QStringLiteral("EVCFGEX"));
    t.OnNewRecord = [this](TMemTable& table) {
        TDBHelper::InitFieldsOnNewRecord(table);
        table.FieldByName(kUid).SetAsString(NextUid());
        table.FieldByName(QStringLiteral("IF")).SetAsString(QStringLiteral("0"));
        table.FieldByName(QStringLiteral("EN")).SetAsInteger(1);
    };
    // This takes effect once Init switches filtering on; from then on bound views see only the
    // relay row.
    t.OnFilterRecord = [](TMemTable& table) {
        return table.FieldByName(kUid).AsString() == QLatin1String(RelayRowUid);
    };
    t.FieldByName(kCmd).OnChange = [this](TField& f) { CmdChanged(f); };
    t.FieldByName(kDecoded).OnChange = [this](TField& f) { DecodedChanged(f); };
    t.FieldByName(kDisplay).OnChange = [this](TField& f) { DisplayChanged(f); };
}

TdmEvcfgex::~TdmEvcfgex()
{
    if (g_Evcfgex == this)
        g_Evcfgex = nullptr;
}

TdmEvcfgex* TdmEvcfgex::Instance() { return g_Evcfgex; }

QString TdmEvcfgex::CommandType(const QString& decoded)
{
    if (decoded == QLatin1String("on"))
        return QStringLiteral("on");
    if (decoded == QLatin1String("off"))
        return QStringLiteral("off");
    // The types are tried in this order, so a decoded text holding both "mono" and "pulse" counts
    // as "mono". Exact "on" and "off" are checked first because "on" is part of other words.
    for (const char* type : {"mono", "switch", "pulse"})
        if (decoded.contains(QLatin1String(type)))
            return QLatin1String(type);
    return QString();
}

QString TdmEvcfgex::DefaultCommand(const QString& type)
{
    if (type == QLatin1String("mono"))
        return QStringLiteral("mono,1500");
    if (type == QLatin1String("on") || type == QLatin1String("off") || type == QLatin1String("switch"))
        return type;
    if (type == QLatin1String("pulse"))
        return QStringLiteral("pulse,10 100 1 5");
    return QString();
}

QString TdmEvcfgex::EncodeCommand(const QString& decoded)
{
    if (decoded.isEmpty())
        return QString();
    // An empty command encodes to empty, so clearing the readable form clears CMD instead of
    // storing the prefix alone.
    return QString::fromLatin1(TBase64Encoder::EncodeUTF8(QLatin1String(RelayPrefix) + decoded));
}

QString TdmEvcfgex::DecodeCommand(const QString& command)
{
    if (command.isEmpty())
        return QString();
    try {
        const QByteArray bytes = TBase64Encoder::DecodeBytes(command.toLatin1());
        // The first qstrlen(RelayPrefix) bytes are dropped unchecked; text that is not valid
        // Base64 gives an empty readable form, not an exception.
        return QString::fromUtf8(bytes.mid(qsizetype(qstrlen(RelayPrefix))));
    } catch (const std::exception&) {
        return QString();
    }
}

void TdmEvcfgex::CmdChanged(TField& f)
{
    if (m_OnCmdChange)
        return;
    // Example: CMD is set, so DECODED and DISPLAY are set here. Their handlers then see
    // m_OnCmdChange and return, so nothing re-encodes CMD.
    TFlagGuard guard(m_OnCmdChange);
    TMemTable& t = *m_Evcfgex;
    const QString decoded = DecodeCommand(f.AsString());
    t.FieldByName(kDecoded).SetAsString(decoded);
    t.FieldByName(kDisplay).SetAsString(CommandType(decoded));
}

void TdmEvcfgex::DecodedChanged(TField& f)
{
    if (m_OnCmdChange)
        return;
    TFlagGuard guard(m_OnCmdChange);
    TMemTable& t = *m_Evcfgex;
    t.FieldByName(kCmd).SetAsString(EncodeCommand(f.AsString()));
    t.FieldByName(kDisplay).SetAsString(CommandType(f.AsString()));
}

void TdmEvcfgex::DisplayChanged(TField& f)
{
    if (m_OnCmdChange)
        return;
    TFlagGuard guard(m_OnCmdChange);
    TMemTable& t = *m_Evcfgex;
    // Choosing a type replaces the readable command with that type's default; for example, "pulse"
    // sets DECODED to "pulse,10 100 1 5" and CMD to its encoding.
    const QString decoded = DefaultCommand(f.AsString());
    t.FieldByName(kDecoded).SetAsString(decoded);
    t.FieldByName(kCmd).SetAsString(EncodeCommand(decoded));
}

void TdmEvcfgex::Init()
{
    TMemTable& t = *m_Evcfgex;
    TDisableControlsGuard frozen(t);
    t.Close();
    t.Open();
    t.SetFiltered(true);
}

QString TdmEvcfgex::DataFile() const
{
    // A data file set in m_DataFile wins; otherwise the program data file with the ".mdc"
    // extension is used.
    return m_DataFile.isEmpty() ? ProgramDataFile(QStringLiteral(".mdc")) : m_DataFile;
}

void TdmEvcfgex::FillDataset(TRecordStatus status)
{
    TdmBase::FillDataset(status);
    TMemTable& t = *m_Evcfgex;
    // Filling happens only when the table holds no rows, so loaded or read rows are never
    // duplicated.
    if (!t.Active() || t.TotalRecordCount() > 0)
        return;
    const QString file = DataFile();
    if (file.isEmpty() || !QFileInfo::exists(file))
        return;
    LoadRows(file, status);
}

void TdmEvcfgex::LoadRows(const QString& fileName, TRecordStatus)
{
    TMemTable& t = *m_Evcfgex;
    try {
        // Read in memory: nothing is unpacked to the disk, so no member name can place a file
        // anywhere and nothing is left behind; only the data member is looked at.
        const QList<TArchiveMember> members = TZipReader::ReadAll(
            fileName, TDeployment::Instance().Value(TDeployment::kPackagePassword), TArchiveLimits(), TZipReader::nmAny);
        for (const TArchiveMember& member : members)
            if (member.Name == QLatin1String(DataMemberName))
                LoadRowsText(QString::fromUtf8(member.Data));
    } catch (const std::exception& e) {
        // A failure while a row is being appended leaves that row unposted, so it is cancelled
        // rather than kept half filled.
        if (t.State() == TDataSetState::dsInsert)
            t.Cancel();
        LogMessage(ltError, QStringLiteral("FillDataset (dmEvcfgex)"), QString::fromLocal8Bit(e.what()) + QStringLiteral("\r\n"));
    }
}

void TdmEvcfgex::LoadRowsText(const QString& text)
{
    TMemTable& t = *m_Evcfgex;
    TDisableControlsGuard frozen(t);
    for (QString line : text.split(QLatin1Char('\n'))) {
        line.remove(QLatin1Char('\r'));
        if (line.trimmed().isEmpty())
            continue;
        // Example: "<UID=A><CMD=B>" becomes "<UID=A<CMD=B", which splits into "", "UID=A" and
        // "CMD=B". The text before the first "<" is skipped.
        line.remove(QLatin1Char('>'));
        t.Append();
        bool hasMirror = false;
        const QStringList parts = line.split(QLatin1Char('<'));
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const qsizetype eq = parts[i].indexOf(QLatin1Char('='));
            // Only the first "=" separates, so the value keeps any later "=", such as Base64
            // padding. Names the table lacks are ignored, and a name without "=" clears that
            // field.
            const QString name = eq < 0 ? parts[i] : parts[i].left(eq);
            if (TField* f = t.FindField(name)) {
                // Setting CMD here runs CmdChanged, so DECODED and DISPLAY follow. A UID in the
                // file replaces the one the new-record handler gave.
                f->SetAsString(eq < 0 ? QString() : parts[i].mid(eq + 1));
                hasMirror = hasMirror || f->FieldName() == kMirror;
            }
        }
        // Until the module says otherwise it is taken to hold the default command,
        // so a module without the relay row is not sent a change nobody made.
        if (!hasMirror)
            t.FieldByName(kMirror).SetAsString(t.FieldByName(kCmd).AsString());
        t.Post();
    }
    t.First();
}

void TdmEvcfgex::AddRecord(const QString& record)
{
    const TModuleValues fromModule;
    TMemTable& t = *m_Evcfgex;
    try {
        const TReplyRow row(record);
        // Value 11 is the command and value 1 the UID, so shorter rows are refused before any
        // access.
        if (row.Count() < 12)
            throw std::out_of_range(QStringLiteral("EVCFGEX reply row with %1 values").arg(row.Count()).toStdString());
        const QString command = row.Text(11);
        // With allRows set, the row is found even when the filter hides it. Setting CMD and the
        // mirror together means the read value alone does not cause a write.
        TDBHelper::VisitRow(
            t, kUid, row.Text(1),
            [&command](TMemTable& table) {
                table.Edit();
                table.FieldByName(kCmd).SetAsString(command);
                table.FieldByName(kMirror).SetAsString(command);
                table.Post();
            },
            true);
    } catch (const std::exception& e) {
        ReadFailed(QStringLiteral("AddRecord (%1)").arg(Name()), e, &t);
    }
}

void TdmEvcfgex::GetModifications(QStringList& todos)
{
    TMemTable& t = *m_Evcfgex;
    if (!t.Active())
        return;
    // A row line from the status already carries the command, so the separate cell property is
    // sent only when no row line was built.
    if (TDBHelper::GetModifications(QStringLiteral("EVCFGEX"), QStringLiteral("uid"), t, todos, ImportMode()))
        return;
    if (t.IsEmpty())
        return;
    // Row 0 is read by position, whatever the cursor or filter; that row is taken to be the relay
    // row.
    const QString command = t.RowValue(0, t.FieldByName(kCmd).Index()).toString();
    const QString mirror = t.RowValue(0, t.FieldByName(kMirror).Index()).toString();
    if (command == mirror)
        return;
    const QString uid = t.RowValue(0, t.FieldByName(kUid).Index()).toString();
    // Both values go into a cell address of the form "EVCFGEX::<uid=U>::cmd=C", so a "::" or "<"
    // in either one would split that address.
    TDBHelper::CheckValue(QStringLiteral("EVCFGEX"), kUid, uid);
    TDBHelper::CheckValue(QStringLiteral("EVCFGEX"), kCmd, command);
    todos.append(QStringLiteral("PROP") + QChar(TDBHelper::ETX) + QStringLiteral("EVCFGEX::<uid=") + uid +
                 QStringLiteral(">::cmd=") + command);
    if (TWriteTrace::Active()) {
        TWriteLine what;
        what.Kind = TWriteLine::wkCell;
        what.Text = todos.last();
        what.Table = QStringLiteral("EVCFGEX");
        what.Key = uid;
        what.Data = &t;
        what.Row = t.RowBookmark(0);
        what.Fields << kCmd;
        what.ReadField = kMirror;
        TWriteTrace::Note({what});
    }
}

void TdmEvcfgex::InitEvcfgexMirror()
{
    TMemTable& t = *m_Evcfgex;
    if (!t.Active() || t.IsEmpty())
        return;
    // EnsureEditing reports whether it switched the row into editing, and the row is posted only
    // in that case, so an edit already open stays open for its owner.
    const bool post = EnsureEditing(t);
    t.FieldByName(kMirror).SetAsString(t.FieldByName(kCmd).AsString());
    if (post)
        t.Post();
}

QString TdmEvcfgex::GetEvexName(const QString& uid)
{
    QString name = QStringLiteral("?");
    // With allRows set, rows the filter hides are searched too; "?" stays when the UID is empty or
    // not found.
    if (!uid.isEmpty())
        TDBHelper::VisitRow(
            *m_Evcfgex, kUid, uid, [&name](TMemTable& t) { name = t.FieldByName(QStringLiteral("NAME")).AsString(); },
            true);
    return name;
}

bool TdmEvcfgex::RelayCommandEditable() const { return m_Evcfgex->Active() && !m_Evcfgex->IsEmpty(); }
