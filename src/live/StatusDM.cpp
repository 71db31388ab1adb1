/*
 * Keeps the module's status in two forms: one row with a column per status key, and a list of key,
 * caption, raw value and decoded text rows grouped for display. GetStatus clears both and sends
 * "REM:STS1?"; on success ApplySnapshot fills the row and appends one list row per snapshot key,
 * after which single "{key=value}" messages from the information stream update the row's column
 * and the matching list row, or append one. Writing a list row's value fires ItemValueChanged,
 * which decodes the text and, outside a redecode, emits the change signals. Localize and Init
 * redecode existing rows, since captions, groups and texts depend on the language and the Wi-Fi
 * setting.
 */
#include "StatusDM.h"

#include "Common.Logger.h"
#include "Common.Messages.h"
#include "DBHelper.h"

#include <QLocale>
#include <QPointer>

#include <stdexcept>

namespace {
// The last constructed module, returned by Instance; the destructor clears it only while it still
// points at the module being destroyed.
TdmStatus* g_Status = nullptr;

const QString kGroupIndex = QStringLiteral("GROUP.INDEX");
const QString kCaption = QStringLiteral("ITEM.CAPTION");
const QString kKey = QStringLiteral("ITEM.KEY");
const QString kValue = QStringLiteral("ITEM.VALUE");
const QString kValueText = QStringLiteral("ITEM.VALUE.TEXT");
// Stream keys are matched on this many leading characters, the width of the list's key column.
constexpr int kKeySize = 10;

// Keys of each group, without parameter; a key in none of them is group 0.
const QStringList kGsmGroups[5] = {
    {QStringLiteral("FWv"), QStringLiteral("SIMID"), QStringLiteral("TPv"), QStringLiteral("TID"), QStringLiteral("PWR"),
     QStringLiteral("HOOK"), QStringLiteral("sarm")},
    {QStringLiteral("DTS"), QStringLiteral("IUTM"), QStringLiteral("SUTM"), QStringLiteral("GUTM"), QStringLiteral("GTRA")},
    {QStringLiteral("GSMP"), QStringLiteral("ACT"), QStringLiteral("RFP"), QStringLiteral("GIPA"), QStringLiteral("SCNT"),
     QStringLiteral("GST"), QStringLiteral("TAST")},
    {QStringLiteral("IN1"), QStringLiteral("IN2"), QStringLiteral("IN3"), QStringLiteral("IN4"), QStringLiteral("REL1")},
    {QStringLiteral("S1S"), QStringLiteral("S2S")},
};
// Differs from the GSM table: no SIMID, GUTM, GSMP, ACT or GST, and WSCP in group 3, so a key's
// group, or whether it has one, depends on the version.
const QStringList kWifiGroups[5] = {
    {QStringLiteral("FWv"), QStringLiteral("TPv"), QStringLiteral("TID"), QStringLiteral("PWR"), QStringLiteral("HOOK"),
     QStringLiteral("sarm")},
    {QStringLiteral("DTS"), QStringLiteral("IUTM"), QStringLiteral("SUTM"), QStringLiteral("GTRA")},
    {QStringLiteral("RFP"), QStringLiteral("GIPA"), QStringLiteral("SCNT"), QStringLiteral("WSCP"), QStringLiteral("TAST")},
    {QStringLiteral("IN1"), QStringLiteral("IN2"), QStringLiteral("IN3"), QStringLiteral("IN4"), QStringLiteral("REL1")},
    {QStringLiteral("S1S"), QStringLiteral("S2S")},
};

QString BaseKey(const QString& key)
{
    // The parameter of a key follows the first dot: "sarm.01" has base "sarm"; a key without a dot
    // is its own base.
    const qsizetype dot = key.indexOf(QLatin1Char('.'));
    return dot < 0 ? key : key.left(dot);
}

bool Is(const QString& a, const char* b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

bool IsStationKey(const QString& base) { return Is(base, "S1S") || Is(base, "S2S"); }

int StrictInteger(const QString& text)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok)
        throw std::invalid_argument(("'" + text + "' is not an integer").toStdString());
    return v;
}

