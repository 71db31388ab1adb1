/*
 * Holds the fixed catalogue of simulated tables, built once on the first call to All and shared
 * read-only afterwards. Each entry gives a table's name, kind, uid prefix, capacity and columns.
 * Columns come from Text, with a width and a default, or Int, which sets the flag Text leaves
 * clear and defaults to "0". Find matches table names exactly. ColumnIndex compares lower-cased
 * names, matching the lower-case row keys scenarios produce. MakeUid builds row identifiers from a
 * prefix and a number.
 */
#include "Sim.Schema.h"

namespace {

TSimColumn Text(const char* name, int width, const char* def = "")
{
    return TSimColumn{QString::fromLatin1(name), false, width, QString::fromLatin1(def)};
}

// Int columns always have width 0; only their default varies.
TSimColumn Int(const char* name, const char* def = "0")
{
    return TSimColumn{QString::fromLatin1(name), true, 0, QString::fromLatin1(def)};
}

QList<TSimTableSchema> BuildCatalogue()
{
    QList<TSimTableSchema> all;
    auto add = [&all](const char* name, TSimTableKind kind, const char* prefix, int capacity,
                      QList<TSimColumn> columns) {
        all.append(TSimTableSchema{QString::fromLatin1(name), kind, QString::fromLatin1(prefix), capacity,
                                   std::move(columns)});
    };

    // CFG and DEBLOG have empty prefixes, so MakeUid gives them bare ten-digit numbers.
    add("CFG", tkGroups, "", 64, {Text("NAME", 40), Text("ITEMS", 0)});

    add("REPSCH", tkConfiguration, "REPSCH", 2,
        {Text("UID", 10), Text("NAME", 42), Text("UID1", 10), Text("T1", 1), Text("UID2", 10), Text("T2", 1)});
    add("MSCL", tkConfiguration, "MSCL", 4,
        {Text("UID", 10), Int("INDEX"), Text("NAME", 30), Text("MS_TBL", 10), Text("MS_UID", 10)});
    add("MSSIA", tkConfiguration, "MSSIA", 4,
        {Text("UID", 10), Text("NAME", 30), Text("PRT", 3, "tcp"), Text("ADDR", 62), Int("PORT", "9999"),
         Int("LFQ", "60"), Text("CRK", 66), Int("CRL", "128"), Text("TZ", 3, "utc"), Int("CS"), Text("SIAUC", 8)});
    add("MSQIV", tkConfiguration, "MSQIV", 4,
        {Text("UID", 10), Text("NAME", 30), Text("ADDR", 62), Int("PORT", "3333"), Int("LFQ", "60"),
         Text("GID", 4), Text("DID", 4), Text("TZ", 3, "utc")});
    add("MSKR", tkConfiguration, "MSKR", 4,
        {Text("UID", 10), Text("NAME", 30), Text("ADDR", 62), Int("PORT", "3535"), Int("LFQ", "60"),
         Text("TZ", 3, "utc")});

    add("INCF", tkConfiguration, "INCF", 8,
        {Text("UID", 12), Text("ID", 8), Text("NAME", 15), Text("POL", 4, "NO"), Int("ISEN", "500"),
         Int("OSEN", "500"), Text("PART", 4, "01"), Text("ZONE", 4, "001"), Text("CCODE", 3, "130"), Int("ED"),
         Int("LD"), Int("H24"), Int("LIM"), Int("FORC"), Int("FOL"), Text("ST", 2)});
    add("INEV", tkConfiguration, "INEV", 32,
        {Text("UID", 20), Text("IN_UID", 12), Text("NAME", 20), Text("CCODE", 4), Int("CTYPE", "1"),
         Int("CEN", "1"), Int("TMASK", "8")});

    add("EVCFG", tkConfiguration, "EVCFG", 32,
        {Text("UID", 12), Text("NAME", 20), Text("CCODE", 4), Text("CTYPE", 4, "13"), Text("CZONE", 4, "***"),
         Text("CPART", 4, "**"), Text("TMASK", 12, "0")});
    add("UEVCFG", tkConfiguration, "UEVCFG", 16,
        {Text("UID", 12), Text("NAME", 20), Text("CMD", 40), Text("CCODE", 4), Text("CTYPE", 4), Text("CPART", 4),
         Text("CZONE", 4), Text("TMASK", 12, "0")});
    // The EVCFGEX table's uids use the prefix "EVCFGX"; a prefix need not equal the table name.
    add("EVCFGEX", tkConfiguration, "EVCFGX", 64,
        {Text("UID", 12), Text("NAME", 20), Text("EV_TBL", 12), Text("EV_UID", 12), Text("TYPE", 4),
         Text("IF", 4, "0"), Text("REC_TBL", 12), Text("REC_UID", 12), Text("MSGT", 8), Int("EN", "1"),
         Text("CMD", 300)});
    add("QFRML", tkConfiguration, "QFRML", 16, {Text("UID", 12), Text("NAME", 20), Text("FRML", 120)});

    add("HMUSRG", tkConfiguration, "HMUSRG", 2,
        {Text("UID", 12), Text("NAME", 30), Text("PWH", 64), Int("PERMF", "2147483647"), Int("TMASK", "11")});
    add("HMUSR", tkConfiguration, "HMUSR", 16,
        {Text("UID", 12), Text("GR_UID", 12), Text("NAME", 20), Text("PHNR", 40), Text("MA", 40), Text("EXID", 3),
         Int("CALLM"), Text("UEV_UID", 12), Int("PERMF", "2147483647"), Int("TMASK", "2147483647")});
    add("APPIDS", tkConfiguration, "APPID", 32,
        {Text("UID", 12), Text("USR_UID", 12), Int("TMASK", "11"), Text("NAME", 20), Text("APPID", 44),
         Int("PERMF", "2147483647"), Text("INFO", 40)});

    // The event queue: the eighth and ninth columns name the first delivery and the first
    // action row of the event, which is where a reader starts paging those tables.
    add("EVQM", tkEvents, "EVQM", 500,
        {Text("UID", 12), Int("TSTAMP"), Text("EV_TBL", 12), Text("EV_UID", 12), Text("USR_TBL", 12),
         Text("USR_UID", 12), Text("CID", 20), Text("MSEVS_UID", 12), Text("EVEX_UID", 12), Text("EVEXD", 12, "0")});
    add("MSEVS", tkEvents, "MSEVS", 1000,
        {Text("UID", 12), Text("EVQ_UID", 12), Text("MSCL_UID", 12), Text("ST", 5, "?"), Int("CNT"), Int("TSTAMP")});
    add("EVEXLOG", tkEvents, "EVEXL", 1000,
        {Text("UID", 10), Text("EX_UID", 12), Text("EVQ_UID", 12), Text("REC_TBL", 12), Text("REC_UID", 12),
         Text("ST", 2, "0"), Int("CNT"), Text("EX_TBL", 12, "EVCFGEX")});

    add("DEBLOG", tkLog, "", 200, {Text("TIMESTAMP", 25), Text("TEXT", 125)});
    return all;
}

}  // namespace

