/*
 * Holds one module configuration row as a table of typed fields, plus a mirror row that keeps the
 * last values read from the module, and fills the caption tables that list each field's choices.
 * Replies from the module come in through AddRecord and GetLockSuccess and are written into the
 * row. GetModifications compares the row with the mirror and turns each changed module field into
 * a PROP line. Change handlers keep each module field and its local display partner in step, using
 * guard flags so that a pair cannot update each other in a loop. Call Init before the other
 * methods, since most of them read the row it creates.
 */
#include "CfgDM.h"

#include "ApplicationManager.h"
#include "Common.AES.h"
#include "Common.Logger.h"
#include "Common.Messages.h"
#include "DBHelper.h"
#include "ModuleManagerDM.h"
#include "Settings.h"
#include "WriteLines.h"

#include <QFileInfo>

#include <algorithm>

namespace {
// The most recently constructed instance; the destructor clears it only while it still points to
// that instance, so a newer instance stays registered.
TdmCfg* g_Cfg = nullptr;

const QString kPin = QStringLiteral("GPRS:APN1.PIN");
const QString kPinDisplay = QStringLiteral("GPRS:APN1.PIN.DISPLAY");
const QString kSmode = QStringLiteral("SYS:CONF.SMODE");
const QString kSmodeDisplay = QStringLiteral("SYS:CONF.SMODE.DISPLAY");
const QString kIp = QStringLiteral("REM:IPR1.IP");
const QString kPort = QStringLiteral("REM:IPR1.PORT");
const QString kIpDisplay = QStringLiteral("REM:IPR1.IP.DISPLAY");
const QString kTzi = QStringLiteral("SYS:DATE.TZI");
const QString kTz = QStringLiteral("SYS:DATE.TZ");
const QString kDlen = QStringLiteral("SYS:DATE.DLEN");
const QString kDlsum = QStringLiteral("SYS:DATE.DLSUM");
const QString kDlwin = QStringLiteral("SYS:DATE.DLWIN");
const QString kRinf = QStringLiteral("DEV:ACFG.RINF");
const QString kOps = QStringLiteral("MDM1:CFG.OPS");
const QString kOpsDisplay = QStringLiteral("MDM1:CFG.OPS.DISPLAY");
const QString kDetail = QStringLiteral("DEVICE:VERSION.DETAIL");
const QString kOplKey = QStringLiteral("GSMState:OPL");
const QString kSearchOperators = QStringLiteral("*");

// Each permission bit has its own boolean column, named after the mask field; bit 3 becomes
// "DEV:ACFG.RINF.DISPLAY.3".
QString FlagName(int bit) { return kRinf + QStringLiteral(".DISPLAY.%1").arg(bit); }

// The module stores the PIN enciphered; the padding of the cipher comes back as NULs.
QString DecipherField(const QString& cipherText)
{
    // Works on Latin-1 bytes both ways, so the cipher text has to survive toLatin1 unchanged.
    QByteArray plain = TEncryptionAES::DecryptStringECBAES(cipherText.toLatin1());
    while (!plain.isEmpty() && plain.back() == '\0')
        plain.chop(1);
    return QString::fromLatin1(plain);
}

QString EncipherField(const QString& plainText)
{
    return QString::fromLatin1(TEncryptionAES::EncryptStringECBAES(plainText.toLatin1()));
}

// Null and empty text are the same value for comparing a row with its mirror.
bool SameValue(const TField& a, const TField& b)
{
    // When either field is a string, both are compared as text, so a null string and an empty
    // string count as equal.
    const QVariant va = a.Value();
    const QVariant vb = b.Value();
    if (a.DataType() == TFieldType::ftString || b.DataType() == TFieldType::ftString)
        return a.AsString() == b.AsString();
    // For other types, null equals only null; two non-null values must compare equal as QVariant.
    if (va.isValid() != vb.isValid())
        return false;
    return !va.isValid() || va == vb;
}

// Appends one row and sets the named fields; the names must exist in the table, and the row is
// posted before the function returns.
void AppendRow(TMemTable& t, std::initializer_list<std::pair<const char*, QVariant>> values)
{
    t.Append();
    for (const auto& [name, value] : values)
        t.FieldByName(QLatin1String(name)).SetValue(value);
    t.Post();
}
} // namespace

TdmCfg::TdmCfg(QObject* parent) : TdmBase(QStringLiteral("dmCfg"), parent)
{
    // Tables are created before the handlers that look fields up by name, and the caption tables
    // are filled last because filling them needs both the tables and the Msg texts.
    g_Cfg = this;
    CreateTables();
    InstallHandlers();
    FillCaptionTables();
}

TdmCfg::~TdmCfg()
{
    if (g_Cfg == this)
        g_Cfg = nullptr;
}

// Returns null before any instance exists and after the registered instance is destroyed.
TdmCfg* TdmCfg::Instance() { return g_Cfg; }