// Throws when the language lacks the message, so such a value shows "?" rather than an empty text.
QString Required(const QString& prefix, const QString& suffix)
{
    bool found = false;
    const QString text = FindMessage(prefix, suffix, &found);
    if (!found)
        throw std::invalid_argument(("no message " + prefix + suffix).toStdString());
    return text;
}

QString ErrorWithStack(const std::exception& e) { return QString::fromLocal8Bit(e.what()) + QStringLiteral("\r\n") + StackText(); }

// Leaves a table out of insert or edit state after a failure, dropping the pending change.
void CancelPending(TMemTable& t)
{
    // Only an open insert or edit is cancelled; a table already browsing is left alone, so this
    // can follow any failure.
    if (t.State() == TDataSetState::dsInsert || t.State() == TDataSetState::dsEdit)
        t.Cancel();
}
} // namespace

// Entry i names snapshot value i + 1: S1S and S2S are values 18 and 19, which ApplySnapshot trims
// to their state, and "sarm.01" is value 20, which only the list receives.
const QStringList TdmStatus::SnapshotKeys = {
    QStringLiteral("RFP"),  QStringLiteral("DTS"),  QStringLiteral("FWv"),  QStringLiteral("HOOK"),    QStringLiteral("REL1"),
    QStringLiteral("IN1"),  QStringLiteral("IN2"),  QStringLiteral("IN3"),  QStringLiteral("IN4"),     QStringLiteral("SIMID"),
    QStringLiteral("GUTM"), QStringLiteral("PWR"),  QStringLiteral("ACT"),  QStringLiteral("GSMP"),    QStringLiteral("TID"),
    QStringLiteral("TPv"),  QStringLiteral("TAST"), QStringLiteral("S1S"),  QStringLiteral("S2S"),     QStringLiteral("sarm.01")};

const QString TdmStatus::ModuleStatusFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

TdmStatus::TdmStatus(QObject* parent) : TdmBase(QStringLiteral("dmStatus"), parent), m_Jobs(this)
{
    g_Status = this;
    CreateTables();
}

TdmStatus::~TdmStatus()
{
    if (g_Status == this)
        g_Status = nullptr;
}

TdmStatus* TdmStatus::Instance() { return g_Status; }

void TdmStatus::CreateTables()
{
    using enum TFieldType;
    m_ModuleStatus = std::make_unique<TMemTable>(QStringLiteral("mdModuleStatus"));
    DefineFields(*m_ModuleStatus, {
        {"ACT", ftString, 20},   {"PRN", ftString, 20},   {"DTS", ftString, 20},  {"RFP", ftInteger},
        {"FWV", ftString, 20},   {"SCNT", ftInteger},     {"GIPA", ftString, 20}, {"SIMID", ftString, 36},
        {"GST", ftString, 20},   {"SUTM", ftInteger},     {"GTRA", ftInteger},    {"TPV", ftString, 20},
        {"GUTM", ftInteger},     {"PWR", ftFloat},        {"HOOK", ftInteger},    {"TID", ftString, 20},
        {"IN1", ftInteger},      {"IN2", ftInteger},      {"IN3", ftInteger},     {"IN4", ftInteger},
        {"S1S", ftInteger},      {"S2S", ftInteger},      {"IUTM", ftInteger},    {"REL1", ftInteger},
        {"TAST", ftString, 1},   {"SARM", ftInteger},     {"GSMP", ftString, 50},
    });
    for (TField* f : m_ModuleStatus->Fields())
        f->SetReadOnly(true);

    m_ModuleStatus2 = std::make_unique<TMemTable>(QStringLiteral("mdModuleStatus2"));
    DefineFields(*m_ModuleStatus2, {
        {"GROUP.INDEX", ftInteger},
        {"ITEM.CAPTION", ftString, 50},
        {"ITEM.KEY", ftString, kKeySize},
        {"ITEM.VALUE", ftString, 50},
        {"ITEM.VALUE.TEXT", ftString, 50},
    });
    for (TField* f : m_ModuleStatus2->Fields())
        f->SetReadOnly(true);
    // This handler is what decodes a list row; it reads the row's key, so writers set the key
    // before the value.
    m_ModuleStatus2->FieldByName(kValue).OnChange = [this](TField& f) { ItemValueChanged(f); };

    m_StatusGroups = std::make_unique<TMemTable>(QStringLiteral("mdStatusGroups"));
    DefineFields(*m_StatusGroups, {{"VALUE", ftInteger}, {"CAPTION", ftString, 50}});
}

