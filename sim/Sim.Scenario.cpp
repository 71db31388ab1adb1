/*
 * Reads a scenario's JSON into a TSimScenario. ReadObject loads a file and, when it names a
 * "base", first loads that file from the naming file's folder and lays the current object over it
 * with Merge, recursing up to a nesting limit. FromObject then walks the merged object section by
 * section; an absent key keeps the struct's default. Values in configuration, properties, tables
 * and factory configuration pass through Resolve, so a scenario can write stored forms instead of
 * clear text. FromFile also loads a named deployment before FromObject runs, so "@fingerprint"
 * reads the loaded one.
 */
#include "Sim.Scenario.h"

#include "Common.AES.h"
#include "Common.Base64.h"
#include "Common.Deployment.h"
#include "Common.MD5.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Objects present on both sides merge recursively; any other value from over replaces the base's
// whole, arrays included. Example: base {"link":{"latencyMs":10,"slog":"A"}} under over
// {"link":{"latencyMs":50}} gives {"link":{"latencyMs":50,"slog":"A"}}.
QJsonObject Merge(const QJsonObject& base, const QJsonObject& over)
{
    QJsonObject merged = base;
    for (auto it = over.begin(); it != over.end(); ++it) {
        if (it.value().isObject() && merged.value(it.key()).isObject())
            merged.insert(it.key(), Merge(merged.value(it.key()).toObject(), it.value().toObject()));
        else
            merged.insert(it.key(), it.value());
    }
    return merged;
}

bool ReadObject(const QString& fileName, QJsonObject* object, QString* error, int depth)
{
    // Bounds a chain of bases, including a cycle such as a.json naming b.json naming a.json, to
    // depths 0 through 8. FromJson enters at depth 1 because the given text counts as the first
    // level.
    if (depth > 8) {
        *error = QStringLiteral("%1: \"base\" nests too deep").arg(fileName);
        return false;
    }
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(fileName, f.errorString());
        return false;
    }
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &pe);
    // A well-formed document whose top level is not an object is refused with the same message
    // form.
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = QStringLiteral("%1: %2 at offset %3").arg(fileName, pe.errorString()).arg(pe.offset);
        return false;
    }
    QJsonObject obj = doc.object();
    const QString base = obj.value(QStringLiteral("base")).toString();
    if (!base.isEmpty()) {
        QJsonObject baseObj;
        // The base path is taken relative to the folder of the file that names it, so each link of
        // a chain resolves from its own folder.
        const QString baseFile = QFileInfo(fileName).dir().filePath(base);
        if (!ReadObject(baseFile, &baseObj, error, depth + 1))
            return false;
        // Removed before merging so the result carries no "base". The base's own "base" was
        // already removed in its read, so LoadObject never returns one.
        obj.remove(QStringLiteral("base"));
        obj = Merge(baseObj, obj);
    }
    *object = obj;
    return true;
}

// Values written in a scenario may ask for a form the module keeps rather than the clear text.
QString Resolve(const QString& value, const QString& firmware)
{
    // Each prefix is five characters, so mid(5) is the rest, e.g. "@md5:1234" hashes "1234". Only
    // the first matching form applies; forms do not nest. The "@enc:" text goes through Latin-1
    // before encryption.
    if (value.startsWith(QLatin1String("@enc:")))
        return QString::fromLatin1(TEncryptionAES::EncryptStringECBAES(value.mid(5).toLatin1()));
    if (value.startsWith(QLatin1String("@md5:")))
        return THasherMD5::HashMD5(value.mid(5));
    if (value.startsWith(QLatin1String("@b64:")))
        return QString::fromLatin1(TBase64Encoder::EncodeUTF8(value.mid(5)));
    if (value == QLatin1String("@fingerprint"))
        return TDeployment::Instance().Value(TDeployment::kConfigFingerprint);
    if (value == QLatin1String("@firmware"))
        return firmware;
    return value;
}