void TdmCfg::CreateTables()
{
    using enum TFieldType;
    m_Cfg = std::make_unique<TMemTable>(QStringLiteral("mdCfg"));
    TMemTable& c = *m_Cfg;
    DefineFields(c, {
        {"GPRS:APN1.APN", ftString, 50, ctModule},
        {"GPRS:APN1.UN", ftString, 50, ctModule},
        {"GPRS:APN1.PW", ftString, 50, ctModule},
        {"GPRS:APN1.PIN", ftString, 50, ctModule},
        {"GPRS:APN1.PIN.DISPLAY", ftString, 50, ctLocal},
        {"REP:CFG.UC", ftString, 50, ctModule},
        {"SYS:CONF.SMODE", ftString, 5, ctModule},
        {"REM:IPR1.IP", ftString, 50, ctModule},
        {"REM:IPR1.PORT", ftInteger, 0, ctModule},
        {"SYS:DATE.TZI", ftInteger, 0, ctModule},
        {"SYS:DATE.TZ", ftInteger, 0, ctModule},
        {"SYS:DATE.DLEN", ftInteger, 0, ctModule},
        {"SYS:DATE.DLSUM", ftString, 50, ctModule},
        {"SYS:DATE.DLWIN", ftString, 50, ctModule},
        {"DEV:UCFG.LOCK", ftInteger, 0, ctModule},
        {"DEVICE:VERSION.FCF", ftString, 32, ctModule},
        {"DEV:ACFG.RINF", ftInteger, 0, ctModule},
    });
    // The flag columns sit right after the mask they split up; they are local, so they are never
    // sent to the module.
    for (int bit = 1; bit <= PermissionBits; ++bit)
        c.AddField(FlagName(bit), ftBoolean, 0, ctLocal);
    DefineFields(c, {
        {"MDM1:CFG.NWS", ftInteger, 0, ctModule},
        {"MDM1:CFG.OPS", ftString, 50, ctModule},
        {"MDM1:CFG.OPS.DISPLAY", ftString, 50, ctLocal},
        {"GPRS:APN1.ICCL", ftInteger, 0, ctModule},
        {"ESER:CFG.BAUD", ftInteger, 0, ctModule},
        {"ESER:CFG.SB", ftInteger, 0, ctModule},
        {"ESER:CFG.PAR", ftInteger, 0, ctModule},
        {"SYS:CONF.SMODE.DISPLAY", ftBoolean, 0, ctLocal},
        {"REM:IPR1.IP.DISPLAY", ftString, 10, ctLocal},
        {"DEVICE:VERSION.DETAIL", ftString, 20, ctLocal},
        {"NVS:PCF.PART1", ftString, 2, ctModule},
    });
    // Runs for each appended row, including the single row that Init appends.
    c.OnNewRecord = [this](TMemTable& t) { NewCfgRow(t); };
    GuardModuleColumns(c, QStringLiteral("CFG"));

    m_CfgMirror = std::make_unique<TMemTable>(QStringLiteral("mdCfgMirror"));
    // The mirror gets the same columns, but every column is tagged local so the mirror itself
    // never produces changes.
    m_CfgMirror->CopyStructureFrom(c);
    for (TField* f : m_CfgMirror->Fields())
        f->SetTag(ctLocal);

    m_TimeZones = std::make_unique<TMemTable>(QStringLiteral("mdTimeZones"));
    m_TimeZones->AddField(QStringLiteral("ID"), ftInteger);
    m_TimeZones->AddField(QStringLiteral("NAME"), ftString, 100);
    // Column order matters: LoadTimeZones copies this structure and writes values back by index.
    for (const char* n : {"STD_BIAS", "STD_MONTH", "STD_DAY_OF_WEEK", "STD_DAY", "STD_HOUR", "STD_MIN", "DLT_BIAS",
                          "DLT_MONTH", "DLT_DAY_OF_WEEK", "DLT_DAY", "DLT_HOUR", "DLT_MIN"})
        m_TimeZones->AddField(QLatin1String(n), ftInteger);

    m_OnlineModes = std::make_unique<TMemTable>(QStringLiteral("mdOnlineModes"));
    DefineFields(*m_OnlineModes, {{"CAPTION", ftString, 20}, {"ID", ftString, 5}});
    m_RelayOutputTypes = std::make_unique<TMemTable>(QStringLiteral("mdRelayOutputTypes"));
    DefineFields(*m_RelayOutputTypes, {{"ID", ftString, 10}, {"CAPTION", ftString, 25}});
    m_NetworkSelectionModes = std::make_unique<TMemTable>(QStringLiteral("mdNetworkSelectionModes"));
    DefineFields(*m_NetworkSelectionModes, {{"ID", ftInteger}, {"CAPTION", ftString, 50}});
    m_GsmOperators = std::make_unique<TMemTable>(QStringLiteral("mdGsmOperators"));
    DefineFields(*m_GsmOperators,
                 {{"ID", ftString, 50}, {"CAPTION", ftString, 50}, {"GPRS", ftBoolean}, {"3G", ftBoolean}, {"LTE", ftBoolean}});
    m_Parity = std::make_unique<TMemTable>(QStringLiteral("mdParity"));
    DefineFields(*m_Parity, {{"ID", ftString, 5}, {"CAPTION", ftString, 20}});
}

