/*
 * Keeps the input table and a polarity lookup of NO and NC with translated captions. Change
 * handlers derive local display fields from module values: sensitivities in milliseconds become
 * seconds plus a seconds label, and ST becomes a boolean reported flag and back again. AddRecord
 * merges module rows by UID. FillDataset creates DefaultInputs default inputs in an empty table.
 * ModifyIncf, PostIncf and CancelIncf wrap one edit of the current row. Localize rebuilds the
 * lookup and relabels every row in the new language.
 */
#include "IncfDM.h"

#include "Common.Logger.h"
#include "Common.Messages.h"
#include "DBHelper.h"

#include <QLocale>

namespace {
TdmIncf* g_Incf = nullptr;

const QString kStatus = QStringLiteral("STATUS");
const QString kUid = QStringLiteral("UID");
const QString kSt = QStringLiteral("ST");
const QString kStDisplay = QStringLiteral("ST.DISPLAY");
} // namespace

TdmIncf::TdmIncf(QObject* parent) : TdmBase(QStringLiteral("dmIncf"), parent)
{
    g_Incf = this;
    m_UidPrefix = QStringLiteral("INCF");
    using enum TFieldType;
    m_Incf = std::make_unique<TMemTable>(QStringLiteral("mdIncf"));
    TMemTable& t = *m_Incf;
    DefineFields(t, {
        {"STATUS", ftInteger, 0, ctLocal},
        {"UID", ftString, 12, ctModule},
        {"ID", ftString, 8, ctModule},
        {"NAME", ftString, 15, ctModule},
        {"POL", ftString, 4, ctModule},
        {"ISEN", ftInteger, 0, ctModule},
        {"OSEN", ftInteger, 0, ctModule},
        {"PART", ftString, 4, ctModule},
        {"ZONE", ftString, 4, ctModule},
        {"ED", ftInteger, 0, ctModule},
        {"LD", ftInteger, 0, ctModule},
        {"H24", ftInteger, 0, ctModule},
        {"LIM", ftInteger, 0, ctModule},
        {"FORC", ftInteger, 0, ctModule},
        {"FOL", ftInteger, 0, ctModule},
        {"ISEN.DISPLAY", ftFloat, 0, ctLocal},
        {"OSEN.DISPLAY", ftString, 20, ctLocal},
        {"ISEN.DISPLAY.2", ftString, 50, ctLocal},
        {"OSEN.DISPLAY.2", ftString, 50, ctLocal},
        {"IDX", ftInteger, 0, ctLocal},
        {"CCODE", ftString, 3, ctModule},
        {"ST", ftString, 2, ctModule},
        {"ST.DISPLAY", ftBoolean, 0, ctLocal},
    });
    GuardModuleColumns(t, QStringLiteral("INCF"));
    // These four derived fields are marked read-only; only SensitivityChanged fills them.
    for (const char* calculated : {"ISEN.DISPLAY", "OSEN.DISPLAY", "ISEN.DISPLAY.2", "OSEN.DISPLAY.2"})
        t.FieldByName(QLatin1String(calculated)).SetReadOnly(true);
    t.OnNewRecord = [this](TMemTable& table) { NewIncfRow(table); };

    t.FieldByName(QStringLiteral("ISEN")).OnChange = [this](TField& f) {
        SensitivityChanged(f, QStringLiteral("ISEN.DISPLAY"), QStringLiteral("ISEN.DISPLAY.2"));
    };
    t.FieldByName(QStringLiteral("OSEN")).OnChange = [this](TField& f) {
        SensitivityChanged(f, QStringLiteral("OSEN.DISPLAY"), QStringLiteral("OSEN.DISPLAY.2"));
    };
    // An empty ST means the input is reported. ST.DISPLAY shows that as true, and unchecking it
    // writes "c" into ST. The shared m_OnDataChange flag keeps the two handlers from calling each
    // other.
    t.FieldByName(kSt).OnChange = [this](TField& f) {
        if (m_OnDataChange)
            return;
        TFlagGuard guard(m_OnDataChange);
        m_Incf->FieldByName(kStDisplay).SetAsBoolean(f.AsString().isEmpty());
    };
    t.FieldByName(kStDisplay).OnChange = [this](TField& f) {
        if (m_OnDataChange)
            return;
        TFlagGuard guard(m_OnDataChange);
        m_Incf->FieldByName(kSt).SetAsString(f.AsBoolean() ? QString() : QStringLiteral("c"));
    };
    // Giving an input a code, zone or partition means it is to be reported.
    for (const char* reported : {"CCODE", "ZONE", "PART"})
        t.FieldByName(QLatin1String(reported)).OnChange = [this](TField&) {
            // Skipped while a module read or write is running, so loading a row that has a code
            // keeps the ST value read with it. Otherwise, checking ST.DISPLAY also clears ST
            // through its handler.
            if (!ReadWriteRunning())
                m_Incf->FieldByName(kStDisplay).SetAsBoolean(true);
        };

    m_Polarity = std::make_unique<TMemTable>(QStringLiteral("mdPolarity"));
    // Captions are texts of the current language, longer than the module's keys.
    DefineFields(*m_Polarity, {{"ID", ftString, 5}, {"CAPTION", ftString, 50}});
    Localize();
}