// Numbers are cut toward zero: 3.7 gives "3" and -2.5 gives "-2". true and false give "1" and "0".
// Null, arrays and objects give an empty string.
QString JsonText(const QJsonValue& v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(qint64(v.toDouble()));
    if (v.isBool())
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    return QString();
}

// A table is either a bare array of rows or {"capacity":n,"rows":[...]}. In the bare form Capacity
// keeps the caller's value. A missing "capacity" reads as 0, and an object without "rows" yields
// no rows.
bool ReadTable(const QString& name, const QJsonValue& v, const QString& firmware, TSimScenarioTable* table,
               QString* error)
{
    QJsonArray rows;
    if (v.isArray()) {
        rows = v.toArray();
    } else if (v.isObject()) {
        table->Capacity = v.toObject().value(QStringLiteral("capacity")).toInt();
        rows = v.toObject().value(QStringLiteral("rows")).toArray();
    } else {
        *error = QStringLiteral("table %1: expected an array of rows or an object").arg(name);
        return false;
    }
    // Column names are lower-cased, so "UID" and "uid" in one row land on the same key, and the
    // one iterated later wins.
    for (const QJsonValue& r : rows) {
        if (!r.isObject()) {
            *error = QStringLiteral("table %1: a row is not an object").arg(name);
            return false;
        }
        QMap<QString, QString> row;
        const QJsonObject o = r.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            row.insert(it.key().toLower(), Resolve(JsonText(it.value()), firmware));
        table->Rows.append(row);
    }
    return true;
}

// Type names match case-sensitively ("badCrc"). A missing "type" reads as an empty name and is
// refused. The other keys fall back to the defaults given here, and only "mode":"corrupt" sets
// Corrupt.
bool ReadFault(const QJsonObject& o, TSimFault* fault, QString* error)
{
    static const QMap<QString, TSimFaultType> types{
        {QStringLiteral("error"), ftError},     {QStringLiteral("silence"), ftSilence},
        {QStringLiteral("drop"), ftDrop},       {QStringLiteral("garbage"), ftGarbage},
        {QStringLiteral("badCrc"), ftBadCrc},   {QStringLiteral("extra"), ftExtra},
        {QStringLiteral("delay"), ftDelay},     {QStringLiteral("reply"), ftReply},
        {QStringLiteral("vanish"), ftVanish}};
    const QString type = o.value(QStringLiteral("type")).toString();
    if (!types.contains(type)) {
        *error = QStringLiteral("unknown fault type '%1'").arg(type);
        return false;
    }
    fault->Type = types.value(type);
    fault->OnKey = o.value(QStringLiteral("onKey")).toString();
    fault->Table = o.value(QStringLiteral("table")).toString();
    fault->AfterCommands = o.value(QStringLiteral("afterCommands")).toInt(0);
    // The default count depends on Type, so Type must be assigned first; a drop with no "times"
    // fires once.
    fault->Times = o.value(QStringLiteral("times")).toInt(fault->Type == ftDrop ? 1 : 0);
    fault->DownMs = o.value(QStringLiteral("downMs")).toInt(1000);
    fault->Bytes = o.value(QStringLiteral("bytes")).toInt(40);
    fault->Corrupt = o.value(QStringLiteral("mode")).toString() == QLatin1String("corrupt");
    fault->Text = o.value(QStringLiteral("text")).toString(QStringLiteral("GSMState:CSQ=17"));
    fault->DelayMs = o.value(QStringLiteral("delayMs")).toInt(0);
    fault->Rows = o.value(QStringLiteral("rows")).toInt(1);
    return true;
}