void TdmCfg::InstallHandlers()
{
    TMemTable& c = *m_Cfg;
    // Each handler replaces any OnChange that was installed on the field before it.
    const auto on = [&c](const QString& name, std::function<void(TField&)> fn) {
        c.FieldByName(name).OnChange = std::move(fn);
    };

    // The cipher side and the clear side use their own flag, so a PIN change still passes through
    // while m_OnDataChange is set (for example during AddRecord).
    on(kPin, [this](TField& f) {
        if (m_OnEncrypting)
            return;
        TFlagGuard guard(m_OnEncrypting);
        QString clear;
        if (!f.AsString().isEmpty()) {
            try {
                clear = DecipherField(f.AsString());
            } catch (const std::exception& e) {
                // A PIN the field key cannot read shows empty; the module's value is kept.
                LogMessage(ltWarning, QStringLiteral("PinChange (dmCfg)"), QString::fromLocal8Bit(e.what()));
            }
        }
        // A read failure writes an empty display value but does not touch the enciphered field.
        m_Cfg->FieldByName(kPinDisplay).SetAsString(clear);
    });
    on(kPinDisplay, [this](TField& f) {
        if (m_OnEncrypting)
            return;
        TFlagGuard guard(m_OnEncrypting);
        const QString clear = f.AsString();
        // An empty clear PIN gives an empty field instead of an enciphered empty string.
        m_Cfg->FieldByName(kPin).SetAsString(clear.isEmpty() ? QString() : EncipherField(clear));
    });

    on(kSmode, [this](TField& f) {
        if (m_OnDataChange)
            return;
        TFlagGuard guard(m_OnDataChange);
        // Any value other than "NET" shows as false; because of the guard, that false is not
        // written back as "GSM".
        m_Cfg->FieldByName(kSmodeDisplay).SetAsBoolean(f.AsString() == QLatin1String("NET"));
    });
    on(kSmodeDisplay, [this](TField& f) {
        if (m_OnDataChange)
            return;
        TFlagGuard guard(m_OnDataChange);
        m_Cfg->FieldByName(kSmode).SetAsString(f.AsBoolean() ? QStringLiteral("NET") : QStringLiteral("GSM"));
    });

    // Both the address and the port count as registration data, so a change to either one reports
    // it.
    const auto registrationData = [this](TField&) {
        if (OnRegistrationDataChanged)
            OnRegistrationDataChanged();
    };
    on(kIp, registrationData);
    on(kPort, registrationData);
    on(kIpDisplay, [this](TField& f) {
        if (m_OnDataChange)
            return;
        QString address;
        int port = 0;
        // An uid that cannot be resolved leaves the address and the port as they are; the guard is
        // set only after a successful lookup.
        if (!LookupServerAddress(f.AsString(), &address, &port))
            return;
        TFlagGuard guard(m_OnDataChange);
        m_Cfg->FieldByName(kIp).SetAsString(address);
        m_Cfg->FieldByName(kPort).SetAsInteger(port);
    });

    // ApplyTimeZone writes TZ, DLEN, DLSUM and DLWIN from the chosen zone row.
    on(kTzi, [this](TField& f) { ApplyTimeZone(f); });

    on(kRinf, [this](TField& f) {
        // The listener is told even when the guard stops the flags from being refreshed, which is
        // the case when the mask comes from PermissionFlagChanged.
        PermissionMaskChanged(f);
        if (OnRegistrationDataChanged)
            OnRegistrationDataChanged();
    });
    for (int bit = 1; bit <= PermissionBits; ++bit)
        on(FlagName(bit), [this, bit](TField& f) { PermissionFlagChanged(bit, f); });

    on(kOps, [this](TField& f) {
        if (m_OnDataChange)
            return;
        TFlagGuard guard(m_OnDataChange);
        m_Cfg->FieldByName(kOpsDisplay).SetAsString(f.AsString());
    });
    on(kOpsDisplay, [this](TField& f) {
        if (m_OnDataChange)
            return;
        TFlagGuard guard(m_OnDataChange);
        // Any choice other than the search row is copied into the module field as it is; the
        // automatic row has an empty ID, so choosing it writes an empty operator.
        if (f.AsString() != kSearchOperators) {
            m_Cfg->FieldByName(kOps).SetAsString(f.AsString());
            return;
        }
        // The search row is a command, not an operator: the selection goes back to the
        // configured operator whatever the answer.
        f.SetAsString(m_Cfg->FieldByName(kOps).AsString());
        // The scan starts only if a question callback is set and returns true.
        if (AskQuestion && AskQuestion(QStringLiteral("ScanGsmOperatorsInfo")))
            ScanGsmOperators();
    });
}

void TdmCfg::NewCfgRow(TMemTable& t)
{
    // The shared initialisation runs first, so the defaults below overwrite whatever it set.
    TDBHelper::InitFieldsOnNewRecord(t);
    // The defaults below run the change handlers, so their display partners follow.
    t.FieldByName(kSmode).SetAsString(QStringLiteral("GSM"));
    // Setting the zone index loads the zone table through ApplyTimeZone and fills the four date
    // fields from the matching row.
    t.FieldByName(kTzi).SetAsInteger(20);
    // With this value, every flag for bits 1 to 31 is set to true through PermissionMaskChanged.
    t.FieldByName(kRinf).SetAsInteger(2147483647);
    // The server is set by its uid; the display handler resolves it into the IP and port fields
    // when the lookup succeeds.
    t.FieldByName(kIpDisplay).SetAsString(QLatin1String(DefaultServerUid));
    t.FieldByName(QStringLiteral("NVS:PCF.PART1")).SetAsString(QStringLiteral("01"));
    t.FieldByName(QStringLiteral("ESER:CFG.BAUD")).SetAsInteger(115200);
    t.FieldByName(QStringLiteral("ESER:CFG.SB")).SetAsInteger(1);
    // Locked values are applied last, so a new row keeps what the lock imposed and not the
    // defaults.
    for (auto it = m_LockedValues.cbegin(); it != m_LockedValues.cend(); ++it)
        if (TField* f = t.FindField(it.key()))
            f->SetAsString(it.value());
}

