/*
 * Provides the services every configuration table module shares: zero-padded row identifiers from
 * a per-module counter, and read-only checks of the settings and the application manager. It also
 * holds the column hooks that mark rows modified or check text values, and the path a failed reply
 * row takes. One read-failure handler serves every module.
 */
#include "BaseDM.h"

#include "ApplicationManager.h"
#include "Common.Logger.h"
#include "DBHelper.h"
#include "Settings.h"

namespace {
std::function<void()>& ReadFailureHandler()
{
    // Built on the first call, so setting or reading it never depends on the order of static
    // initialisation.
    static std::function<void()> handler;
    return handler;
}
} // namespace

TdmBase::TdmBase(const QString& name, QObject* parent) : QObject(parent), m_Name(name)
{
    setObjectName(name);
}

TdmBase::~TdmBase() = default;

void TdmBase::FillDataset(TRecordStatus) { m_UidRunningNumber = 0; }

QString TdmBase::MakeUid(const QString& prefix, int number)
{
    // The number is padded to fill ten characters: "INCF" gives a width of 6 and INCF000001. A
    // prefix of nine or more characters still gets at least one digit. A number wider than the
    // padding is kept whole: "INCF" with 1234567 gives INCF1234567.
    const int width = qMax(1, 10 - int(prefix.size()));
    return prefix + QStringLiteral("%1").arg(number, width, 10, QLatin1Char('0'));
}

QString TdmBase::NextUid()
{
    // Incremented before use, so the first identifier after construction or FillDataset ends in 1.
    ++m_UidRunningNumber;
    return MakeUid(m_UidPrefix, m_UidRunningNumber);
}

void TdmBase::LanguageChanging()
{
    LogMessage(ltDebug, QStringLiteral("LanguageChanging (%1)").arg(QString::fromLatin1(metaObject()->className())),
               QStringLiteral("Language changing.."));
}

void TdmBase::LanguageChanged()
{
    LogMessage(ltDebug, QStringLiteral("LanguageChanged (%1)").arg(QString::fromLatin1(metaObject()->className())),
               QStringLiteral("Language changed."));
}

void TdmBase::SetReadFailureHandler(std::function<void()> handler) { ReadFailureHandler() = std::move(handler); }

void TdmBase::ReportReadFailure()
{
    if (const auto& handler = ReadFailureHandler())
        handler();
}

bool TdmBase::ImportMode()
{
    const TSettings* s = TSettings::Instance();
    // A closed or empty settings table is never read, so a missing record reads as false.
    return s && s->mdSettings()->Active() && !s->mdSettings()->IsEmpty() && s->AsBoolean(QStringLiteral("IMPORT"));
}

bool TdmBase::ReadWriteRunning()
{
    const TSettings* s = TSettings::Instance();
    return s && s->mdSettings()->Active() && !s->mdSettings()->IsEmpty()
           && s->AsInteger(QStringLiteral("READ_WRITE_OPERATION_STATUS")) != 0;
}

bool TdmBase::InitPhase()
{
    const TApplicationManager* m = TApplicationManager::Instance();
    return m && m->m_InitPhase;
}

void TdmBase::MarkRowModified(TField& field)
{
    if (InitPhase() || ReadWriteRunning())
        return;
    TMemTable& table = field.DataSet();
    // Only an edited existing row is marked; a row being inserted keeps the status its new-row
    // handler gives it. Only ssNone changes, so ssNew and ssDeleted rows keep their status.
    if (table.State() != TDataSetState::dsEdit)
        return;
    TField* status = table.FindField(QStringLiteral("STATUS"));
    if (status && status->AsInteger() == ssNone)
        status->SetAsInteger(ssModified);
}

void TdmBase::HookModuleColumns(TMemTable& table)
{
    for (TField* f : table.Fields())
        if (f->Tag() == ctModule)
            f->OnChange = &TdmBase::MarkRowModified;
}

void TdmBase::GuardModuleColumns(TMemTable& table, const QString& moduleTable)
{
    for (TField* f : table.Fields()) {
        if (f->DataType() != TFieldType::ftString)
            continue;
        // The tag is read at each change: the factory lock moves properties between 1 and 11,
        // and a locked one is never sent.
        f->OnValidate = [moduleTable](const TField& field, const QVariant& value) {
            if (field.Tag() == ctModule && !TModuleValues::Active())
                TDBHelper::CheckValue(moduleTable, field.FieldName(), value.toString());
        };
    }
}

void TdmBase::DefineFields(TMemTable& table, std::initializer_list<TFieldDef> fields)
{
    for (const TFieldDef& f : fields)
        table.AddField(QLatin1String(f.Name), f.Type, f.Size, f.Tag);
}

void TdmBase::ReadFailed(const QString& sender, const std::exception& e, TMemTable* table)
{
    LogError(sender, e);
    if (table) {
        try {
            // An insert is cancelled, so no half-filled row stays. An edit is posted, keeping what
            // was already assigned; if that post throws too, the edit is cancelled and the second
            // error logged.
            if (table->State() == TDataSetState::dsInsert)
                table->Cancel();
            else if (table->State() == TDataSetState::dsEdit)
                table->Post();
        } catch (const std::exception& again) {
            table->Cancel();
            LogError(sender, again);
        }
    }
    ReportReadFailure();
}

bool TdmBase::EnsureEditing(TMemTable& table)
{
    // False when the row is already being edited or inserted, so the caller leaves posting to
    // whoever opened the edit.
    if (table.State() == TDataSetState::dsEdit || table.State() == TDataSetState::dsInsert)
        return false;
    table.Edit();
    return true;
}

QString TdmBase::ProgramDataFile(const QString& extension)
{
    const TApplicationManager* m = TApplicationManager::Instance();
    if (!m)
        return QString();
    return m->DataFolder() + QLatin1Char('/') + m->DataBaseName() + extension;
}