// Fills the event and reports whether it names a source: a positive input, or both table and uid.
// The caller turns false into an error.
bool ReadHistory(const QJsonObject& o, TSimHistoryEvent* ev)
{
    ev->Input = o.value(QStringLiteral("input")).toInt(0);
    ev->Recovery = o.value(QStringLiteral("kind")).toString() == QLatin1String("recovery");
    ev->Table = o.value(QStringLiteral("table")).toString();
    ev->Uid = o.value(QStringLiteral("uid")).toString();
    ev->Code = o.value(QStringLiteral("code")).toString();
    const QJsonArray user = o.value(QStringLiteral("user")).toArray();
    // "user" is taken only as a two-element [table, uid] array; any other length leaves both
    // empty.
    if (user.size() == 2) {
        ev->UserTable = user[0].toString();
        ev->UserUid = user[1].toString();
    }
    // Read as a double and cut to whole seconds.
    ev->SecondsAgo = qint64(o.value(QStringLiteral("ago")).toDouble(0));
    const QJsonObject d = o.value(QStringLiteral("deliveries")).toObject();
    for (auto it = d.begin(); it != d.end(); ++it)
        ev->Deliveries.insert(it.key().toInt(), JsonText(it.value()));
    ev->Actions = o.value(QStringLiteral("actions")).toString();
    return ev->Input > 0 || (!ev->Table.isEmpty() && !ev->Uid.isEmpty());
}

// One variant key: its JSON values in the order of the enumeration.
template <class E>
bool ReadVariant(const QJsonObject& o, const char* key, std::initializer_list<const char*> values, E* target,
                 QString* error)
{
    // An absent key leaves the target at its default. A non-string value reads as empty text,
    // matches nothing, and is refused.
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined())
        return true;
    int i = 0;
    for (const char* name : values) {
        if (v.toString() == QLatin1String(name)) {
            *target = E(i);
            return true;
        }
        ++i;
    }
    // The message lists every accepted name, e.g. "variant missingRow takes error, noop".
    QStringList known;
    for (const char* name : values)
        known << QLatin1String(name);
    *error = QStringLiteral("variant %1 takes %2").arg(QLatin1String(key), known.join(QStringLiteral(", ")));
    return false;
}