// Read from the settings on every call, so a version switch takes effect at the next decode;
// without a settings record the GSM groups apply.
bool TdmStatus::IsWifi() const { return LiveSettings::Boolean(QStringLiteral("IS_WIFI_VERSION"), false); }

// ---------------------------------------------------------------------------------------------
// Life cycle

void TdmStatus::ReopenModuleStatus()
{
    TMemTable& t = *m_ModuleStatus;
    TDisableControlsGuard frozen(t);
    // Closing and reopening empties the table; the blank row appended next is the one row the
    // snapshot and the stream edit.
    t.Close();
    t.Open();
    t.Append();
    t.Post();
}

void TdmStatus::Init()
{
    ReopenModuleStatus();
    InitModuleStatus2();
}

void TdmStatus::InitModuleStatus2()
{
    TMemTable& t = *m_ModuleStatus2;
    // A list with rows keeps them and is only redecoded, so values already received survive; a
    // closed or empty list is reopened empty.
    if (t.Active() && !t.IsEmpty()) {
        RefreshModuleStatus2();
        return;
    }
    TDisableControlsGuard frozen(t);
    t.Close();
    t.Open();
}

void TdmStatus::Localize()
{
    RefreshModuleStatus2();
    TMemTable& g = *m_StatusGroups;
    TDisableControlsGuard frozen(g);
    g.Close();
    g.Open();
    // Rows 1 to 5 match the group numbers GroupOf gives; group 0, for keys in no group, has no
    // caption row.
    for (int i = 1; i <= 5; ++i) {
        g.Append();
        g.FieldByName(QStringLiteral("VALUE")).SetAsInteger(i);
        g.FieldByName(QStringLiteral("CAPTION")).SetAsString(Msg(QStringLiteral("StatusGroup%1").arg(i)));
        g.Post();
    }
    g.First();
}

void TdmStatus::RefreshModuleStatus2()
{
    TMemTable& t = *m_ModuleStatus2;
    if (!t.Active() || t.IsEmpty())
        return;
    t.CheckBrowseMode();
    TDisableControlsGuard frozen(t);
    const TBookmark current = t.GetBookmark();
    const bool wifi = IsWifi();
    // While the flag is set, ItemValueChanged treats a value change as a redecode and emits no
    // signals.
    TFlagGuard quiet(m_Redecoding);
    for (t.First(); !t.Eof(); t.Next()) {
        const QString key = t.FieldByName(kKey).AsString();
        const QString value = t.FieldByName(kValue).AsString();
        QString text;
        try {
            // The stored text is passed as the previous one, so a TAST code other than 0 or 1
            // keeps its earlier text; any decoding exception shows "?".
            text = DecodeValue(key, value, t.FieldByName(kValueText).AsString());
        } catch (const std::exception&) {
            text = QStringLiteral("?");
        }
        t.Edit();
        // Group and caption are recomputed because the version setting and the language may have
        // changed since the row was added.
        t.FieldByName(kGroupIndex).SetAsInteger(GroupOf(key, wifi));
        t.FieldByName(kCaption).SetAsString(Caption(key));
        t.FieldByName(kValueText).SetAsString(text);
        t.Post();
    }
    if (current && t.BookmarkValid(current))
        t.GotoBookmark(current);
}