// The argument must already be lower case; column names are lower-cased for each comparison. For
// example, "ev_uid" in EVQM gives 3, and an unknown name gives -1.
int TSimTableSchema::ColumnIndex(const QString& lowerName) const
{
    for (int i = 0; i < Columns.size(); ++i)
        if (Columns[i].Name.toLower() == lowerName)
            return i;
    return -1;
}

QStringList TSimTableSchema::ColumnNames() const
{
    QStringList names;
    for (const TSimColumn& c : Columns)
        names << c.Name;
    return names;
}

const QList<TSimTableSchema>& TSimSchema::All()
{
    // A local static is initialised once, even on concurrent first calls. It lives for the rest of
    // the program, so pointers returned by Find stay valid.
    static const QList<TSimTableSchema> catalogue = BuildCatalogue();
    return catalogue;
}

const TSimTableSchema* TSimSchema::Find(const QString& table)
{
    // The match is exact and case-sensitive; an unknown name gives nullptr.
    for (const TSimTableSchema& s : All())
        if (s.Name == table)
            return &s;
    return nullptr;
}

QString TSimSchema::MakeUid(const QString& prefix, int number)
{
    // Pads the number so that prefix plus digits fill ten characters, with at least one digit.
    // "EVQM" and 7 give "EVQM000007"; an empty prefix gives ten digits. A longer number is not
    // cut, so the result can exceed ten characters.
    const int width = qMax(1, 10 - int(prefix.size()));
    return prefix + QStringLiteral("%1").arg(number, width, 10, QLatin1Char('0'));
}