TdmIncf::~TdmIncf()
{
    if (g_Incf == this)
        g_Incf = nullptr;
}

TdmIncf* TdmIncf::Instance() { return g_Incf; }

// Formats the milliseconds as seconds with two decimals and no group separator, then trims
// trailing zeros. For example, 500 becomes "0.50", then "0.5", giving "( = 0.5 Second)" with the
// word translated. 2000 becomes "2.00", then "2". Trimming only happens when a decimal point is
// present, so 100000 keeps "100". A value of 1234 rounds to "1.23".
QString TdmIncf::SecondsLabel(int milliseconds)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    QString number = locale.toString(milliseconds / 1000.0, 'f', 2);
    // "#0.##": no trailing zeros, no lone decimal separator.
    const QString point = locale.decimalPoint();
    if (number.contains(point)) {
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(point))
            number.chop(point.size());
    }
    return QStringLiteral("( = ") + number + QLatin1Char(' ') + Msg(QStringLiteral("Second")) + QLatin1Char(')');
}

// A null value clears both derived fields. The display field's own type decides the form:
// ISEN.DISPLAY is a float, so 500 gives 0.5, while OSEN.DISPLAY is a string, so 250 gives "0.25".
void TdmIncf::SensitivityChanged(TField& f, const QString& display, const QString& label)
{
    TMemTable& t = *m_Incf;
    TField& shown = t.FieldByName(display);
    if (f.IsNull()) {
        shown.Clear();
        t.FieldByName(label).Clear();
        return;
    }
    const double seconds = f.AsInteger() / 1000.0;
    if (shown.DataType() == TFieldType::ftFloat)
        shown.SetAsFloat(seconds);
    else
        shown.SetAsString(QString::number(seconds));
    t.FieldByName(label).SetAsString(SecondsLabel(f.AsInteger()));
}

// ST.DISPLAY is set under the guard so that ST keeps the value the helper gave it. The displays
// are then computed from the new row's sensitivities, and the UID is assigned last.
void TdmIncf::NewIncfRow(TMemTable& t)
{
    TDBHelper::InitFieldsOnNewRecord(t);
    {
        TFlagGuard guard(m_OnDataChange);
        t.FieldByName(kStDisplay).SetAsBoolean(true);
    }
    SensitivityChanged(t.FieldByName(QStringLiteral("ISEN")), QStringLiteral("ISEN.DISPLAY"), QStringLiteral("ISEN.DISPLAY.2"));
    SensitivityChanged(t.FieldByName(QStringLiteral("OSEN")), QStringLiteral("OSEN.DISPLAY"), QStringLiteral("OSEN.DISPLAY.2"));
    t.FieldByName(kUid).SetAsString(NextUid());
}

void TdmIncf::Localize()
{
    TMemTable& p = *m_Polarity;
    TDisableControlsGuard frozen(p);
    p.Close();
    p.Open();
    for (const auto& [id, caption] : {std::pair{"NO", "NormallyOpen"}, std::pair{"NC", "NormallyClose"}}) {
        p.Append();
        p.FieldByName(QStringLiteral("ID")).SetAsString(QLatin1String(id));
        p.FieldByName(QStringLiteral("CAPTION")).SetAsString(Msg(QLatin1String(caption)));
        p.Post();
    }
    p.First();

    // The seconds labels carry the word of the current language.
    TMemTable& t = *m_Incf;
    if (!t.Active() || t.IsEmpty())
        return;
    t.CheckBrowseMode();
    TDisableControlsGuard frozenInputs(t);
    const TBookmark current = t.GetBookmark();
    for (t.First(); !t.Eof(); t.Next()) {
        t.Edit();
        for (const char* field : {"ISEN", "OSEN"})
            if (!t.FieldByName(QLatin1String(field)).IsNull())
                t.FieldByName(QLatin1String(field) + QStringLiteral(".DISPLAY.2"))
                    .SetAsString(SecondsLabel(t.FieldByName(QLatin1String(field)).AsInteger()));
        t.Post();
    }
    if (t.BookmarkValid(current))
        t.GotoBookmark(current);
}

void TdmIncf::Init()
{
    TDisableControlsGuard frozen(*m_Incf);
    m_Incf->Close();
    m_Incf->Open();
}