// ---------------------------------------------------------------------------------------------
// Decoding

QStringList TdmStatus::SnapshotValues(const QString& resultText)
{
    QString text = resultText;
    // Example: "<a><b>" becomes "<a<b" and splits into "", "a" and "b"; piece 0 is the text before
    // the first "<" and piece i matches SnapshotKeys[i - 1].
    text.remove(QLatin1Char('>'));
    return LiveSplit(text, QLatin1Char('<'));
}

QString TdmStatus::StationState(const QString& value)
{
    // A state without further data is taken whole.
    const qsizetype comma = value.indexOf(QLatin1Char(','));
    // Only the part before the first comma is the state: "2,xyz" gives "2", and an empty state,
    // from "" or ",xyz", becomes "0".
    const QString state = comma < 0 ? value : value.left(comma);
    return state.isEmpty() ? QStringLiteral("0") : state;
}

bool TdmStatus::ParseStateInformation(const QString& information, QString& key, QString& value)
{
    // Exactly one "=" is accepted: "{RFP=23}" gives key "RFP" and value "23", while a value
    // holding "=" or a missing brace rejects the message.
    const QStringList parts = LiveSplit(information, QLatin1Char('='));
    if (parts.size() != 2 || !parts[0].startsWith(QLatin1Char('{')) || !parts[1].endsWith(QLatin1Char('}')))
        return false;
    key = parts[0].mid(1);
    value = parts[1].left(parts[1].size() - 1);
    // A key that is empty, as in "{=1}", or still holds a brace, as in "{{A=1}", is rejected.
    return !key.isEmpty() && !key.contains(QLatin1Char('{'));
}

int TdmStatus::GroupOf(const QString& key, bool wifi)
{
    const QString base = BaseKey(key);
    const QStringList* groups = wifi ? kWifiGroups : kGsmGroups;
    // Matching uses the base key and ignores case, so "sarm.01" and "SARM" both give group 1; a
    // key in no list gives 0.
    for (int g = 0; g < 5; ++g)
        if (groups[g].contains(base, Qt::CaseInsensitive))
            return g + 1;
    return 0;
}

QString TdmStatus::Caption(const QString& key) const
{
    try {
        const qsizetype dot = key.indexOf(QLatin1Char('.'));
        const QString base = dot < 0 ? key : key.left(dot);
        if (IsStationKey(base)) {
            // Station captions are the configured name of channel 1 or 2, or the M1 or M2 message
            // when there is no name.
            const int channel = Is(base, "S1S") ? 1 : 2;
            const QString name = StationName ? StationName(channel) : QString();
            return name.isEmpty() ? Msg(channel == 1 ? QStringLiteral("M1") : QStringLiteral("M2")) : name;
        }
        bool found = false;
        QString caption = FindMessage(QStringLiteral("StatusItem"), base, &found);
        if (!found)
            return key;
        // For a parametrised key the first "%s" in the caption takes the part after the dot, so
        // "sarm.01" puts "01" there; a caption without "%s" stays as it is.
        if (dot >= 0) {
            const qsizetype at = caption.indexOf(QStringLiteral("%s"));
            if (at >= 0)
                caption.replace(at, 2, key.mid(dot + 1));
        }
        return caption;
    } catch (const std::exception&) {
        return key;
    }
}