void TdmCfg::ApplyTimeZone(TField& tzi)
{
    // A null index leaves the date fields untouched, as does an index that has no row in the
    // table.
    if (tzi.IsNull())
        return;
    LoadTimeZones();
    TMemTable& tz = *m_TimeZones;
    if (!tz.Active() || !tz.Locate(QStringLiteral("ID"), tzi.AsInteger()))
        return;
    const auto v = [&tz](const char* name) { return tz.FieldByName(QLatin1String(name)).AsInteger(); };
    // Builds "month;day;weekday+1;minutes since midnight;bias"; for example month 3, day 5,
    // weekday 0, 2:30 and bias 60 give "3;5;1;150;60".
    const auto rule = [](int month, int day, int dayOfWeek, int hour, int minute, int bias) {
        return QStringLiteral("%1;%2;%3;%4;%5").arg(month).arg(day).arg(dayOfWeek + 1).arg(hour * 60 + minute).arg(bias);
    };
    TMemTable& c = *m_Cfg;
    // The sign is flipped: a zone row with STD_BIAS -60 stores TZ = 60.
    c.FieldByName(kTz).SetAsInteger(-v("STD_BIAS"));
    // Daylight saving counts as on only when the zone has both a non-zero daylight bias and a
    // daylight month.
    c.FieldByName(kDlen).SetAsInteger(v("DLT_BIAS") != 0 && v("DLT_MONTH") != 0 ? 1 : 0);
    // The start rule uses the daylight fields with the daylight bias negated.
    c.FieldByName(kDlsum).SetAsString(
        rule(v("DLT_MONTH"), v("DLT_DAY"), v("DLT_DAY_OF_WEEK"), v("DLT_HOUR"), v("DLT_MIN"), -v("DLT_BIAS")));
    // The end rule uses the standard fields but carries the daylight bias unnegated.
    c.FieldByName(kDlwin).SetAsString(
        rule(v("STD_MONTH"), v("STD_DAY"), v("STD_DAY_OF_WEEK"), v("STD_HOUR"), v("STD_MIN"), v("DLT_BIAS")));
}

void TdmCfg::PermissionMaskChanged(TField& mask)
{
    if (m_OnDataChange)
        return;
    // The guard stops each flag's handler from rebuilding the mask while the flags are being set
    // here.
    TFlagGuard guard(m_OnDataChange);
    const qint64 value = mask.AsInteger();
    for (int bit = 1; bit <= PermissionBits; ++bit)
        m_Cfg->FieldByName(FlagName(bit)).SetAsBoolean((value >> (bit - 1)) & 1);
}

void TdmCfg::PermissionFlagChanged(int bit, TField& flag)
{
    if (m_OnDataChange)
        return;
    TFlagGuard guard(m_OnDataChange);
    // The menu of the application ids gives access to their parameters.
    if (bit == 7 && !flag.AsBoolean())
        m_Cfg->FieldByName(FlagName(6)).SetAsBoolean(false);
    // The mask is rebuilt from all the flags, not patched at one bit; flags 1 and 2 set give 3.
    int mask = 0;
    for (int n = 1; n <= PermissionBits; ++n)
        if (m_Cfg->FieldByName(FlagName(n)).AsBoolean())
            mask += 1 << (n - 1);
    // Setting the mask calls its handler, which skips the flag refresh because of the guard but
    // still reports the registration change.
    m_Cfg->FieldByName(kRinf).SetAsInteger(mask);
}

void TdmCfg::Localize()
{
    // Loads the zones only if the table is empty; the next line renames the rows that are already
    // there into the current language.
    LoadTimeZones();
    FillTimeZoneNames();
    FillCaptionTables();
    InitRelayOutputTypes();
    // The two fixed rows of the operator list follow the language too.
    TMemTable& ops = *m_GsmOperators;
    if (ops.Active()) {
        TDisableControlsGuard frozen(ops);
        // Bookmark 0 stands for "no current row", so an empty list is not repositioned afterwards.
        const TBookmark current = ops.IsEmpty() ? 0 : ops.GetBookmark();
        // The automatic row is the one with an empty ID, as InitGsmOperators adds it.
        if (ops.Locate(QStringLiteral("ID"), QString())) {
            ops.Edit();
            ops.FieldByName(QStringLiteral("CAPTION")).SetAsString(Msg(QStringLiteral("Automatic")));
            ops.Post();
        }
        if (ops.Locate(QStringLiteral("ID"), kSearchOperators)) {
            ops.Edit();
            ops.FieldByName(QStringLiteral("CAPTION")).SetAsString(Msg(QStringLiteral("SearchGsmOperators")));
            ops.Post();
        }
        if (current && ops.BookmarkValid(current))
            ops.GotoBookmark(current);
    }
}

