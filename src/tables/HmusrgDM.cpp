/*
 * Keeps the single user-group row and turns two module values into editable local fields: the
 * encrypted PWH becomes clear text in PWH.DISPLAY, and the TMASK bit mask becomes five check-box
 * flags. Change handlers on each side keep each pair in step, and guard flags stop a write from
 * one side from bouncing back. A mirror table holds the module values last read or filled.
 * AddRecord and FillDataset refresh the mirror after posting, and GetModifications compares the
 * row against it to decide whether the row counts as modified.
 */
#include "HmusrgDM.h"

#include "Common.AES.h"
#include "Common.Deployment.h"
#include "Common.Logger.h"
#include "DBHelper.h"

namespace {
TdmHmusrg* g_Hmusrg = nullptr;

const QString kUid = QStringLiteral("UID");
const QString kPwh = QStringLiteral("PWH");
const QString kPwhDisplay = QStringLiteral("PWH.DISPLAY");
const QString kTmask = QStringLiteral("TMASK");

QString FlagName(int box) { return QStringLiteral("TMASK.DISPLAY.%1").arg(box); }

// When either field is a string, the two compare as text. Otherwise two nulls count as equal, a
// null and a set value differ, and two set values compare by QVariant equality.
bool SameValue(const TField& a, const TField& b)
{
    if (a.DataType() == TFieldType::ftString || b.DataType() == TFieldType::ftString)
        return a.AsString() == b.AsString();
    const QVariant va = a.Value();
    const QVariant vb = b.Value();
    if (va.isValid() != vb.isValid())
        return false;
    return !va.isValid() || va == vb;
}
} // namespace

TdmHmusrg::TdmHmusrg(QObject* parent) : TdmBase(QStringLiteral("dmHmusrg"), parent)
{
    g_Hmusrg = this;
    m_UidPrefix = QStringLiteral("HMUSRG");
    using enum TFieldType;
    m_Hmusrg = std::make_unique<TMemTable>(QStringLiteral("mdHmusrg"));
    TMemTable& t = *m_Hmusrg;
    DefineFields(t, {
        {"STATUS", ftInteger, 0, ctLocal},
        {"UID", ftString, 12, ctModule},
        {"NAME", ftString, 30, ctModule},
        {"PWH", ftString, 64, ctModule},
        {"PWH.DISPLAY", ftString, 64, ctLocal},
        {"PERMF", ftInteger, 0, ctModule},
        {"TMASK", ftInteger, 0, ctModule},
    });
    GuardModuleColumns(t, QStringLiteral("HMUSRG"));
    for (int box = 1; box <= 5; ++box)
        t.AddField(FlagName(box), ftBoolean, 0, ctLocal);
    t.OnNewRecord = [](TMemTable& table) {
        TDBHelper::InitFieldsOnNewRecord(table);
        table.FieldByName(QStringLiteral("PERMF")).SetAsInteger(2147483647);
        table.FieldByName(kTmask).SetAsInteger(11);
    };

    // Decrypts PWH into PWH.DISPLAY, with trailing NUL bytes chopped. m_OnEncrypting stops the
    // PWH.DISPLAY handler from re-encrypting what this writes. A decryption error is logged and
    // leaves the display empty.
    t.FieldByName(kPwh).OnChange = [this](TField& f) {
        if (m_OnEncrypting)
            return;
        TFlagGuard guard(m_OnEncrypting);
        QString clear;
        if (!f.AsString().isEmpty()) {
            try {
                QByteArray plain = TEncryptionAES::DecryptStringECBAES(f.AsString().toLatin1());
                while (!plain.isEmpty() && plain.back() == '\0')
                    plain.chop(1);
                clear = QString::fromLatin1(plain);
            } catch (const std::exception& e) {
                LogMessage(ltWarning, QStringLiteral("PwhChange (dmHmusrg)"), QString::fromLocal8Bit(e.what()));
            }
        }
        m_Hmusrg->FieldByName(kPwhDisplay).SetAsString(clear);
    };
    // An empty clear text clears PWH instead of encrypting an empty string.
    t.FieldByName(kPwhDisplay).OnChange = [this](TField& f) {
        if (m_OnEncrypting)
            return;
        TFlagGuard guard(m_OnEncrypting);
        const QString clear = f.AsString();
        m_Hmusrg->FieldByName(kPwh).SetAsString(
            clear.isEmpty() ? QString() : QString::fromLatin1(TEncryptionAES::EncryptStringECBAES(clear.toLatin1())));
    };
    // Box n is checked when its CategoryBits entry is set in the mask. For example, the default
    // mask 11 is 1+2+8, which checks boxes 1, 2 and 3 and leaves box 4 (bit 4) and box 5 (bit 16)
    // clear.
    t.FieldByName(kTmask).OnChange = [this](TField& f) {
        if (m_OnDataChange)
            return;
        TFlagGuard guard(m_OnDataChange);
        const int mask = f.AsInteger();
        for (int box = 1; box <= 5; ++box)
            m_Hmusrg->FieldByName(FlagName(box)).SetAsBoolean(mask & CategoryBits[box - 1]);
    };
    for (int box = 1; box <= 5; ++box)
        t.FieldByName(FlagName(box)).OnChange = [this](TField&) {
            if (m_OnDataChange)
                return;
            TFlagGuard guard(m_OnDataChange);
            int mask = 0;
            for (int n = 1; n <= 5; ++n)
                if (m_Hmusrg->FieldByName(FlagName(n)).AsBoolean())
                    mask += CategoryBits[n - 1];
            m_Hmusrg->FieldByName(kTmask).SetAsInteger(mask);
        };

    m_HmusrgMirror = std::make_unique<TMemTable>(QStringLiteral("mdHmusrgMirror"));
    m_HmusrgMirror->CopyStructureFrom(t);
    for (TField* f : m_HmusrgMirror->Fields())
        f->SetTag(ctLocal);
}