QString TdmStatus::DecodeValue(const QString& key, const QString& value, const QString& previousText)
{
    // An empty value decodes to an empty text before any key is checked.
    if (value.isEmpty())
        return QString();
    const QString base = BaseKey(key);
    static const QStringList inputs = {QStringLiteral("IN1"), QStringLiteral("IN2"), QStringLiteral("IN3"),
                                       QStringLiteral("IN4"), QStringLiteral("IN5"), QStringLiteral("IN6")};
    // Inputs read "1" as the default state and every other value as active, while the relay below
    // reads "0" as default.
    if (inputs.contains(base, Qt::CaseInsensitive))
        return Msg(value == QLatin1String("1") ? QStringLiteral("Default") : QStringLiteral("Active"));
    if (Is(base, "REL1"))
        return Msg(value == QLatin1String("0") ? QStringLiteral("Default") : QStringLiteral("Active"));
    if (Is(base, "RFP"))
        return Required(QStringLiteral("RssiValue"), value);
    if (IsStationKey(base))
        return FindMessage(QStringLiteral("ServerState"), QString::number(StrictInteger(value)));
    if (Is(base, "TPv")) {
        QString name = value;
        // Spaces and dots become underscores to form a message name: "v 1.2" looks up "v_1_2", and
        // the raw value shows when there is none.
        name.replace(QLatin1Char(' '), QLatin1Char('_')).replace(QLatin1Char('.'), QLatin1Char('_'));
        bool found = false;
        const QString text = FindMessage(QString(), name, &found);
        return found ? text : value;
    }
    if (Is(base, "PWR")) {
        bool ok = false;
        // Millivolts become volts with two decimals and no group separator: "12300" gives "12.30
        // V" with the locale's decimal sign; a non-integer gives an empty text.
        const int millivolts = value.toInt(&ok);
        if (!ok)
            return QString();
        QLocale locale;
        locale.setNumberOptions(QLocale::OmitGroupSeparator);
        return locale.toString(millivolts / 1000.0, 'f', 2) + QStringLiteral(" V");
    }
    if (Is(base, "SCNT"))
        return value + QLatin1Char(' ') + Msg(QStringLiteral("Piece"));
    if (Is(base, "SIMID"))
        return value;
    if (Is(base, "IUTM") || Is(base, "SUTM") || Is(base, "GUTM"))
        return value + QLatin1Char(' ') + Msg(QStringLiteral("Second"));
    if (Is(base, "GTRA"))
        return value + QStringLiteral(" B");
    // Only the exact upper-case "SIMLOCK" is translated; other SIM states are shown raw.
    if (Is(base, "GST"))
        return value == QLatin1String("SIMLOCK") ? Msg(QStringLiteral("SIMLock")) : value;
    if (Is(base, "TAST")) {
        if (value == QLatin1String("0"))
            return Msg(QStringLiteral("Disconnected"));
        if (value == QLatin1String("1"))
            return Msg(QStringLiteral("Connected"));
        return previousText;
    }
    if (Is(base, "HOOK")) {
        if (value == QLatin1String("1"))
            return Msg(QStringLiteral("OffHook"));
        if (value == QLatin1String("0"))
            return Msg(QStringLiteral("OnHook"));
        return QString();
    }
    // Matched on the whole key as a substring, in any case; the state is the part after "=" when
    // there is one, so "x=3" gives "3", shown as armed, "1" as disarmed, anything else empty.
    if (key.contains(QLatin1String("sarm"), Qt::CaseInsensitive)) {
        const qsizetype eq = value.indexOf(QLatin1Char('='));
        const QString state = eq < 0 ? value : value.mid(eq + 1);
        if (state == QLatin1String("1"))
            return Msg(QStringLiteral("Disarmed"));
        if (state == QLatin1String("3"))
            return Msg(QStringLiteral("Armed"));
        return QString();
    }
    if (Is(base, "DTS")) {
        // A date not in ModuleStatusFormat throws and shows as "?"; a valid one is shown in the
        // locale's short format.
        const QDateTime at = QDateTime::fromString(value, ModuleStatusFormat);
        if (!at.isValid())
            throw std::invalid_argument(("'" + value + "' is not a module date").toStdString());
        return QLocale().toString(at, QLocale::ShortFormat);
    }
    if (Is(base, "ACT")) {
        // The first word without hyphens names the message: "LTE-M 1" looks up "StatusItemActLTEM"
        // in its case variants, else the raw value shows.
        QString technology = value.section(QLatin1Char(' '), 0, 0);
        technology.remove(QLatin1Char('-'));
        bool found = false;
        const QString text = FindMessage(QStringLiteral("StatusItemAct"), technology, &found);
        return found ? text : value;
    }
    return value;
}