void TdmCfg::FillCaptionTables()
{
    // Close and Open empty the table, so each call rebuilds the rows instead of adding to them,
    // and the cursor ends on the first row.
    const auto fill = [](TMemTable& t, auto rows) {
        TDisableControlsGuard frozen(t);
        t.Close();
        t.Open();
        rows(t);
        t.First();
    };
    fill(*m_OnlineModes, [](TMemTable& t) {
        AppendRow(t, {{"ID", QStringLiteral("GSM")}, {"CAPTION", Msg(QStringLiteral("BlockOnlineMode"))}});
        AppendRow(t, {{"ID", QStringLiteral("NET")}, {"CAPTION", Msg(QStringLiteral("EnableOnlineMode"))}});
    });
    fill(*m_NetworkSelectionModes, [](TMemTable& t) {
        const char* captions[] = {"Automatic", "OnlyGPRS", "Only3G", "Only4G"};
        // The IDs are 0 to 3, in the order of the captions array.
        for (int id = 0; id < 4; ++id)
            AppendRow(t, {{"ID", id}, {"CAPTION", Msg(QLatin1String(captions[id]))}});
    });
    fill(*m_Parity, [](TMemTable& t) {
        AppendRow(t, {{"ID", QStringLiteral("0")}, {"CAPTION", Msg(QStringLiteral("ParityNone"))}});
        AppendRow(t, {{"ID", QStringLiteral("1")}, {"CAPTION", Msg(QStringLiteral("ParityEven"))}});
        AppendRow(t, {{"ID", QStringLiteral("2")}, {"CAPTION", Msg(QStringLiteral("ParityOdd"))}});
    });
}

namespace {
// The first value of the current time-zone row outside what a clock can have ("NAME = value"),
// empty when all are plausible. Biases are minutes, at most a day either way.
QString ImplausibleTimeZoneValue(const TMemTable& zone)
{
    // Each field is checked against its own closed range; the twelve entries cover all the rule
    // columns of the zone table.
    static const struct {
        const char* Name;
        int Low;
        int High;
    } ranges[] = {
        {"STD_BIAS", -1440, 1440}, {"DLT_BIAS", -1440, 1440}, {"STD_MONTH", 0, 12},      {"DLT_MONTH", 0, 12},
        {"STD_DAY_OF_WEEK", 0, 6}, {"DLT_DAY_OF_WEEK", 0, 6}, {"STD_DAY", 0, 31},        {"DLT_DAY", 0, 31},
        {"STD_HOUR", 0, 23},       {"DLT_HOUR", 0, 23},       {"STD_MIN", 0, 59},        {"DLT_MIN", 0, 59},
    };
    for (const auto& r : ranges) {
        // Reports the first value that falls outside its range, in table order; STD_HOUR = 24
        // gives "STD_HOUR = 24".
        const int value = zone.FieldByName(QLatin1String(r.Name)).AsInteger();
        if (value < r.Low || value > r.High)
            return QStringLiteral("%1 = %2").arg(QLatin1String(r.Name)).arg(value);
    }
    return QString();
}
} // namespace

void TdmCfg::LoadTimeZones()
{
    TMemTable& tz = *m_TimeZones;
    // A table that already holds rows is kept; an open but empty table is loaded again, so a
    // missing file is tried again on the next call.
    if (tz.Active() && !tz.IsEmpty())
        return;
    tz.Close();
    tz.Open();
    const TApplicationManager* m = TApplicationManager::Instance();
    const QString file = m ? m->TimeZoneFile() : QString();
    // With no manager or no file, the table stays open and empty, and ApplyTimeZone's Locate then
    // finds nothing.
    if (file.isEmpty() || !QFileInfo::exists(file))
        return;
    try {
        TMemTable loaded(QStringLiteral("TimeZoneFile"));
        // The temporary table has tz's structure, so values can be copied back by field index.
        loaded.CopyStructureFrom(tz);
        loaded.LoadFromFile(file);
        std::vector<std::vector<QVariant>> rows;
        for (loaded.First(); !loaded.Eof(); loaded.Next()) {
            // The rules become the module's settings by arithmetic on them: a zone whose
            // values no clock has (a damaged or foreign file) is left out rather than sent.
            const QString wrong = ImplausibleTimeZoneValue(loaded);
            if (!wrong.isEmpty()) {
                LogMessage(ltWarning, QStringLiteral("LoadTimeZones (dmCfg)"),
                           QStringLiteral("Time zone %1 left out: %2").arg(loaded.FieldByName(QStringLiteral("ID")).AsString(), wrong));
                continue;
            }
            std::vector<QVariant> row;
            for (const TField* f : loaded.Fields())
                row.push_back(f->Value());
            rows.push_back(std::move(row));
        }
        const int bias = loaded.FieldByName(QStringLiteral("STD_BIAS")).Index();
        // Zones are sorted by STD_BIAS from high to low; a stable sort keeps the file order among
        // zones with equal bias, so 60, 0, 0, -60 keeps both 0 rows in place.
        std::stable_sort(rows.begin(), rows.end(), [bias](const auto& a, const auto& b) {
            return a[size_t(bias)].toInt() > b[size_t(bias)].toInt();
        });
        TDisableControlsGuard frozen(tz);
        for (const auto& row : rows) {
            tz.Append();
            for (size_t i = 0; i < row.size(); ++i)
                tz.Fields()[i]->SetValue(row[i]);
            tz.Post();
        }
        // Names come from the message texts and not from the file, so they follow the current
        // language.
        FillTimeZoneNames();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("LoadTimeZones (dmCfg)"), e);
        // Rows appended before the exception are removed, so a half-loaded table is not kept and
        // the next call loads again.
        tz.EmptyTable();
    }
}

