// The time-zone table beside the program (".tzi", a table file of the in-memory table's own
// form). Whatever the bytes: the list loads or stays empty, it is ordered by standard bias
// (largest first) with every zone named, and choosing any zone of it, or one that is not in
// it, sets the configuration's time-zone properties without a crash.

#include "FuzzSupport.h"

#include "CfgDM.h"
#include "Common.MemTable.h"
#include "Settings.h"

namespace {

struct TZoneFixture {
    TFuzzInstallation Installation;
    TSettings Settings;
    TdmCfg Cfg;

    TZoneFixture()
    {
        Settings.mdSettings()->Open();
        Settings.mdSettings()->Append();
        Settings.mdSettings()->Post();
        Cfg.Init();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TZoneFixture* f = new TZoneFixture;
    FuzzWrite(f->Installation.Manager->TimeZoneFile(), FuzzBytes(data, size));
    TMemTable& zones = *f->Cfg.mdTimeZones();
    zones.Close();
    f->Cfg.Localize();
    Check(zones.Active() && zones.State() == TDataSetState::dsBrowse);

    const TField& id = zones.FieldByName(QStringLiteral("ID"));
    const TField& bias = zones.FieldByName(QStringLiteral("STD_BIAS"));
    QList<int> ids;
    int previous = 0;
    for (zones.First(); !zones.Eof(); zones.Next()) {
        Check(ids.isEmpty() || bias.AsInteger() <= previous);
        previous = bias.AsInteger();
        Check(!zones.FieldByName(QStringLiteral("NAME")).AsString().isEmpty());
        ids << id.AsInteger();
    }
    ids << -1 << 0x7FFFFFFF;
    TMemTable& cfg = *f->Cfg.mdCfg();
    TField& chosen = cfg.FieldByName(QStringLiteral("SYS:DATE.TZI"));
    for (int zone : ids) {
        cfg.Edit();
        chosen.SetAsInteger(zone);
        cfg.Post();
    }
    Check(cfg.State() == TDataSetState::dsBrowse);
    return 0;
}