void TdmStatus::ItemValueChanged(TField& field)
{
    // Runs as the value field's change handler, so it reads the key already written on the same
    // row.
    TMemTable& t = field.DataSet();
    const QString key = t.FieldByName(kKey).AsString();
    const QString value = field.AsString();
    QString text;
    try {
        text = DecodeValue(key, value, t.FieldByName(kValueText).AsString());
    } catch (const std::exception& e) {
        const QString sender = QStringLiteral("mdModuleStatus2ITEM_VALUEChange (dmMain)");
        LogError(sender, e);
        LogMessage(ltError, sender, QStringLiteral("Key: ") + key + QStringLiteral(" Value: ") + value);
        // A decoding failure is logged with key and value and the row shows "?", so one bad value
        // does not stop the list from being filled.
        text = QStringLiteral("?");
    }
    t.FieldByName(kValueText).SetAsString(text);
    // Signals and the settings write follow only new data, not a redecode by RefreshModuleStatus2.
    if (!m_Redecoding)
        ApplyItemSideEffects(key, value);
}

void TdmStatus::ApplyItemSideEffects(const QString& key, const QString& value)
{
    emit StatusValueChanged(key, value);
    const QString base = BaseKey(key);
    if (Is(base, "TID")) {
        emit ModuleIdentifierChanged(value);
    } else if (Is(base, "GSMP")) {
        // A non-empty operator while the operator search setting is on marks the search as
        // finished.
        if (!value.isEmpty() && LiveSettings::Boolean(QStringLiteral("ON_GSM_OP_SEARCH"), false))
            LiveSettings::SetBoolean(QStringLiteral("ON_GSM_OP_SEARCH_READY"), true);
    }
}

// ---------------------------------------------------------------------------------------------
// Snapshot

void TdmStatus::GetStatus()
{
    LogMessage(ltDebug, QStringLiteral("GetStatus (dmMain)"), QStringLiteral("Get.."));
    // Both tables are emptied first, so ApplySnapshot can append one list row per key; if the slot
    // refuses the single try, the tables stay empty and no callback comes.
    ReopenModuleStatus();
    {
        TMemTable& t = *m_ModuleStatus2;
        TDisableControlsGuard frozen(t);
        t.Close();
        t.Open();
    }
    TJob job;
    job.JobType = jtGetStatus;
    job.Todo = QStringLiteral("REM:STS1?");
    QPointer<TdmStatus> self(this);
    job.CallbackProcedure = [self] {
        if (self)
            self->GetStatusSucces();
    };
    job.ForcedCallback = true;
    job.ProgressbarText = Msg(QStringLiteral("ReadStatusInformations"));
    TJobRetryQueue::TryOnce(job);
}

void TdmStatus::GetStatusSucces()
{
    const TLiveLink& link = TLiveLink::Current();
    // The slot's text is taken once; an empty one yields no values, so the row is posted unchanged
    // and no list rows are added.
    ApplySnapshot(link.ResultText ? link.ResultText() : QString());
}