// Every read falls back to the field's current value, so absent keys change nothing. Firmware is
// read before the configuration, properties and tables because Resolve's "@firmware" uses it.
bool FromObject(const QJsonObject& root, TSimScenario* s, QString* error)
{
    s->Name = root.value(QStringLiteral("name")).toString(s->Name);
    s->Description = root.value(QStringLiteral("description")).toString();

    const QJsonObject module = root.value(QStringLiteral("module")).toObject();
    s->ModuleType = module.value(QStringLiteral("type")).toString(s->ModuleType);
    // Generation has three cases: absent takes NOVASET_VERSION_MAJOR; null gives -1, a type
    // without a generation; any other value reads as an integer, or -1 when it is not a number.
    const QJsonValue gen = module.value(QStringLiteral("generation"));
    if (gen.isUndefined())
        s->Generation = NOVASET_VERSION_MAJOR;
    else if (gen.isNull())
        s->Generation = -1;
    else
        s->Generation = gen.toInt(-1);
    s->Uid = module.value(QStringLiteral("uid")).toString(s->Uid);
    s->Firmware = module.value(QStringLiteral("firmware")).toString(s->Firmware);
    s->NextFirmware = module.value(QStringLiteral("nextFirmware")).toString();
    s->RequireLogin = module.value(QStringLiteral("requireLogin")).toBool(s->RequireLogin);

    const QJsonObject pw = root.value(QStringLiteral("passwords")).toObject();
    // A stored digest wins over a clear password and is upper-cased. A clear password is hashed.
    // With neither, the fallback digest of a fixed password is used.
    auto digest = [&pw](const char* clear, const char* hashed, const QString& fallback) {
        if (pw.contains(QLatin1String(hashed)))
            return pw.value(QLatin1String(hashed)).toString().toUpper();
        if (pw.contains(QLatin1String(clear)))
            return THasherMD5::HashMD5(pw.value(QLatin1String(clear)).toString());
        return fallback;
    };
    s->AdminDigest = digest("admin", "adminDigest", THasherMD5::HashMD5(QStringLiteral("1234")));
    s->SuperAdminDigest = digest("superAdmin", "superAdminDigest", THasherMD5::HashMD5(QStringLiteral("9876")));

    for (const QJsonValue& g : root.value(QStringLiteral("config")).toArray()) {
        const QJsonObject go = g.toObject();
        TSimConfigGroup group;
        group.Name = go.value(QStringLiteral("group")).toString();
        // A group name must hold a colon, as in "GPRS:APN1"; the empty check is covered by the
        // colon check.
        if (group.Name.isEmpty() || !group.Name.contains(QLatin1Char(':'))) {
            *error = QStringLiteral("config group without a GROUP:NAME name");
            return false;
        }
        const QJsonObject items = go.value(QStringLiteral("items")).toObject();
        // Items follow the order in which QJsonObject iterates its keys.
        for (auto it = items.begin(); it != items.end(); ++it)
            group.Items.append(qMakePair(it.key(), Resolve(JsonText(it.value()), s->Firmware)));
        s->Config.append(group);
    }

    const QJsonObject props = root.value(QStringLiteral("properties")).toObject();
    for (auto it = props.begin(); it != props.end(); ++it)
        s->Properties.insert(it.key(), Resolve(JsonText(it.value()), s->Firmware));
    // Non-string entries in these lists become empty strings.
    for (const QJsonValue& v : root.value(QStringLiteral("readOnly")).toArray())
        s->ReadOnly << v.toString();
    for (const QJsonValue& v : root.value(QStringLiteral("factoryLock")).toArray())
        s->FactoryLock << v.toString();
    // Status values go through JsonText but not Resolve, so "@..." forms stay literal here.
    const QJsonObject status = root.value(QStringLiteral("status")).toObject();
    for (auto it = status.begin(); it != status.end(); ++it)
        s->Status.insert(it.key(), JsonText(it.value()));
    s->Operators = root.value(QStringLiteral("operators")).toString();

    const QJsonObject tables = root.value(QStringLiteral("tables")).toObject();
    for (auto it = tables.begin(); it != tables.end(); ++it) {
        TSimScenarioTable t;
        // One bad table aborts the whole read, and its error names the table.
        if (!ReadTable(it.key(), it.value(), s->Firmware, &t, error))
            return false;
        s->Tables.insert(it.key(), t);
    }
    for (const QJsonValue& h : root.value(QStringLiteral("history")).toArray()) {
        TSimHistoryEvent ev;
        if (!ReadHistory(h.toObject(), &ev)) {
            *error = QStringLiteral("history event needs \"input\" or \"table\" and \"uid\"");
            return false;
        }
        s->History.append(ev);
    }

    const QJsonObject factory = root.value(QStringLiteral("factory")).toObject();
    const QJsonObject fconfig = factory.value(QStringLiteral("config")).toObject();
    for (auto it = fconfig.begin(); it != fconfig.end(); ++it)
        s->FactoryConfig.insert(it.key(), Resolve(JsonText(it.value()), s->Firmware));
    const QJsonObject ftables = factory.value(QStringLiteral("tables")).toObject();
    for (auto it = ftables.begin(); it != ftables.end(); ++it) {
        TSimScenarioTable t;
        if (!ReadTable(it.key(), it.value(), s->Firmware, &t, error))
            return false;
        s->FactoryTables.insert(it.key(), t);
    }

    const QJsonObject link = root.value(QStringLiteral("link")).toObject();
    s->LatencyMs = link.value(QStringLiteral("latencyMs")).toInt(s->LatencyMs);
    const QJsonObject kl = link.value(QStringLiteral("latency")).toObject();
    for (auto it = kl.begin(); it != kl.end(); ++it)
        s->KeyLatency.append(qMakePair(it.key(), it.value().toInt()));
    s->ReportsPerMs = link.value(QStringLiteral("reportsPerMs")).toDouble(s->ReportsPerMs);
    s->StatusChunk = link.value(QStringLiteral("statusChunk")).toInt(s->StatusChunk);
    const QString slog = link.value(QStringLiteral("slog")).toString();
    // Splitting an empty string would give one empty tag, so an absent "slog" yields an empty list
    // instead.
    s->Slog = slog.isEmpty() ? QStringList() : slog.split(QLatin1Char(','));
    s->Announce = link.value(QStringLiteral("announce")).toBool(s->Announce);

    const QJsonObject timing = root.value(QStringLiteral("timing")).toObject();
    s->RestartDelayMs = timing.value(QStringLiteral("restartDelayMs")).toInt(s->RestartDelayMs);
    s->RestartDownMs = timing.value(QStringLiteral("restartDownMs")).toInt(s->RestartDownMs);
    s->FirmwareApplyMs = timing.value(QStringLiteral("firmwareApplyMs")).toInt(s->FirmwareApplyMs);
    s->OperatorScanMs = timing.value(QStringLiteral("operatorScanMs")).toInt(s->OperatorScanMs);

    const QJsonValue ad = root.value(QStringLiteral("autoDelivery"));
    // Read only when "autoDelivery" is an object, and such an object enables delivery unless it
    // says "enabled": false. A missing channel becomes "2", so an omitted "channel2" gives "2",
    // not the struct's "10".
    if (ad.isObject()) {
        const QJsonObject a = ad.toObject();
        s->AutoDelivery.Enabled = a.value(QStringLiteral("enabled")).toBool(true);
        s->AutoDelivery.DelayMs = a.value(QStringLiteral("delayMs")).toInt(s->AutoDelivery.DelayMs);
        s->AutoDelivery.Channel1 = JsonText(a.value(QStringLiteral("channel1")));
        s->AutoDelivery.Channel2 = JsonText(a.value(QStringLiteral("channel2")));
        s->AutoDelivery.Actions = a.value(QStringLiteral("actions")).toString(s->AutoDelivery.Actions);
        if (s->AutoDelivery.Channel1.isEmpty())
            s->AutoDelivery.Channel1 = QStringLiteral("2");
        if (s->AutoDelivery.Channel2.isEmpty())
            s->AutoDelivery.Channel2 = QStringLiteral("2");
    }

    // An absent "variants" reads as an empty object and keeps every default.
    if (!s->Variants.Read(root.value(QStringLiteral("variants")).toObject(), error))
        return false;

    // Faults are kept in file order.
    for (const QJsonValue& f : root.value(QStringLiteral("faults")).toArray()) {
        TSimFault fault;
        if (!ReadFault(f.toObject(), &fault, error))
            return false;
        s->Faults.append(fault);
    }
    return true;
}

}  // namespace