void TdmCfg::FillTimeZoneNames()
{
    TMemTable& tz = *m_TimeZones;
    if (!tz.Active() || tz.IsEmpty())
        return;
    TDisableControlsGuard frozen(tz);
    // Walking the table moves the cursor; the bookmark puts it back on the row the user had.
    const TBookmark current = tz.GetBookmark();
    for (tz.First(); !tz.Eof(); tz.Next()) {
        tz.Edit();
        tz.FieldByName(QStringLiteral("NAME"))
            .SetAsString(Msg(QStringLiteral("TimeZone") + tz.FieldByName(QStringLiteral("ID")).AsString()));
        tz.Post();
    }
    if (tz.BookmarkValid(current))
        tz.GotoBookmark(current);
}

void TdmCfg::Init()
{
    TInitPhaseGuard init;
    TMemTable& c = *m_Cfg;
    {
        TDisableControlsGuard frozen(c);
        c.Close();
        c.Open();
        // The append goes through NewCfgRow, so the posted row already holds the defaults and the
        // locked values.
        c.Append();
        c.Post();
    }
    // The mirror is copied from that default row, so the defaults are not reported as changes
    // until the user edits them; the relay list comes after, since it reads DEVICE:VERSION.DETAIL.
    InitCfgMirror();
    InitGsmOperators();
    InitRelayOutputTypes();
}

void TdmCfg::InitCfgMirror()
{
    TMemTable& mirror = *m_CfgMirror;
    TDisableControlsGuard frozen(mirror);
    mirror.Close();
    mirror.Open();
    // The mirror always holds exactly one row; local columns stay null because they are never
    // compared.
    mirror.Append();
    // A locked property holds the module's value too, so that it is not taken for a change
    // once the lock is lifted.
    if (m_Cfg->Active() && !m_Cfg->IsEmpty())
        for (const TField* f : m_Cfg->Fields())
            if (f->Tag() == ctModule || f->Tag() == ctLocked)
                mirror.FieldByName(f->FieldName()).SetValue(f->Value());
    mirror.Post();
}

void TdmCfg::InitRelayOutputTypes()
{
    TMemTable& t = *m_RelayOutputTypes;
    TDisableControlsGuard frozen(t);
    t.Close();
    t.Open();
    AppendRow(t, {{"ID", QString()}, {"CAPTION", QStringLiteral("(") + Msg(QStringLiteral("None")) + QStringLiteral(")")}});
    AppendRow(t, {{"ID", QStringLiteral("mono")}, {"CAPTION", Msg(QStringLiteral("Monostable"))}});
    // With the config table closed, only the two base rows are offered.
    const bool full = m_Cfg->Active() && m_Cfg->FieldByName(kDetail).AsString().contains(QLatin1String(FullRelayVersion));
    if (full) {
        AppendRow(t, {{"ID", QStringLiteral("on")}, {"CAPTION", Msg(QStringLiteral("BistableOn"))}});
        AppendRow(t, {{"ID", QStringLiteral("off")}, {"CAPTION", Msg(QStringLiteral("BistableOff"))}});
        AppendRow(t, {{"ID", QStringLiteral("switch")}, {"CAPTION", Msg(QStringLiteral("Switch"))}});
        AppendRow(t, {{"ID", QStringLiteral("pulse")}, {"CAPTION", Msg(QStringLiteral("PulseSeq"))}});
    }
    t.First();
}

void TdmCfg::AddRecord(const QString& record)
{
    const TModuleValues fromModule;
    TMemTable& c = *m_Cfg;
    try {
        // Text(1) is the group and Text(2) the item list; a property is found as group + "." +
        // item.
        const TReplyRow row(record);
        const QString group = row.Text(1);
        const QString items = row.Text(2);
        EnsureEditing(c);
        // The item list is enclosed in one character on each side.
        const QString inner = items.size() >= 2 ? items.mid(1, items.size() - 2) : QString();
        // Each part has the form "item^value"; for group "SYS:DATE", the part "TZ^60" sets
        // SYS:DATE.TZ to 60. A part without a caret has no item and is skipped.
        for (const QString& part : inner.split(QLatin1Char('~'))) {
            const qsizetype caret = part.indexOf(QLatin1Char('^'));
            const QString item = caret < 0 ? QString() : part.left(caret);
            const QString value = caret < 0 ? part : part.mid(caret + 1);
            TField* f = c.FindField(group + QLatin1Char('.') + item);
            // Unknown items are skipped, and so are fields that are locked or shadowed by a lock,
            // so a read does not overwrite what the lock imposed.
            if (!f || item.isEmpty() || f->Tag() >= ctLockedShadow)
                continue;
            const bool numeric = f->DataType() == TFieldType::ftInteger || f->DataType() == TFieldType::ftDateTime;
            // An empty value clears a numeric or date field to null instead of failing on
            // conversion.
            if (numeric && value.isEmpty())
                f->Clear();
            else
                f->SetAsString(value);
        }
        {
            // The display uid is derived from the new IP and port; the guard keeps its handler
            // from writing them back.
            TFlagGuard guard(m_OnDataChange);
            c.FieldByName(kIpDisplay)
                .SetAsString(LookupServerUid(c.FieldByName(kIp).AsString(), c.FieldByName(kPort).AsInteger()));
        }
        c.Post();
        // After a successful read, the mirror takes the new values, so they do not count as
        // changes; the relay list is rebuilt because the version detail may have changed.
        InitCfgMirror();
        InitRelayOutputTypes();
        if (OnCfgRowTaken)
            OnCfgRowTaken();
    } catch (const std::exception& e) {
        ReadFailed(QStringLiteral("AddRecord (dmMain)"), e, &c);
    }
}