void TdmStatus::ApplySnapshot(const QString& resultText)
{
    const QString sender = QStringLiteral("GetStatusSucces (dmMain)");
    TMemTable& row = *m_ModuleStatus;
    // A reply cut short gives the values it has; nothing is read beyond them.
    QStringList values;
    try {
        values = SnapshotValues(resultText);
        // count is the number of values received, at most 20: a reply with 12 values gives 13
        // pieces and count 12, so neither station value is touched and row fields 1 to 12 are
        // written.
        const int count = std::min<int>(int(values.size()) - 1, int(SnapshotKeys.size()));
        for (int i : {18, 19})
            if (i <= count)
                values[i] = StationState(values[i]);
        // The table keeps its one row: a snapshot fills it, a failed one leaves it as it was.
        if (!row.Active())
            row.Open();
        TDisableControlsGuard frozen(row);
        if (row.IsEmpty())
            row.Append();
        else
            row.Edit();
        // The row takes at most 19 values; value 20, "sarm.01", goes to the list only.
        for (int i = 1; i <= std::min(count, 19); ++i)
            if (TField* f = row.FindField(SnapshotKeys[i - 1]))
                f->SetAsString(values[i]);
        row.Post();
    } catch (const std::exception& e) {
        // A failure on the row cancels its edit and returns before the list, so a bad reply adds
        // no list rows.
        CancelPending(row);
        LogMessage(ltError, sender, QStringLiteral("ResultText = ") + resultText + QStringLiteral(", ") + ErrorWithStack(e));
        return;
    }

    TMemTable& list = *m_ModuleStatus2;
    if (!list.Active())
        list.Open();
    TDisableControlsGuard frozen(list);
    const int count = std::min<int>(int(values.size()) - 1, int(SnapshotKeys.size()));
    // Items are appended one by one: a failing one is cancelled and logged, and the keys after it
    // still get rows.
    for (int i = 1; i <= count; ++i) {
        try {
            AppendItem(SnapshotKeys[i - 1], values[i]);
        } catch (const std::exception& e) {
            CancelPending(list);
            LogMessage(ltError, sender, QStringLiteral("Key = ") + SnapshotKeys[i - 1] + QStringLiteral(" value = ") + values[i]
                                            + QStringLiteral(", ") + ErrorWithStack(e));
        }
    }
}

void TdmStatus::AppendItem(const QString& key, const QString& value)
{
    LogMessage(ltDebug, QStringLiteral("AppendToModuleStatus2 (dmMain)"), QStringLiteral("Key = ") + key + QStringLiteral(", Value = ") + value);
    TMemTable& t = *m_ModuleStatus2;
    t.Append();
    try {
        // The key goes in before the value, whose change handler reads it; the caption is fixed
        // now and refreshed only by a later redecode.
        t.FieldByName(kGroupIndex).SetAsInteger(GroupOf(key, IsWifi()));
        t.FieldByName(kKey).SetAsString(key);
        t.FieldByName(kCaption).SetAsString(Caption(key));
        t.FieldByName(kValue).SetAsString(value);
        t.Post();
    } catch (...) {
        // The half-made row is dropped before the failure reaches the caller.
        CancelPending(t);
        throw;
    }
}

// ---------------------------------------------------------------------------------------------
// Stream