// Every key is checked before any value. The && chain then stops at the first bad value, so
// variants listed after it are left unread.
bool TSimVariants::Read(const QJsonObject& o, QString* error)
{
    static const QStringList keys = {QStringLiteral("addExisting"), QStringLiteral("access"),
                                     QStringLiteral("missingRow"), QStringLiteral("positionMiss"),
                                     QStringLiteral("rowSlots"), QStringLiteral("adminMask"),
                                     QStringLiteral("dbevMod"), QStringLiteral("failedLogin"),
                                     QStringLiteral("statusSplit"), QStringLiteral("stationState"),
                                     QStringLiteral("strictDigests")};
    for (auto it = o.begin(); it != o.end(); ++it)
        if (!keys.contains(it.key())) {
            *error = QStringLiteral("unknown variant '%1'").arg(it.key());
            return false;
        }
    return ReadVariant(o, "addExisting", {"replace", "refuse", "duplicate"}, &AddExisting, error)
           && ReadVariant(o, "access", {"strict", "readOpen", "resetOpen"}, &Access, error)
           && ReadVariant(o, "missingRow", {"error", "noop"}, &MissingRow, error)
           && ReadVariant(o, "positionMiss", {"empty", "error"}, &PositionMiss, error)
           && ReadVariant(o, "rowSlots", {"dense", "sparse"}, &RowSlots, error)
           && ReadVariant(o, "adminMask", {"off", "enforce"}, &AdminMask, error)
           && ReadVariant(o, "dbevMod", {"single", "combined"}, &DbevMod, error)
           && ReadVariant(o, "failedLogin", {"keep", "drop"}, &FailedLogin, error)
           && ReadVariant(o, "statusSplit", {"value", "mid"}, &StatusSplit, error)
           && ReadVariant(o, "stationState", {"pair", "bare"}, &StationState, error)
           && ReadVariant(o, "strictDigests", {"off", "on"}, &StrictDigests, error);
}