void TdmCfg::GetModifications(QStringList& todos)
{
    TMemTable& c = *m_Cfg;
    if (!c.Active() || c.IsEmpty())
        return;
    // In import mode every module field is sent, whether or not it differs from the mirror.
    const bool importing = ImportMode();
    const TMemTable& mirror = *m_CfgMirror;
    QStringList lines;
    TWriteLines described;
    for (const TField* f : c.Fields()) {
        // Local, locked and shadow fields are never sent, because only the module tag passes.
        if (f->Tag() != ctModule)
            continue;
        if (!importing) {
            const TField* m = mirror.FindField(f->FieldName());
            // A field is left out only when the mirror has that column and a row and the two
            // values are equal by SameValue.
            if (m && mirror.Active() && !mirror.IsEmpty() && SameValue(*f, *m))
                continue;
        }
        const QString value = TDBHelper::LineValue(*f);
        TDBHelper::CheckValue(QStringLiteral("CFG"), f->FieldName(), value);
        // Each line is "PROP", the ETX character, then "name=value", for example "SYS:DATE.TZ=60"
        // after the ETX.
        lines.append(QStringLiteral("PROP") + QChar(TDBHelper::ETX) + f->FieldName() + QLatin1Char('=') + value);
        if (TWriteTrace::Active()) {
            TWriteLine what;
            what.Kind = TWriteLine::wkProperty;
            what.Text = lines.last();
            what.Table = QStringLiteral("CFG");
            what.Key = f->FieldName();
            what.Data = &c;
            what.Row = c.GetBookmark();
            what.Fields << f->FieldName();
            what.Mirror = &mirror;
            described.append(what);
        }
    }
    todos.append(lines);
    // Note is called even when nothing was traced, with an empty list.
    TWriteTrace::Note(described);
}

void TdmCfg::ManagePropValue(const QString& text)
{
    try {
        const qsizetype eq = text.indexOf(QLatin1Char('='));
        const QString key = eq < 0 ? text : text.left(eq);
        // Only the operator list key is handled; text without "=" rebuilds the list with its fixed
        // rows only.
        if (key == kOplKey)
            InitGsmOperators(eq < 0 ? QString() : text.mid(eq + 1), true);
    } catch (const std::exception& e) {
        ReadFailed(QStringLiteral("ManagePropValue (dmMain)"), e);
    }
}

void TdmCfg::InitGsmOperators(const QString& list, bool hasList)
{
    TMemTable& ops = *m_GsmOperators;
    TDisableControlsGuard frozen(ops);
    ops.Close();
    ops.Open();
    // Bit 0 of flags sets GPRS, bit 1 sets 3G and bit 2 sets LTE; flags 5 sets GPRS and LTE.
    const auto add = [&ops](const QString& id, const QString& caption, int flags) {
        ops.Append();
        ops.FieldByName(QStringLiteral("ID")).SetAsString(id);
        ops.FieldByName(QStringLiteral("CAPTION")).SetAsString(caption);
        ops.FieldByName(QStringLiteral("GPRS")).SetAsBoolean(flags & 1);
        ops.FieldByName(QStringLiteral("3G")).SetAsBoolean(flags & 2);
        ops.FieldByName(QStringLiteral("LTE")).SetAsBoolean(flags & 4);
        ops.Post();
    };
    // The two fixed rows come first, in this order, before any reported operator.
    add(QString(), Msg(QStringLiteral("Automatic")), 0);
    add(kSearchOperators, Msg(QStringLiteral("SearchGsmOperators")), 0);
    if (hasList) {
        const QString reported = m_CfgMirror->Active() ? m_CfgMirror->FieldByName(kOps).AsString() : QString();
        bool reportedFound = false;
        try {
            // Entries are separated by ";" and have the form "id,flags"; "A,7;B,1" adds operator A
            // with all three flags and operator B with GPRS only.
            for (const QString& entry : list.split(QLatin1Char(';'))) {
                if (entry.trimmed().isEmpty())
                    continue;
                const QStringList parts = entry.split(QLatin1Char(','));
                if (parts.size() < 2)
                    throw std::invalid_argument(("Operator entry without flags: " + entry.left(60)).toStdString());
                bool ok = false;
                const int flags = parts[1].trimmed().toInt(&ok, 10);
                if (!ok)
                    throw std::invalid_argument(("Operator flags are not a number: " + entry.left(60)).toStdString());
                add(parts[0], parts[0], flags);
                reportedFound = reportedFound || parts[0] == reported;
            }
        } catch (const std::exception& e) {
            LogError(QStringLiteral("InitGsmOperators (dmCfg)"), e);
        }
        // The operator last read from the module is kept in the list even when the module does not
        // report it, so the current selection still has a row.
        if (!reported.isEmpty() && !reportedFound)
            add(reported, reported, 0);
    }
    ops.First();
}

