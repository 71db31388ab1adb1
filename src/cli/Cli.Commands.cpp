/*
 * Carries out each command of the command-line front end against one session. RunCliCommand picks
 * a handler by command name. A handler connects the chosen module when it needs one, starts a data
 * module's job, and pumps the session's event loop until the job ends. It then prints text lines
 * or one JSON document, or JSON lines when following. Helpers read table cells as text, load
 * packages with an edition fallback, and turn a failed job into an exit code that carries the
 * core's own messages. Watch and follow modes hook a data module's change signal and pump until
 * the link ends, then unhook it.
 */
#include "Cli.Commands.h"

#include "ApplicationManager.h"
#include "Cli.Directory.h"
#include "Common.Logger.h"
#include "Common.MD5.h"
#include "Common.MemTable.h"
#include "ConfigBackup.h"
#include "ConfigDiff.h"
#include "ConfigPackage.h"
#include "Connection.Manager.h"
#include "DataModules.h"
#include "DebugLogDM.h"
#include "EventsDM.h"
#include "MainDM.h"
#include "ModuleManagerDM.h"
#include "Settings.h"
#include "StatusDM.h"
#include "WritePreview.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <stdexcept>

namespace {

// Ten minutes, the longest wait for a table write, an event or debug log read or a firmware
// upload; Info, Status, Restart and Password use shorter limits of their own.
constexpr int kJobLimitMs = 600000;   // a read, write or upload of a slow link may take minutes

// One cell as text. It is empty when the table has no field of that name or the cell is null.
// Date-times use a fixed year-month-day hour:minute:second format, so text and JSON output show
// them the same way.
QString Field(const TMemTable& t, int row, const char* name)
{
    const TField* f = t.FindField(QLatin1String(name));
    if (!f)
        return QString();
    const QVariant v = t.RowValue(row, f->Index());
    if (v.metaType().id() == QMetaType::QDateTime)
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return v.isNull() ? QString() : v.toString();
}

// Every field of one row, keyed by field name. Fields whose text is empty are left out, so a null
// cell and a missing field both vanish from the JSON.
QJsonObject RowObject(const TMemTable& t, int row)
{
    QJsonObject o;
    for (const TField* f : t.Fields()) {
        const QString v = Field(t, row, f->FieldName().toLatin1().constData());
        if (!v.isEmpty())
            o.insert(f->FieldName(), v);
    }
    return o;
}

// A failure of the core's job: its own words when it had any.
int JobFailed(TCliSession& s, const QString& what)
{
    const QString said = s.TakeMessages();
    // Example: with what "reading failed" and the core having said "timeout", the report is
    // "reading failed: timeout"; if the core said nothing, only the given text is reported.
    return s.Out().Fail(ecFailed, said.isEmpty() ? what : what + QStringLiteral(": ") + said);
}

// Loads a package into the tables; ecDone or ecBadFile (reported). Offline no module says which
// edition the tables are for, so the package's own edition is taken.
int LoadPackage(TCliSession& s, const QString& file)
{
    // Checked here so that a missing path gets its own message instead of the loader's general
    // refusal.
    if (!QFileInfo(file).isFile())
        return s.Out().Fail(ecBadFile, QStringLiteral("package not found: ") + file);
    TdmMain& main = *s.Modules().Main;
    int result = main.LoadCfgFromFile(file);
    // No link, or a link that is down, counts as offline; only then may the edition be switched to
    // fit the package.
    const bool offline = !s.Link() || !s.Link()->Connected();
    // Bit 0 chooses PRO over standard and bit 1 chooses Wi-Fi over modem, so the passes try
    // standard/modem, PRO/modem, standard/Wi-Fi, then PRO/Wi-Fi. The loop stops at the first load
    // that is not refused for its edition, and the edition set last stays in force.
    for (int edition = 0; edition < 4 && result == TConfigPackage::lrOtherEdition && offline; ++edition) {
        (edition & 1) ? main.SetProVersion() : main.SetStandardVersion();
        (edition & 2) ? main.SetWifiVersion() : main.SetModemVersion();
        result = main.LoadCfgFromFile(file);
    }
    // The core's words are taken once here. Only the general refusal below shows them; for an
    // accepted package they are dropped.
    const QString said = s.TakeMessages();
    switch (result) {
    case TConfigPackage::lrLoaded:
        return ecDone;
    // A package with no version mark or another major version still loads; the user gets a note
    // and the result is ecDone.
    case TConfigPackage::lrUnknownVersion:
        s.Out().Note(QStringLiteral("%1 does not say which program version wrote it; loaded all the same").arg(file));
        return ecDone;
    case TConfigPackage::lrOtherVersion:
        s.Out().Note(QStringLiteral("%1 was written by another major version; loaded all the same").arg(file));
        return ecDone;
    // Reached online, or offline when all four editions were refused.
    case TConfigPackage::lrOtherEdition:
        return s.Out().Fail(ecBadFile, QStringLiteral("%1 is a package of another edition of the module; nothing loaded").arg(file));
    // Any other loader result is a refusal. The core's words follow in brackets when there were
    // any.
    default:
        return s.Out().Fail(ecBadFile, QStringLiteral("%1 is not a package this program can load%2")
                                           .arg(file, said.isEmpty() ? QString() : QStringLiteral(" (") + said + QLatin1Char(')')));
    }
}

// The chosen module, connected; ecDone or the reported failure.
int ConnectChosen(TCliSession& s, bool requireAdmin)
{
    // Three steps, and any of them can end the command with its own reported code: pick the
    // target, get the password (required only when requireAdmin), then connect.
    TUsbTarget target;
    if (const int rc = s.PickTarget(&target); rc != ecDone)
        return rc;
    QString password;
    if (const int rc = s.AdminPassword(requireAdmin, &password); rc != ecDone)
        return rc;
    return s.Connect(target, password, requireAdmin);
}

// ecDone when the session reports the module's tables as read; otherwise a failure that carries
// the core's messages.
int NeedTables(TCliSession& s)
{
    return s.TablesRead() ? ecDone : JobFailed(s, QStringLiteral("reading the module's configuration failed"));
}

// The module identifier as the settings hold it once connected, used in every report and log line
// below.
QString Uid(TCliSession& s) { return s.Settings().AsString(QStringLiteral("UID_NEW")); }

// --last N and --all as the module's read sizes ("10", "20", "all"), and how many to show.
QString ReadCount(const TCliOptions& o, int* show)
{
    *show = o.All ? -1 : o.Last;
    // Example: Last 15 gives "20" with show 15, so twenty are read and the newest fifteen printed.
    // Last 25 gives "all". All gives "all" with show -1, which means print every row.
    if (o.All || o.Last > 20)
        return QStringLiteral("all");
    return o.Last > 10 ? QStringLiteral("20") : QStringLiteral("10");
}

// Waits for a job that a data module queued, started a moment later from the event loop.
bool WaitJob(TCliSession& s, int timeoutMs)
{
    // The first pump gives the queued job up to one second to appear, and its result is ignored.
    // The second pump waits up to timeoutMs for the slot to be empty again, and its result is the
    // one returned.
    TDataSlot* slot = s.Link()->DataSlot();
    s.Pump([&] { return slot->HasJob(); }, 1000);
    return s.Pump([&] { return !slot->HasJob(); }, timeoutMs);
}

// ---------------------------------------------------------------------------------------------

int Info(TCliSession& s)
{
    // Info passes false and so needs no administrator password, unlike the commands that read or
    // change the configuration.
    if (const int rc = ConnectChosen(s, false); rc != ecDone)
        return rc;
    TdmStatus& status = *s.Modules().Status;
    status.GetStatus();
    // Up to 20 seconds; a timeout is not a failure here, because the firmware then just prints as
    // unknown.
    WaitJob(s, 20000);
    const TMemTable& st = *status.mdModuleStatus();
    // The firmware is taken from the first status row, and only when the table is open and holds a
    // row.
    const bool haveStatus = st.Active() && !st.IsEmpty();
    const QString firmware = haveStatus ? Field(st, 0, "FWv") : QString();
    const int level = s.PrivilegeLevel();
    // Privilege levels 0 to 2 map to these names. qBound clamps any other value to the nearest
    // end, so -1 prints "none" and 5 prints "super".
    static const char* levels[] = {"none", "admin", "super"};
    const QString type = s.Link()->ConnectedModuleType();
    // The generation is the application manager's major number and the edition is the two IS_
    // settings, not values read from the status table.
    const int generation = s.Manager().Major();
    const bool pro = s.Settings().AsBoolean(QStringLiteral("IS_PRO_VERSION"));
    const bool wifi = s.Settings().AsBoolean(QStringLiteral("IS_WIFI_VERSION"));
    if (s.Out().Json()) {
        QJsonObject o{{"type", type}, {"generation", generation}, {"identifier", Uid(s)}, {"firmware", firmware},
                      {"privilege", QLatin1String(levels[qBound(0, level, 2)])}, {"pro", pro}, {"wifi", wifi}};
        s.Out().Document(o);
    } else {
        s.Out().Line(QStringLiteral("Type:        ") + type + (pro ? QStringLiteral(" (PRO") : QStringLiteral(" (standard"))
                     + (wifi ? QStringLiteral(", Wi-Fi)") : QStringLiteral(", modem)")));
        s.Out().Line(QStringLiteral("Generation:  %1").arg(generation));
        s.Out().Line(QStringLiteral("Identifier:  ") + Uid(s));
        s.Out().Line(QStringLiteral("Firmware:    ") + (firmware.isEmpty() ? QStringLiteral("unknown") : firmware));
        s.Out().Line(QStringLiteral("Privilege:   ") + QLatin1String(levels[qBound(0, level, 2)]));
    }
    return ecDone;
}

int Read(TCliSession& s)
{
    const TCliOptions& o = s.Options();
    // Progress display is switched on before connecting, so the long table read shows it.
    s.ShowProgress(true);
    if (const int rc = ConnectChosen(s, true); rc != ecDone)
        return rc;
    if (const int rc = NeedTables(s); rc != ecDone)
        return rc;
    // The tables just read are saved as a package to the output path. A failure names that path
    // and adds the core's words.
    if (!s.Modules().Main->SaveCfgToFile(o.Output))
        return JobFailed(s, QStringLiteral("cannot write the package ") + o.Output);
    TCliSession::Log(ltInfo, QStringLiteral("Read"), QStringLiteral("Module %1 saved to %2").arg(Uid(s), o.Output));
    if (s.Out().Json())
        s.Out().Document(QJsonObject{{"identifier", Uid(s)}, {"package", QFileInfo(o.Output).absoluteFilePath()}});
    else
        s.Out().Line(QStringLiteral("Module %1 read and saved to %2").arg(Uid(s), o.Output));
    return ecDone;
}

// The write of a loaded package to a connected module; ecDone or the reported failure.
int WritePackage(TCliSession& s, const QString& file)
{
    // The module's tables must be in place first; the package is then loaded into them, replacing
    // what was read.
    if (const int rc = NeedTables(s); rc != ecDone)
        return rc;
    if (const int rc = LoadPackage(s, file); rc != ecDone)
        return rc;
    // An import is written as a full rewrite: the controller resets the tables first.
    s.Settings().SetValue(QStringLiteral("IMPORT"), true);
    // Both settings are set before WriteTables, so the controller finds them when the write
    // starts.
    s.Settings().SetValue(QStringLiteral("READ_WRITE_OPERATION_STATUS"), 1);
    s.Modules().Main->WriteTables();
    // On a timeout and on a failed check afterwards alike, the user is told to write again,
    // because the module may already hold part of the package.
    if (!s.WaitIdle(kJobLimitMs))
        return s.Out().Fail(ecFailed, QStringLiteral("the write did not finish; the module may hold part of the package, write it again"));
    // TablesRead is checked again after the write. False means the write ended without the tables
    // in place.
    if (!s.TablesRead())
        return JobFailed(s, QStringLiteral("the write failed; the module may hold part of the package, write it again"));
    TCliSession::Log(ltInfo, QStringLiteral("Write"), QStringLiteral("%1 written to module %2").arg(file, Uid(s)));
    return ecDone;
}

// The lines the write of the package would send, listed by the write's own line builder; the
// module is read but nothing is sent.
int DryRun(TCliSession& s, const QString& file)
{
    // The first load refuses a bad package before any module is touched, the same rule Write
    // keeps.
    if (const int rc = LoadPackage(s, file); rc != ecDone)
        return rc;
    if (const int rc = ConnectChosen(s, true); rc != ecDone)
        return rc;
    if (const int rc = NeedTables(s); rc != ecDone)
        return rc;
    // Loaded again after the module's configuration is read, so the tables hold the package when
    // the preview is built from them.
    if (const int rc = LoadPackage(s, file); rc != ecDone)
        return rc;
    // IMPORT is set as the real write sets it, so the preview plans the same rewrite; nothing is
    // sent.
    s.Settings().SetValue(QStringLiteral("IMPORT"), true);
    const TWritePreview preview = TWritePreview::Build(*s.Modules().Main);
    // A preview error is reported as a bad file, not as a module failure.
    if (!preview.Error().isEmpty())
        return s.Out().Fail(ecBadFile, preview.Error());
    const QStringList commands = preview.Commands();
    if (s.Out().Json()) {
        s.Out().Document(QJsonObject{{"identifier", Uid(s)},
                                     {"package", QFileInfo(file).absoluteFilePath()},
                                     {"fullRewrite", preview.FullRewrite()},
                                     {"lines", QJsonArray::fromStringList(commands)}});
    } else {
        // In text mode a full rewrite is announced as a note before the lines; JSON gives it as
        // the fullRewrite flag.
        if (preview.FullRewrite())
            s.Out().Note(QStringLiteral("a full rewrite: every table on the module is emptied and sent again"));
        for (const QString& c : commands)
            s.Out().Line(c);
    }
    return ecDone;
}

// One row of the fleet report. Device is the USB or registry name and Module the identifier read
// after connecting. Code is the exit code, Text the result wording and Seconds the time spent on
// that module.
struct TFleetResult {
    QString Device;
    QString Module;
    int Code = ecDone;
    QString Text;
    double Seconds = 0;
};

int Write(TCliSession& s)
{
    const TCliOptions& o = s.Options();
    const QString file = o.Arguments.value(0);
    // A dry run takes its own path and loads and checks the package there.
    if (o.DryRun)
        return DryRun(s, file);
    // A bad package is refused before any module is touched.
    if (const int rc = LoadPackage(s, file); rc != ecDone)
        return rc;
    // AllUsb or any named module makes this a fleet write; otherwise the single chosen module is
    // written.
    const bool fleet = o.AllUsb || !o.Modules.isEmpty();
    if (!fleet) {
        s.ShowProgress(true);
        if (const int rc = ConnectChosen(s, true); rc != ecDone)
            return rc;
        if (const int rc = WritePackage(s, file); rc != ecDone)
            return rc;
        if (s.Out().Json())
            s.Out().Document(QJsonObject{{"identifier", Uid(s)}, {"package", QFileInfo(file).absoluteFilePath()}, {"result", "ok"}});
        else
            s.Out().Line(QStringLiteral("%1 written to module %2").arg(file, Uid(s)));
        return ecDone;
    }

    // Fleet: one module after another; a failed one never stops the rest.
    QList<TFleetResult> results;
    QString password;
    // Registry entries may bring their own stored passwords; USB modules need the given one.
    if (const int rc = s.AdminPassword(o.AllUsb, &password); rc != ecDone)
        return rc;
    QList<TUsbTarget> targets;
    if (o.AllUsb) {
        // An empty USB scan ends the command at once with ecNoConnection, and no table is printed.
        targets = s.UsbTargets();
        if (targets.isEmpty())
            return s.Out().Fail(ecNoConnection, QStringLiteral("no module found on USB: plug them in, or try --simulator"));
    } else {
        // A name that does not resolve in the registry is recorded as a no-connection row with
        // RegistryTarget's text, and the other names still proceed.
        for (const QString& name : o.Modules) {
            TUsbTarget target;
            TFleetResult r;
            if (s.RegistryTarget(name, &target, &r.Text) == ecDone) {
                targets << target;
                continue;
            }
            r.Device = name;
            r.Code = ecNoConnection;
            results << r;
        }
    }
    for (const TUsbTarget& target : targets) {
        // An interrupt stops before the next module; modules not reached get no row at all.
        if (TCliSession::Interrupted())
            break;
        TFleetResult r;
        r.Device = target.Name;
        QElapsedTimer t;
        t.start();
        s.Out().Note(QStringLiteral("writing %1 to %2").arg(file, target.Name));
        // A password given to the command overrides any password stored with the entry.
        const QString given = password.isEmpty() ? target.StoredPassword : password;
        if (given.isEmpty()) {
            r.Code = ecPassword;
            r.Text = QStringLiteral("no administrator password given or stored in the registry");
            results << r;
            continue;
        }
        // WritePackage runs only after a successful connect, and it loads the package again for
        // this module.
        r.Code = s.Connect(target, given, true);
        if (r.Code == ecDone)
            r.Code = WritePackage(s, file);
        r.Module = Uid(s);
        r.Text = r.Code == ecDone ? QStringLiteral("ok") : QStringLiteral("failed (exit code %1)").arg(r.Code);
        // Every module is disconnected whatever its outcome, so the session is free for the next
        // target.
        s.Disconnect();
        r.Seconds = double(t.elapsed()) / 1000.0;
        results << r;
    }
    // The exit code is the code of the first failing row in row order. Unresolved registry names
    // come first because they were added before any write. Example: rows ok, ecPassword, ecFailed
    // give ecPassword.
    int code = ecDone;
    for (const TFleetResult& r : results)
        if (r.Code != ecDone && code == ecDone)
            code = r.Code;
    if (s.Out().Json()) {
        QJsonArray rows;
        for (const TFleetResult& r : results)
            rows.append(QJsonObject{{"device", r.Device}, {"module", r.Module}, {"result", r.Code == ecDone ? "ok" : "failed"},
                                    {"exitCode", r.Code}, {"message", r.Text}, {"seconds", r.Seconds}});
        s.Out().Document(QJsonObject{{"package", QFileInfo(file).absoluteFilePath()}, {"results", rows}, {"exitCode", code}});
    } else {
        // Negative widths left-align: the device is padded to 24 and the module to 14. Seconds are
        // right-aligned in 8 with one decimal, for example "    12.3".
        s.Out().Line(QStringLiteral("%1  %2  %3  %4").arg(QStringLiteral("DEVICE"), -24).arg(QStringLiteral("MODULE"), -14)
                         .arg(QStringLiteral("SECONDS"), 8).arg(QStringLiteral("RESULT")));
        for (const TFleetResult& r : results)
            s.Out().Line(QStringLiteral("%1  %2  %3  %4").arg(r.Device, -24).arg(r.Module.isEmpty() ? QStringLiteral("-") : r.Module, -14)
                             .arg(r.Seconds, 8, 'f', 1).arg(r.Text));
        // The summary counts ok rows against all rows, skipped names included.
        const int ok = int(std::count_if(results.begin(), results.end(), [](const TFleetResult& r) { return r.Code == ecDone; }));
        s.Out().Line(QStringLiteral("%1 of %2 modules written").arg(ok).arg(results.size()));
    }
    return code;
}

int Diff(TCliSession& s)
{
    const TCliOptions& o = s.Options();
    const QString a = o.Arguments.value(0);
    if (const int rc = LoadPackage(s, a); rc != ecDone)
        return rc;
    // The left side is captured right after the first package loads, before anything else fills
    // the tables.
    const TConfigSnapshot left = TConfigSnapshot::OfPackageTables();
    QString rightName;
    // CompareModule compares against the connected module's tables; otherwise the second argument
    // names another package to load.
    if (o.CompareModule) {
        if (const int rc = ConnectChosen(s, true); rc != ecDone)
            return rc;
        if (const int rc = NeedTables(s); rc != ecDone)
            return rc;
        rightName = QStringLiteral("module ") + Uid(s);
    } else {
        rightName = o.Arguments.value(1);
        if (const int rc = LoadPackage(s, rightName); rc != ecDone)
            return rc;
    }
    // A snapshot of whichever second configuration now fills the tables.
    const TConfigSnapshot right = TConfigSnapshot::OfPackageTables();
    const QList<TConfigDifference> diffs = CompareConfigurations(left, right);
    if (s.Out().Json()) {
        QJsonArray list;
        for (const TConfigDifference& d : diffs) {
            QJsonObject item{{"table", d.Table}, {"row", d.Row}};
            // A changed row carries its field and both values; any other kind only says which side
            // alone holds the row.
            if (d.Kind == TConfigDifference::dkChanged) {
                item.insert("field", d.Field);
                item.insert("left", d.Left);
                item.insert("right", d.Right);
            } else {
                item.insert("only", d.Kind == TConfigDifference::dkOnlyLeft ? "left" : "right");
            }
            list.append(item);
        }
        s.Out().Document(QJsonObject{{"left", a}, {"right", rightName}, {"differences", list}});
    } else {
        for (const TConfigDifference& d : diffs) {
            if (d.Kind == TConfigDifference::dkChanged)
                s.Out().Line(QStringLiteral("%1 %2 %3: %4 -> %5").arg(d.Table, d.Row, d.Field, d.Left, d.Right));
            else
                s.Out().Line(QStringLiteral("%1 %2: only in %3").arg(d.Table, d.Row, d.Kind == TConfigDifference::dkOnlyLeft ? a : rightName));
        }
        s.Out().Line(diffs.isEmpty() ? QStringLiteral("no differences") : QStringLiteral("%1 differences").arg(diffs.size()));
    }
    // Differences never change the exit code; it is ecDone either way.
    return ecDone;
}

// The status list as the window's status page shows it: the items by group, each group under its
// caption, the items of a group by caption, each with its decoded text.
void PrintStatusList(TCliOutput& out, const TdmStatus& status)
{
    // The second status table holds the per-item list, and the groups table gives group captions.
    const TMemTable& list = *status.mdModuleStatus2();
    const TMemTable& groups = *status.mdStatusGroups();
    struct TItem {
        int Group;
        QString Caption;
        QString Text;
    };
    QList<TItem> items;
    // Rows are read only while the list is open; a closed list gives no items and nothing is
    // printed.
    for (int r = 0; list.Active() && r < list.RecordCount(); ++r)
        items.append({Field(list, r, "GROUP.INDEX").toInt(), Field(list, r, "ITEM.CAPTION"), Field(list, r, "ITEM.VALUE.TEXT")});
    // The stable sort orders items by group index, then by caption in locale order. Items with
    // equal captions keep their table order.
    std::stable_sort(items.begin(), items.end(), [](const TItem& a, const TItem& b) {
        return a.Group != b.Group ? a.Group < b.Group : QString::localeAwareCompare(a.Caption, b.Caption) < 0;
    });
    // A linear search of the groups table on its VALUE column. No match, or a closed table, gives
    // an empty caption.
    const auto groupCaption = [&groups](int group) {
        for (int r = 0; groups.Active() && r < groups.RecordCount(); ++r)
            if (Field(groups, r, "VALUE").toInt() == group)
                return Field(groups, r, "CAPTION");
        return QString();
    };
    // Starts at -1 so that the first item prints its group's caption, unless that group's index is
    // itself -1.
    int shown = -1;
    QString indent;
    for (const TItem& item : items) {
        if (item.Group != shown) {
            shown = item.Group;
            const QString caption = groupCaption(shown);
            // Items of a group with no caption are printed without indent, and no header line
            // appears for that group.
            indent = caption.isEmpty() ? QString() : QStringLiteral("  ");
            if (!caption.isEmpty())
                out.Line(caption);
        }
        out.Line(indent + item.Caption + QStringLiteral(": ") + item.Text);
    }
}

// A change from the information stream in the list's words: the list's current row is the item
// that just took the value (its text follows rules that look at the text it had before).
QString StatusChangeText(const TdmStatus& status, const QString& key, const QString& value)
{
    const TMemTable& list = *status.mdModuleStatus2();
    // The current row is used only when its key matches, ignoring case; otherwise the change is
    // decoded on its own.
    if (list.Active() && !list.IsEmpty() && list.FieldByName(QStringLiteral("ITEM.KEY")).AsString().compare(key, Qt::CaseInsensitive) == 0)
        return list.FieldByName(QStringLiteral("ITEM.CAPTION")).AsString() + QStringLiteral(": ")
               + list.FieldByName(QStringLiteral("ITEM.VALUE.TEXT")).AsString();
    QString text;
    try {
        // Decoded with an empty previous text, since none is at hand. A decoder exception prints
        // "?" so that one odd value does not end the watch.
        text = TdmStatus::DecodeValue(key, value, QString());
    } catch (const std::exception&) {
        text = QStringLiteral("?");
    }
    return status.Caption(key) + QStringLiteral(": ") + text;
}

int Status(TCliSession& s)
{
    const TCliOptions& o = s.Options();
    // Like Info, Status needs no administrator password.
    if (const int rc = ConnectChosen(s, false); rc != ecDone)
        return rc;
    TdmStatus& status = *s.Modules().Status;
    status.GetStatus();
    WaitJob(s, 20000);
    const TMemTable& st = *status.mdModuleStatus();
    // Unlike Info, a missing status here is a failure.
    if (!st.Active() || st.IsEmpty())
        return JobFailed(s, QStringLiteral("the module gave no status"));
    // Only the first status row is reported as the snapshot.
    const QJsonObject snapshot = RowObject(st, 0);
    if (s.Out().Json()) {
        // In watch mode the snapshot is one timed JSON line, in the same form as the change lines
        // that follow; otherwise it is one document with the identifier.
        if (o.Watch)
            s.Out().JsonLine(QJsonObject{{"time", QDateTime::currentDateTime().toString(Qt::ISODate)}, {"status", snapshot}});
        else
            s.Out().Document(QJsonObject{{"identifier", Uid(s)}, {"status", snapshot}});
    } else {
        PrintStatusList(s.Out(), status);
    }
    if (!o.Watch)
        return ecDone;
    // Changes as the information stream brings them, until interrupted or the link is lost.
    QObject::connect(&status, &TdmStatus::StatusValueChanged, &status, [&s, &status](const QString& key, const QString& value) {
        // The handler holds references to s and status; it is unhooked below before Status
        // returns.
        const QString time = QDateTime::currentDateTime().toString(Qt::ISODate);
        if (s.Out().Json())
            s.Out().JsonLine(QJsonObject{{"time", time}, {"key", key}, {"value", value}});
        else
            s.Out().Line(time + QLatin1Char(' ') + StatusChangeText(status, key, value));
    });
    TConnectionManager* link = s.Link();
    // No time limit (-1). The pump ends once the link is neither connected nor connecting.
    s.Pump([&] { return !link->Connected() && !link->Connecting(); }, -1);
    // All handlers of the signal are unhooked, so a later command on the same data module starts
    // with none.
    QObject::disconnect(&status, &TdmStatus::StatusValueChanged, nullptr, nullptr);
    // An interrupt is a normal end (ecDone); a lost link is ecNoConnection.
    return TCliSession::Interrupted() ? ecDone : s.Out().Fail(ecNoConnection, QStringLiteral("the link to the module was lost"));
}

QJsonObject EventObject(const TMemTable& t, int row)
{
    // Every value is text and empty when null; the two station fields appear as station1 and
    // station2.
    return QJsonObject{{"uid", Field(t, row, "UID")}, {"time", Field(t, row, "TSTAMP")}, {"code", Field(t, row, "CCODE")},
                       {"event", Field(t, row, "EV_UID.DISPLAY")}, {"type", Field(t, row, "EV_UID.CTYPE")},
                       {"user", Field(t, row, "USR_UID.DISPLAY")}, {"station1", Field(t, row, "M1")},
                       {"station2", Field(t, row, "M2")}};
}

QString EventLine(const TMemTable& t, int row)
{
    // Time, uid, code, event, user, then both stations in brackets.
    return QStringLiteral("%1  %2  %3  %4  %5  [%6/%7]")
        .arg(Field(t, row, "TSTAMP"), Field(t, row, "UID"), Field(t, row, "CCODE"), Field(t, row, "EV_UID.DISPLAY"),
             Field(t, row, "USR_UID.DISPLAY"), Field(t, row, "M1"), Field(t, row, "M2"));
}

int Events(TCliSession& s)
{
    const TCliOptions& o = s.Options();
    // The event log needs the administrator password.
    if (const int rc = ConnectChosen(s, true); rc != ecDone)
        return rc;
    int show = 0;
    TdmEvents& events = *s.Modules().Events;
    // The read size is set before following starts, and ReadCount fills in how many rows to show.
    events.SetFollowEventsCount(ReadCount(o, &show));
    events.FollowEventsStart();
    if (!WaitJob(s, kJobLimitMs))
        return JobFailed(s, QStringLiteral("reading the event log did not finish"));
    // Any message from the core counts as a failure, even when the job ended in time.
    if (const QString said = s.TakeMessages(); !said.isEmpty())
        return s.Out().Fail(ecFailed, QStringLiteral("reading the event log failed: ") + said);
    const TMemTable& t = *events.mdEvqm();
    // Example: show 15 with 40 rows gives first 25, printing rows 25 to 39. With fewer rows than
    // show the first row is 0, and show -1 prints from row 0.
    const int first = show < 0 ? 0 : qMax(0, t.RecordCount() - show);
    QSet<QString> printed;
    QJsonArray list;
    for (int row = first; row < t.RecordCount(); ++row) {
        // The key joins UID and both station fields. A row whose station state changes later gets
        // a new key and prints again, while unchanged rows are skipped.
        printed.insert(Field(t, row, "UID") + Field(t, row, "M1") + Field(t, row, "M2"));
        // When following with JSON each event is its own line at once; without following the rows
        // are gathered into one document.
        if (s.Out().Json() && o.Follow)
            s.Out().JsonLine(EventObject(t, row));
        else if (s.Out().Json())
            list.append(EventObject(t, row));
        else
            s.Out().Line(EventLine(t, row));
    }
    if (s.Out().Json() && !o.Follow)
        s.Out().Document(QJsonObject{{"identifier", Uid(s)}, {"events", list}});
    if (!o.Follow)
        return ecDone;
    // New events and new delivery states as they come, until interrupted.
    QObject::connect(&events, &TdmEvents::EventsChanged, &events, [&] {
        // On each change the whole table is scanned, and rows with an unseen key are printed in
        // table order.
        for (int row = 0; row < t.RecordCount(); ++row) {
            const QString key = Field(t, row, "UID") + Field(t, row, "M1") + Field(t, row, "M2");
            if (printed.contains(key))
                continue;
            printed.insert(key);
            if (s.Out().Json())
                s.Out().JsonLine(EventObject(t, row));
            else
                s.Out().Line(EventLine(t, row));
        }
    });
    TConnectionManager* link = s.Link();
    s.Pump([&] { return !link->Connected() && !link->Connecting(); }, -1);
    QObject::disconnect(&events, &TdmEvents::EventsChanged, nullptr, nullptr);
    return TCliSession::Interrupted() ? ecDone : s.Out().Fail(ecNoConnection, QStringLiteral("the link to the module was lost"));
}

int DebugLog(TCliSession& s)
{
    const TCliOptions& o = s.Options();
    if (const int rc = ConnectChosen(s, true); rc != ecDone)
        return rc;
    int show = 0;
    TdmDebugLog& log = *s.Modules().DebugLog;
    // ReadCount gives the read size and sets show, as for the event log.
    log.GetDebugLog(ReadCount(o, &show));
    if (!WaitJob(s, kJobLimitMs))
        return JobFailed(s, QStringLiteral("reading the debug log did not finish"));
    if (const QString said = s.TakeMessages(); !said.isEmpty())
        return s.Out().Fail(ecFailed, QStringLiteral("reading the debug log failed: ") + said);
    const TMemTable& t = *log.mdDebugLog();
    // Same slicing as for events: the newest show rows, or every row when show is -1.
    const int first = show < 0 ? 0 : qMax(0, t.RecordCount() - show);
    QJsonArray list;
    for (int row = first; row < t.RecordCount(); ++row) {
        if (s.Out().Json())
            list.append(QJsonObject{{"time", Field(t, row, "TIMESTAMP")}, {"text", Field(t, row, "TEXT")}});
        else
            s.Out().Line(Field(t, row, "TIMESTAMP") + QStringLiteral("  ") + Field(t, row, "TEXT"));
    }
    if (s.Out().Json())
        s.Out().Document(QJsonObject{{"identifier", Uid(s)}, {"debugLog", list}});
    return ecDone;
}

int Firmware(TCliSession& s)
{
    const QString file = s.Options().Arguments.value(0);
    const QFileInfo info(file);
    if (!info.isFile() || !info.isReadable())
        return s.Out().Fail(ecBadFile, QStringLiteral("firmware file not found or not readable: ") + file);
    // The image must be a positive whole number of FirmwareChunkSize-byte chunks. An empty file,
    // or one whose size leaves a remainder, is refused before any connection.
    if (info.size() <= 0 || info.size() % TDataSlot::FirmwareChunkSize != 0)
        return s.Out().Fail(ecBadFile, QStringLiteral("%1 is no firmware image (its size is not a whole number of %2-byte chunks)")
                                           .arg(file).arg(TDataSlot::FirmwareChunkSize));
    s.ShowProgress(true);
    if (const int rc = ConnectChosen(s, true); rc != ecDone)
        return rc;
    // The tables must be read first, because the backup is saved from them.
    if (const int rc = NeedTables(s); rc != ecDone)
        return rc;
    // The configuration as it was, in case the new firmware loses or changes it.
    const TConfigBackup::TResult saved = TConfigBackup::Save(*s.Modules().Main, Uid(s));
    // A failed backup stops the command before any upload starts.
    if (!saved.Ok())
        return JobFailed(s, saved.Error + QStringLiteral("; nothing uploaded"));
    const QString backup = saved.FileName;
    s.Out().Note(QStringLiteral("backup saved to ") + backup);
    // The absolute path is handed on, so the upload does not depend on the working directory.
    s.Modules().Main->FirmwareUpload(info.absoluteFilePath());
    if (!WaitJob(s, kJobLimitMs))
        return s.Out().Fail(ecFailed, QStringLiteral("the firmware upload did not finish"));
    // Any core message after the upload counts as a failure.
    if (const QString said = s.TakeMessages(); !said.isEmpty())
        return s.Out().Fail(ecFailed, QStringLiteral("the firmware upload failed: ") + said);
    TCliSession::Log(ltInfo, QStringLiteral("Firmware"), QStringLiteral("%1 uploaded to module %2").arg(file, Uid(s)));
    if (s.Out().Json())
        s.Out().Document(QJsonObject{{"identifier", Uid(s)}, {"firmware", info.absoluteFilePath()}, {"backup", backup}, {"result", "ok"}});
    else
        s.Out().Line(QStringLiteral("Firmware %1 uploaded to module %2 (backup %3)").arg(file, Uid(s), backup));
    return ecDone;
}

int Restart(TCliSession& s, bool factory)
{
    if (const int rc = ConnectChosen(s, true); rc != ecDone)
        return rc;
    // One handler serves both requests; factory picks the reset over the plain restart, and all
    // messages and logs follow it.
    if (factory)
        s.Modules().Main->FactoryResestModule();
    else
        s.Modules().Main->RestartModule();
    // One minute for the request to be handled by the session.
    if (!s.WaitIdle(60000))
        return s.Out().Fail(ecFailed, factory ? QStringLiteral("the factory reset request did not finish")
                                              : QStringLiteral("the restart request did not finish"));
    // The core's own message is the whole failure text here.
    if (const QString said = s.TakeMessages(); !said.isEmpty())
        return s.Out().Fail(ecFailed, said);
    const QString what = factory ? QStringLiteral("factory reset") : QStringLiteral("restart");
    TCliSession::Log(ltInfo, factory ? QStringLiteral("FactoryReset") : QStringLiteral("Restart"), QStringLiteral("Sent to ") + Uid(s));
    if (s.Out().Json())
        s.Out().Document(QJsonObject{{"identifier", Uid(s)}, {"request", what}, {"result", "ok"}});
    else
        s.Out().Line(QStringLiteral("Module %1: %2 requested").arg(Uid(s), what));
    return ecDone;
}

// 4 to 8 characters, none of those the module's command language or its password form uses.
QString PasswordProblem(const QString& p)
{
    static const QString forbidden = QStringLiteral("~<>=|&$%\",^'?");
    // Example: "abc" fails on length, "abcd" passes and "ab&cd" fails on a forbidden character;
    // control characters below 0x20 are refused too.
    if (p.size() < 4 || p.size() > 8)
        return QStringLiteral("a password has 4 to 8 characters");
    for (const QChar c : p)
        if (forbidden.contains(c) || c.unicode() < 0x20)
            return QStringLiteral("a password cannot hold any of ") + forbidden;
    return QString();
}

int Password(TCliSession& s)
{
    // Level "super" changes the super administrator password; any other level changes the
    // administrator password.
    const bool super = s.Options().Level == QLatin1String("super");
    QString first, second;
    // The new password is read and checked before connecting, so a refused one never touches the
    // module.
    if (!ReadSecret(QStringLiteral("New %1 password: ").arg(super ? "super administrator" : "administrator"), &first))
        return s.Out().Fail(ecUsage, QStringLiteral("no new password given on the terminal or standard input"));
    if (const QString problem = PasswordProblem(first); !problem.isEmpty())
        return s.Out().Fail(ecUsage, QStringLiteral("the new password is refused: ") + problem);
    // The repeat is asked only when standard input is a terminal; piped input supplies the
    // password once.
    if (::isatty(0) == 1) {
        if (!ReadSecret(QStringLiteral("Repeat it: "), &second) || second != first)
            return s.Out().Fail(ecUsage, QStringLiteral("the two new passwords differ; nothing changed"));
    }
    if (const int rc = ConnectChosen(s, true); rc != ecDone)
        return rc;
    // The super administrator password needs privilege level 2; the administrator password needs
    // only the admin connection made above.
    if (super && s.PrivilegeLevel() < 2)
        return s.Out().Fail(ecPassword, QStringLiteral("changing the super administrator password needs the super administrator password"));
    TJob job;
    job.JobType = jtChangePasswords;
    job.SilentMode = true;
    // APC2 is used for the super administrator and APC1 for the administrator, followed by the MD5
    // hash of the new password rather than the password itself.
    job.Todo = (super ? QStringLiteral("PERM:APC2=") : QStringLiteral("PERM:APC1=")) + THasherMD5::HashMD5(first);
    QString result;
    // Success needs both the job to finish within 30 seconds and its result to be exactly
    // CHANGE_PASSWORD_SUCCESS; anything else reports that the old password still holds.
    const bool ok = s.RunJob(job, 30000, &result) && result == QLatin1String("CHANGE_PASSWORD_SUCCESS");
    if (!ok)
        return JobFailed(s, QStringLiteral("the module did not take the new password; the old one still holds"));
    TCliSession::Log(ltInfo, QStringLiteral("Password"), QStringLiteral("%1 password changed on %2").arg(super ? "Super administrator" : "Administrator", Uid(s)));
    if (s.Out().Json())
        s.Out().Document(QJsonObject{{"identifier", Uid(s)}, {"level", super ? "super" : "admin"}, {"result", "ok"}});
    else
        s.Out().Line(QStringLiteral("Module %1: %2 password changed").arg(Uid(s), super ? "super administrator" : "administrator"));
    return ecDone;
}

// ---------------------------------------------------------------------------------------------
// Registry

bool LocateModule(TdmModuleManager& r, const QString& name)
{
    // Makes the module table's current entry the one with this NAME, and returns whether one was
    // found.
    return r.mdModule()->Locate(QStringLiteral("NAME"), name, true);
}

QJsonObject ModuleObject(TdmModuleManager& r, const TMemTable& m, int row)
{
    const QString server = Field(m, row, "UID_SERVER");
    const TServerParameters p = r.GetServerParameters(server);
    // Indexed by the integer value of ConnectionMode, in this order.
    static const char* modes[] = {"none", "usb", "qiv", "kestrel", "relay", "udp"};
    return QJsonObject{{"name", Field(m, row, "NAME")}, {"identifier", Field(m, row, "IDENTIFIER")},
                       {"server", p.Name}, {"link", QLatin1String(modes[int(p.ConnectionMode())])},
                       {"address", p.Address.isEmpty() ? QString() : QStringLiteral("%1:%2").arg(p.Address).arg(p.Port)},
                       {"user", Field(m, row, "USER_NAME")}, {"iccid", Field(m, row, "ICCID")},
                       {"phone", Field(m, row, "PHONE_NUMER")}, {"comment", Field(m, row, "COMMENT")}};
}

int Registry(TCliSession& s)
{
    const TCliOptions& o = s.Options();
    TdmModuleManager& r = *s.Modules().ModuleManager;
    // Registry commands need no module, only the registry open.
    if (!r.IsOpen())
        return s.Out().Fail(ecFailed, QStringLiteral("the registry %1 cannot be opened; see the program log").arg(r.WorkingCopyFile()));
    const QString verb = o.Arguments.value(0);
    const QString name = o.Arguments.value(1);
    const TMemTable& m = *r.mdModule();
    if (verb == QLatin1String("list")) {
        QJsonArray modules, servers;
        for (int row = 0; row < m.RecordCount(); ++row)
            modules.append(ModuleObject(r, m, row));
        const TMemTable& sv = *r.mdServer();
        for (int row = 0; row < sv.RecordCount(); ++row) {
            const TServerParameters p = r.GetServerParameters(Field(sv, row, "UID"));
            servers.append(QJsonObject{{"name", Field(sv, row, "NAME")},
                                       {"address", QStringLiteral("%1:%2").arg(p.Address).arg(p.Port)},
                                       {"builtIn", Field(sv, row, "BUILT_IN") == QLatin1String("1")}});
        }
        // JSON prints both arrays as they are; the text listing reuses the same objects for its
        // lines.
        if (s.Out().Json()) {
            s.Out().Document(QJsonObject{{"modules", modules}, {"servers", servers}});
            return ecDone;
        }
        s.Out().Line(QStringLiteral("Modules:"));
        for (const auto& v : std::as_const(modules)) {
            const QJsonObject x = v.toObject();
            s.Out().Line(QStringLiteral("  %1  %2  %3 (%4)").arg(x["name"].toString(), -24).arg(x["identifier"].toString(), -16)
                             .arg(x["server"].toString(), x["link"].toString()));
        }
        s.Out().Line(QStringLiteral("Servers:"));
        for (const auto& v : std::as_const(servers)) {
            const QJsonObject x = v.toObject();
            s.Out().Line(QStringLiteral("  %1  %2").arg(x["name"].toString(), -24).arg(x["address"].toString()));
        }
        return ecDone;
    }
    if (verb == QLatin1String("show")) {
        if (!LocateModule(r, name))
            return s.Out().Fail(ecUsage, QStringLiteral("no module named \"%1\" in the registry (see novaset registry list)").arg(name));
        // Locate leaves the found entry current, and RecNo counts from one, hence the -1 to get
        // the row index.
        const QJsonObject x = ModuleObject(r, m, m.RecNo() - 1);
        if (s.Out().Json())
            s.Out().Document(x);
        else
            for (auto it = x.begin(); it != x.end(); ++it)
                s.Out().Line(QStringLiteral("%1 %2").arg(it.key() + QLatin1Char(':'), -12).arg(it.value().toString()));
        return ecDone;
    }
    // Registry changes run in this block, so a registry error anywhere in add or remove is
    // reported in one place.
    try {
        if (verb == QLatin1String("add")) {
            // Names are unique: adding a name already present is refused before any change.
            if (LocateModule(r, name))
                return s.Out().Fail(ecUsage, QStringLiteral("a module named \"%1\" is registered already").arg(name));
            const TMemTable& sv = *r.mdServer();
            QString serverUid;
            // The first server whose NAME matches, ignoring case.
            for (int row = 0; row < sv.RecordCount() && serverUid.isEmpty(); ++row)
                if (Field(sv, row, "NAME").compare(o.Server, Qt::CaseInsensitive) == 0)
                    serverUid = Field(sv, row, "UID");
            if (serverUid.isEmpty())
                return s.Out().Fail(ecUsage, QStringLiteral("no server named \"%1\" in the registry (see novaset registry list)").arg(o.Server));
            // Append, fill the fields, then PostModule; a throw in between is caught below, where
            // the pending append is cancelled.
            r.AppendModule();
            TMemTable& t = *r.mdModule();
            t.FieldByName(QStringLiteral("NAME")).SetAsString(name);
            t.FieldByName(QStringLiteral("UID_SERVER")).SetAsString(serverUid);
            t.FieldByName(QStringLiteral("IDENTIFIER")).SetAsString(o.Identifier);
            if (!o.Comment.isEmpty())
                t.FieldByName(QStringLiteral("COMMENT")).SetAsString(o.Comment);
            r.PostModule();
            TCliSession::Log(ltInfo, QStringLiteral("Registry"), QStringLiteral("Module added: ") + name);
            s.Out().Line(QStringLiteral("Module \"%1\" registered").arg(name));
            return ecDone;
        }
        // remove
        if (!LocateModule(r, name))
            return s.Out().Fail(ecUsage, QStringLiteral("no module named \"%1\" in the registry (see novaset registry list)").arg(name));
        r.DeleteModule();
        TCliSession::Log(ltInfo, QStringLiteral("Registry"), QStringLiteral("Module removed: ") + name);
        s.Out().Line(QStringLiteral("Module \"%1\" removed from the registry").arg(name));
        return ecDone;
    } catch (const ERegistryError& e) {
        // CancelModule is called only while an append or edit is pending, that is, when
        // ModuleOperation is not opNone.
        if (r.ModuleOperation() != opNone)
            r.CancelModule();
        // A locked database adds a hint to try again.
        return s.Out().Fail(ecFailed, QStringLiteral("the registry was not changed: %1%2")
                                          .arg(QString::fromLocal8Bit(e.what()),
                                               e.DatabaseLocked() ? QStringLiteral(" (another program holds it; try again)") : QString()));
    }
}

} // namespace

int RunCliCommand(TCliSession& s)
{
    const QString& c = s.Options().Command;
    // Registry, directory and a diff between two packages are matched before the commands that
    // work on a module.
    if (c == QLatin1String("registry"))
        return Registry(s);
    if (c == QLatin1String("directory"))
        return RunDirectoryCommand(s);
    if (c == QLatin1String("diff") && !s.Options().CompareModule)
        return Diff(s);
    if (c == QLatin1String("info")) return Info(s);
    if (c == QLatin1String("read")) return Read(s);
    if (c == QLatin1String("write")) return Write(s);
    // Reached only with CompareModule set, because the other diff returned above.
    if (c == QLatin1String("diff")) return Diff(s);
    if (c == QLatin1String("status")) return Status(s);
    if (c == QLatin1String("events")) return Events(s);
    if (c == QLatin1String("debug-log")) return DebugLog(s);
    if (c == QLatin1String("firmware")) return Firmware(s);
    if (c == QLatin1String("restart")) return Restart(s, false);
    if (c == QLatin1String("factory-reset")) return Restart(s, true);
    if (c == QLatin1String("password")) return Password(s);
    // Any other command name is a usage error.
    return s.Out().Fail(ecUsage, QStringLiteral("unknown command ") + c);
}