void TdmStatus::ReceiveModuleStatusInformation(const QString& tag, const QString& information)
{
    // A password level of 0 or less ignores the stream; with no settings the level counts as 2, so
    // messages are applied.
    if (LiveSettings::Integer(QStringLiteral("ADMIN_PASSWORD_LEVEL"), 2) <= 0)
        return;
    QString key;
    QString value;
    if (!ParseStateInformation(information, key, value))
        return;
    // Station values are trimmed here as in the snapshot, so both tables hold only the state.
    if (IsStationKey(BaseKey(key)))
        value = StationState(value);
    TMemTable& row = *m_ModuleStatus;
    TMemTable& list = *m_ModuleStatus2;
    try {
        // Only keys naming a row column update the row; a dotted key such as "sarm.01" goes to the
        // list alone.
        if (TField* f = row.Active() ? row.FindField(key) : nullptr) {
            row.Edit();
            f->SetAsString(value);
            row.Post();
        }
        if (!list.Active())
            list.Open();
        list.CheckBrowseMode();
        TDisableControlsGuard frozen(list);
        const TBookmark current = list.GetBookmark();
        // The search compares the first 10 characters of the key, ignoring case, against the
        // stored keys.
        const QString stored = key.left(kKeySize);
        const int keyField = list.FieldByName(kKey).Index();
        int found = -1;
        for (int r = 0; r < list.RecordCount() && found < 0; ++r)
            if (list.RowValue(r, keyField).toString().compare(stored, Qt::CaseInsensitive) == 0)
                found = r;
        if (found >= 0) {
            // Record numbers start at 1, row indexes at 0.
            list.SetRecNo(found + 1);
            list.Edit();
            // Writing the value fires ItemValueChanged, which decodes the text and emits the
            // change signals.
            list.FieldByName(kValue).SetAsString(value);
            list.Post();
        } else {
            // A key not yet in the list gets a new row, grouped and captioned like a snapshot row.
            AppendItem(key, value);
        }
        if (current && list.BookmarkValid(current))
            list.GotoBookmark(current);
    } catch (const std::exception& e) {
        // Both tables drop any half-done edit, and the message is logged as a warning with its tag
        // and text.
        CancelPending(row);
        CancelPending(list);
        LogMessage(ltWarning, QStringLiteral("ReceiveModuleStatusInformation (TdmStatus)"),
                   QString::fromLocal8Bit(e.what()) + QStringLiteral(" Tag: ") + tag + QStringLiteral(" Information: ") + information
                       + QStringLiteral("\r\n") + StackText());
    }
}

// ---------------------------------------------------------------------------------------------
// Relay outputs

void TdmStatus::SetOutputState(int outputIndex, bool activation)
{
    TJob job;
    job.JobType = jtWrite;
    job.SilentMode = true;
    // Index 1 writes relay 1 and any other index relay 2; activation is sent as "1" or "0".
    job.Todo = (outputIndex == 1 ? QStringLiteral("IO:REL1=") : QStringLiteral("IO:REL2="))
               + (activation ? QStringLiteral("1") : QStringLiteral("0"));
    const TLiveLink& link = TLiveLink::Current();
    const TConnectionMode mode = link.ConnectionMode ? link.ConnectionMode() : cmNone;
    // Over USB the module streams the new relay state itself.
    if (mode != cmUSB && outputIndex == 1) {
        QPointer<TdmStatus> self(this);
        job.CallbackProcedure = [self] {
            if (self)
                self->SetOutputStateSuccess();
        };
    }
    // Queued rather than tried once, so a busy slot delays the write instead of losing it; with no
    // slot at all it is dropped.
    m_Jobs.Queue(job);
}

void TdmStatus::SetOutputStateSuccess()
{
    TMemTable& row = *m_ModuleStatus;
    if (!row.Active() || row.IsEmpty())
        return;
    try {
        TField& relay = row.FieldByName(QStringLiteral("REL1"));
        // The stored state is flipped rather than set from the request: 0 becomes 1 and any other
        // value 0.
        const int state = relay.AsInteger() == 0 ? 1 : 0;
        row.Edit();
        relay.SetAsInteger(state);
        row.Post();
        // The list shows the new state at once rather than after the next snapshot.
        TMemTable& list = *m_ModuleStatus2;
        if (list.Active()) {
            TDisableControlsGuard frozen(list);
            const TBookmark current = list.GetBookmark();
            // Writing the list value fires ItemValueChanged, so the decoded text and the change
            // signal follow the new state.
            if (list.Locate(kKey, QStringLiteral("REL1"), true)) {
                list.Edit();
                list.FieldByName(kValue).SetAsString(QString::number(state));
                list.Post();
            }
            if (current && list.BookmarkValid(current))
                list.GotoBookmark(current);
        }
    } catch (const std::exception& e) {
        CancelPending(row);
        LogError(QStringLiteral("SetOutputStateSuccess (TdmStatus)"), e);
    }
}