void TdmCfg::ReadGsmOperators()
{
    LogMessage(ltDebug, QStringLiteral("ReadGsmOperators (dmCfg)"), QStringLiteral("Get.."));
    if (!QueueStatusQuery)
        return;
    // The status key gets "?" appended, and the reply goes to ReadGsmOperatorsSuccess.
    QueueStatusQuery(kOplKey + QLatin1Char('?'), Msg(QStringLiteral("ReadGsmOperators")),
                     [this](const QString& resultText) { ReadGsmOperatorsSuccess(resultText); });
}

void TdmCfg::ReadGsmOperatorsSuccess(const QString& resultText)
{
    // The callback also runs after a failed query, which leaves the list as it is.
    const qsizetype eq = resultText.indexOf(QLatin1Char('='));
    // A reply without "=" or one that carries the error marker leaves the list as it is.
    if (eq < 0 || resultText.contains(QLatin1String("#ERROR#")))
        return;
    InitGsmOperators(resultText.mid(eq + 1), true);
}

void TdmCfg::ScanGsmOperators()
{
    if (QueueSilentWrite)
        QueueSilentWrite(QStringLiteral("MDM1:CFG.OPSE=1"));
    // The two settings tell the rest of the program that a search is running and has not finished
    // yet.
    SetSetting("ON_GSM_OP_SEARCH", true);
    SetSetting("ON_GSM_OP_SEARCH_READY", false);
}

void TdmCfg::GetLockSuccess(const QString& resultText)
{
    LogMessage(ltDebug, QStringLiteral("GetLockSuccess (dmCfg)"), QStringLiteral("ResultText = ") + resultText);
    // Locks from an earlier reply are lifted first, so only the properties in this reply stay
    // locked.
    ClearReadOnly(false);
    TMemTable& c = *m_Cfg;
    const TModuleValues fromModule;
    try {
        // The first 16 characters of the reply are skipped, and the rest is split on "$". The
        // segment after the last "$" is never read, so "A=1$B=2$" locks A and B.
        const QStringList parts = resultText.mid(16).split(QLatin1Char('$'));
        for (qsizetype i = 0; parts.size() >= 2 && i < parts.size() - 1; ++i) {
            const qsizetype eq = parts[i].indexOf(QLatin1Char('='));
            const QString key = eq < 0 ? parts[i] : parts[i].left(eq);
            const QString value = eq < 0 ? QString() : parts[i].mid(eq + 1);
            TField* f = c.FindField(key);
            if (!f || !c.Active())
                continue;
            EnsureEditing(c);
            f->SetAsString(value);
            // The value is written before the tag changes, so the change handlers run on it as
            // usual.
            f->SetTag(ctLocked);
            // The value is remembered so that NewCfgRow can apply it to a new row.
            m_LockedValues.insert(f->FieldName(), value);
            SetSetting("LOCKED", true);
            for (const char* suffix : {".DISPLAY", ".ME"})
                if (TField* shadow = c.FindField(key + QLatin1String(suffix)))
                    shadow->SetTag(ctLockedShadow);
        }
    } catch (const std::exception& e) {
        LogError(QStringLiteral("GetLockSuccess (dmCfg)"), e);
    }
    if (OnActionsChanged)
        OnActionsChanged();
}

void TdmCfg::ClearReadOnly(bool setActionsVisibilities)
{
    for (TField* f : m_Cfg->Fields())
        if (f->Tag() > 9)
            f->SetTag(f->Tag() - 10);
    m_LockedValues.clear();
    SetSetting("LOCKED", false);
    if (setActionsVisibilities && OnActionsChanged)
        OnActionsChanged();
}

bool TdmCfg::IsLocked(const QString& key) const
{
    const TField* f = m_Cfg->FindField(key);
    // Both locked properties and their shadows count, provided their tags are at or above the
    // shadow tag.
    return f && f->Tag() >= ctLockedShadow;
}

void TdmCfg::SetSetting(const char* name, const QVariant& value)
{
    TSettings* s = TSettings::Instance();
    // Without a settings instance or a settings row, the value is dropped without notice.
    if (s && s->mdSettings()->Active() && !s->mdSettings()->IsEmpty())
        s->SetValue(QLatin1String(name), value);
}

QString TdmCfg::LookupServerUid(const QString& address, int port) const
{
    // An injected lookup takes precedence; otherwise the module manager's registry is asked, and
    // the result is empty when it is missing, closed or given no address.
    if (ServerUidOf)
        return ServerUidOf(address, port);
    TdmModuleManager* registry = TdmModuleManager::Instance();
    if (!registry || !registry->IsOpen() || address.isEmpty())
        return QString();
    return registry->GetServerUID(address, port, QString());
}

bool TdmCfg::LookupServerAddress(const QString& uid, QString* address, int* port) const
{
    // The outputs are written only when true is returned; a server without an address counts as
    // not found.
    if (ServerAddressOf)
        return ServerAddressOf(uid, address, port);
    const TdmModuleManager* registry = TdmModuleManager::Instance();
    if (!registry || !registry->IsOpen() || uid.isEmpty())
        return false;
    const TServerParameters server = registry->GetServerParameters(uid);
    if (server.Address.isEmpty())
        return false;
    *address = server.Address;
    *port = server.Port;
    return true;
}