void TdmIncf::AddRecord(const QString& record)
{
    const TModuleValues fromModule;
    TMemTable& t = *m_Incf;
    try {
        const TReplyRow row(record);
        const QString uid = row.Text(1);
        // The UID in reply position 1 selects an existing row to update; otherwise a new row is
        // appended. Note that CCODE is position 9 and ST is last at 16, and writing ISEN and OSEN
        // fills their displays.
        if (t.Locate(kUid, uid))
            t.Edit();
        else
            t.Append();
        const auto text = [&](const char* name, int pos) { t.FieldByName(QLatin1String(name)).SetAsString(row.Text(pos)); };
        const auto integer = [&](const char* name, int pos) { t.FieldByName(QLatin1String(name)).SetAsInteger(row.Integer(pos)); };
        text("UID", 1);
        text("ID", 2);
        text("NAME", 3);
        text("POL", 4);
        integer("ISEN", 5);
        integer("OSEN", 6);
        text("PART", 7);
        text("ZONE", 8);
        text("CCODE", 9);
        integer("ED", 10);
        integer("LD", 11);
        integer("H24", 12);
        integer("LIM", 13);
        integer("FORC", 14);
        integer("FOL", 15);
        text("ST", 16);
        t.Post();
    } catch (const std::exception& e) {
        ReadFailed(QStringLiteral("AddRecord (dmIncf)"), e, &t);
    }
}

void TdmIncf::FillDataset(TRecordStatus status)
{
    TdmBase::FillDataset(status);
    TMemTable& t = *m_Incf;
    if (!t.Active() || !t.IsEmpty())
        return;
    TDisableControlsGuard frozen(t);
    // Input i gets "IN<i>" as both ID and NAME, for example "IN1". A sensitivity of 500 shows as
    // 0.5 seconds. UID is not set here; NewIncfRow, the new-record handler, assigns it.
    for (int i = 1; i <= DefaultInputs; ++i) {
        t.Append();
        const auto set = [&t](const char* name, const QVariant& v) { t.FieldByName(QLatin1String(name)).SetValue(v); };
        set("STATUS", int(status));
        set("IDX", i);
        set("ID", QStringLiteral("IN%1").arg(i));
        set("NAME", QStringLiteral("IN%1").arg(i));
        set("POL", QStringLiteral("NO"));
        set("ISEN", 500);
        set("OSEN", 500);
        set("ED", 200);
        set("PART", QStringLiteral("01"));
        set("ZONE", QStringLiteral("001"));
        set("H24", 1);
        set("FORC", 1);
        set("CCODE", QStringLiteral("130"));
        t.Post();
    }
    t.First();
}

void TdmIncf::GetModifications(QStringList& todos)
{
    TDBHelper::GetModifications(QStringLiteral("INCF"), QStringLiteral("uid"), *m_Incf, todos, ImportMode());
}

// Returns false when there is no row to edit. Otherwise it ends any pending edit and puts the
// current row into edit, to be finished with PostIncf or CancelIncf.
bool TdmIncf::ModifyIncf()
{
    TMemTable& t = *m_Incf;
    if (!t.Active() || t.IsEmpty())
        return false;
    t.CheckBrowseMode();
    t.Edit();
    return true;
}

void TdmIncf::PostIncf(TRecordStatus status)
{
    TMemTable& t = *m_Incf;
    if (t.State() != TDataSetState::dsEdit && t.State() != TDataSetState::dsInsert)
        t.Edit();
    TField& s = t.FieldByName(kStatus);
    // A row still marked ssNew keeps that status, so it is written as new rather than as modified.
    if (s.AsInteger() != ssNew)
        s.SetAsInteger(status);
    t.Post();
}

void TdmIncf::CancelIncf() { m_Incf->Cancel(); }

TInputParameters TdmIncf::GetInputParameters(const QString& inputUid)
{
    // These defaults are returned when the table is closed, the UID is empty or no row matches.
    TInputParameters p{QStringLiteral("?"), QStringLiteral("000"), QStringLiteral("00")};
    TMemTable& t = *m_Incf;
    if (!t.Active())
        return p;
    t.CheckBrowseMode();
    TDisableControlsGuard frozen(t);
    // A bookmark of 0 stands for an empty table with no position to restore. Otherwise the
    // caller's current row is put back after Locate moves the cursor.
    const TBookmark current = t.IsEmpty() ? 0 : t.GetBookmark();
    if (!inputUid.isEmpty() && t.Locate(kUid, inputUid)) {
        p.Name = t.FieldByName(QStringLiteral("NAME")).AsString();
        p.Zone = t.FieldByName(QStringLiteral("ZONE")).AsString();
        p.Partition = t.FieldByName(QStringLiteral("PART")).AsString();
    }
    if (current && t.BookmarkValid(current))
        t.GotoBookmark(current);
    return p;
}