TdmHmusrg::~TdmHmusrg()
{
    if (g_Hmusrg == this)
        g_Hmusrg = nullptr;
}

TdmHmusrg* TdmHmusrg::Instance() { return g_Hmusrg; }

void TdmHmusrg::Init()
{
    {
        TDisableControlsGuard frozen(*m_Hmusrg);
        m_Hmusrg->Close();
        m_Hmusrg->Open();
    }
    InitHmusrgMirror();
}

// Resets the mirror to exactly one row holding the module-tagged values of the table's current
// record. When the table is closed or empty, that row stays blank.
void TdmHmusrg::InitHmusrgMirror()
{
    TMemTable& mirror = *m_HmusrgMirror;
    TDisableControlsGuard frozen(mirror);
    mirror.Close();
    mirror.Open();
    mirror.Append();
    const TMemTable& t = *m_Hmusrg;
    if (t.Active() && !t.IsEmpty())
        for (const TField* f : t.Fields())
            if (f->Tag() == ctModule)
                mirror.FieldByName(f->FieldName()).SetValue(f->Value());
    mirror.Post();
}

// The first row is edited if there is one, otherwise a row is appended, so a later reply
// overwrites the earlier one. The reply positions 1 to 5 are UID, NAME, PWH, PERMF and TMASK.
// Writing PWH and TMASK fires their handlers, which fill the clear password and the flags. Any
// exception goes to ReadFailed.
void TdmHmusrg::AddRecord(const QString& record)
{
    const TModuleValues fromModule;
    TMemTable& t = *m_Hmusrg;
    try {
        const TReplyRow row(record);
        if (t.IsEmpty()) {
            t.Append();
        } else {
            t.CheckBrowseMode();
            t.First();
            t.Edit();
        }
        t.FieldByName(kUid).SetAsString(row.Text(1));
        t.FieldByName(QStringLiteral("NAME")).SetAsString(row.Text(2));
        t.FieldByName(kPwh).SetAsString(row.Text(3));
        t.FieldByName(QStringLiteral("PERMF")).SetAsString(row.Text(4));
        t.FieldByName(kTmask).SetAsInteger(row.Integer(5));
        t.Post();
        InitHmusrgMirror();
    } catch (const std::exception& e) {
        ReadFailed(QStringLiteral("AddRecord (dmHmusrg)"), e, &t);
    }
}

// The password is written to PWH.DISPLAY so that its handler stores the encrypted form in PWH.
// PERMF and TMASK come from the new-record handler. Refreshing the mirror afterwards makes the
// default values the baseline for comparison.
void TdmHmusrg::FillDataset(TRecordStatus status)
{
    TdmBase::FillDataset(status);
    TMemTable& t = *m_Hmusrg;
    if (!t.Active() || !t.IsEmpty())
        return;
    {
        TDisableControlsGuard frozen(t);
        t.Append();
        t.FieldByName(QStringLiteral("STATUS")).SetAsInteger(status);
        t.FieldByName(QStringLiteral("NAME")).SetAsString(QStringLiteral("DEFAULT"));
        t.FieldByName(kPwhDisplay).SetAsString(TDeployment::Instance().Value(TDeployment::kDefaultGroupPassword));
        t.FieldByName(kUid).SetAsString(NextUid());
        t.Post();
    }
    InitHmusrgMirror();
}

void TdmHmusrg::GetModifications(QStringList& todos)
{
    TMemTable& t = *m_Hmusrg;
    if (!t.Active())
        return;
    const TMemTable& mirror = *m_HmusrgMirror;
    // Only a row with status ssNone is promoted to ssModified, so new rows keep their status.
    // EnsureEditing reports whether it opened the edit, and only then does this code post.
    if (!t.IsEmpty() && mirror.Active() && !mirror.IsEmpty()) {
        bool differs = false;
        for (const TField* f : t.Fields())
            if (f->Tag() == ctModule)
                if (const TField* m = mirror.FindField(f->FieldName()); m && !SameValue(*f, *m))
                    differs = true;
        TField& status = t.FieldByName(QStringLiteral("STATUS"));
        if (differs && status.AsInteger() == ssNone) {
            const bool post = EnsureEditing(t);
            status.SetAsInteger(ssModified);
            if (post)
                t.Post();
        }
    }
    TDBHelper::GetModifications(QStringLiteral("HMUSRG"), QStringLiteral("uid"), t, todos, ImportMode(), &mirror);
}

// Reads the UID of row 0 directly, without moving the cursor. Returns an empty string when the
// table is closed or empty.
QString TdmHmusrg::GroupUid()
{
    TMemTable& t = *m_Hmusrg;
    if (!t.Active() || t.IsEmpty())
        return QString();
    return t.RowValue(0, t.FieldByName(kUid).Index()).toString();
}