// Starts at depth 0, so the full chain limit applies.
bool TSimScenario::LoadObject(const QString& fileName, QJsonObject* object, QString* error)
{
    return ReadObject(fileName, object, error, 0);
}

// The output is assigned only on success. Name defaults to the file's base name ("default.json"
// gives "default"), and "name" overrides it. The deployment is loaded into the shared instance and
// stays loaded even if FromObject then fails.
bool TSimScenario::FromFile(const QString& fileName, TSimScenario* scenario, QString* error)
{
    QJsonObject root;
    if (!ReadObject(fileName, &root, error, 0))
        return false;
    const QString deployment = root.value(QStringLiteral("deployment")).toString();
    // The deployment path is relative to the scenario's folder, and the failure is reported with
    // the scenario's file name in front.
    if (!deployment.isEmpty() && !TDeployment::Instance().Load(QFileInfo(fileName).dir().filePath(deployment), error)) {
        *error = fileName + QStringLiteral(": ") + *error;
        return false;
    }
    TSimScenario s;
    s.FileName = fileName;
    s.Name = QFileInfo(fileName).completeBaseName();
    if (!FromObject(root, &s, error)) {
        *error = fileName + QStringLiteral(": ") + *error;
        return false;
    }
    *scenario = s;
    return true;
}

// Handles no "deployment" entry, and leaves FileName and, unless "name" is given, Name empty. A
// base resolves from baseDir, or from ScenarioDir when baseDir is empty.
bool TSimScenario::FromJson(const QByteArray& json, TSimScenario* scenario, QString* error, const QString& baseDir)
{
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = QStringLiteral("%1 at offset %2").arg(pe.errorString()).arg(pe.offset);
        return false;
    }
    QJsonObject root = doc.object();
    const QString base = root.value(QStringLiteral("base")).toString();
    if (!base.isEmpty()) {
        QJsonObject baseObj;
        const QString dir = baseDir.isEmpty() ? ScenarioDir() : baseDir;
        if (!ReadObject(QDir(dir).filePath(base), &baseObj, error, 1))
            return false;
        root.remove(QStringLiteral("base"));
        root = Merge(baseObj, root);
    }
    TSimScenario s;
    if (!FromObject(root, &s, error))
        return false;
    *scenario = s;
    return true;
}

// Each folder beside the program counts only if it holds default.json. Without a QCoreApplication,
// or when neither folder has one, the build-time folder is returned whether or not it exists.
QString TSimScenario::ScenarioDir()
{
    // Beside the program first (an installed simulator), then the source tree it was built from.
    if (QCoreApplication::instance()) {
        const QString local = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("scenarios"));
        if (QFileInfo::exists(QDir(local).filePath(QStringLiteral("default.json"))))
            return local;
        // An installed program: <prefix>/bin beside <prefix>/share/<program>/scenarios.
        const QString shared = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/")
                                               + QStringLiteral(NOVASET_EXE_NAME) + QStringLiteral("/scenarios"));
        if (QFileInfo::exists(QDir(shared).filePath(QStringLiteral("default.json"))))
            return shared;
    }
    // The source tree's folder, as the build names it (a source path in __FILE__ may be relative
    // to the build folder, which says nothing to a program started elsewhere).
    return QStringLiteral(NOVASET_SIM_SCENARIO_DIR);
}

// Takes whichever folder ScenarioDir picks, so it may name a file that does not exist.
QString TSimScenario::DefaultFile()
{
    return QDir(ScenarioDir()).filePath(QStringLiteral("default.json"));
}
