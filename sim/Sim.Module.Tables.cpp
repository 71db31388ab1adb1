// Tables: loading, counting, reading and changing them, cells, and the event tables' switches.
#include "Sim.Module.h"
#include "Sim.Module.Text.h"

using namespace SimModuleText;

namespace {

// Renders filter terms as part of a cell reply key. For example, field "uid" with value "7" gives
// "<uid=7>", and a positions term uses '@' in place of '='.
QString FilterText(const QList<TSimFilterTerm>& terms)
{
    QString text;
    for (const TSimFilterTerm& t : terms)
        text += QLatin1Char('<') + t.Field + (t.Positions ? QLatin1Char('@') : QLatin1Char('=')) + t.Value + QLatin1Char('>');
    return text;
}

}  // namespace

// Rows for a client-writable table go through Add with its checks. Other tables get AppendRaw
// after a column check. Each failure is recorded in m_LoadErrors and loading goes on with the next
// row.
void TSimModule::LoadTable(TSimTable* table, const TSimScenarioTable& rows)
{
    // A capacity of zero or less leaves the schema's own capacity in place.
    if (rows.Capacity > 0)
        table->SetCapacity(rows.Capacity);
    for (const auto& row : rows.Rows) {
        if (table->Schema().ClientWritable()) {
            TSimRowData pairs;
            for (auto it = row.begin(); it != row.end(); ++it)
                pairs.append(qMakePair(it.key(), it.value()));
            QString error;
            if (table->Add(pairs, &error) < 0)
                m_LoadErrors << QStringLiteral("%1: %2").arg(table->Name(), error);
            continue;
        }
        QStringList values;
        bool ok = true;
        for (auto it = row.begin(); it != row.end(); ++it)
            if (table->Schema().ColumnIndex(it.key()) < 0) {
                m_LoadErrors << QStringLiteral("%1 has no column '%2'").arg(table->Name(), it.key());
                ok = false;
            }
        if (!ok)
            continue;
        for (const TSimColumn& c : table->Schema().Columns)
            values << row.value(c.Name.toLower(), c.Default);
        if (table->HasRoom())
            table->AppendRaw(values);
        else
            m_LoadErrors << QStringLiteral("%1 is full").arg(table->Name());
    }
}

// Rebuilt from m_Config on each call and not stored. There is one row per group: its name and
// "{key^value~key^value}". For example, group items a=1 and b=2 give "{a^1~b^2}".
TSimTable TSimModule::CfgTable() const
{
    TSimTable cfg(*TSimSchema::Find(QStringLiteral("CFG")));
    for (const TSimConfigGroup& g : m_Config) {
        QStringList items;
        for (const auto& it : g.Items)
            items << it.first + QLatin1Char('^') + it.second;
        cfg.AppendRaw({g.Name, QLatin1Char('{') + items.join(QLatin1Char('~')) + QLatin1Char('}')});
    }
    return cfg;
}

TSimTable* TSimModule::Table(const QString& name)
{
    auto it = m_Tables.find(name);
    return it == m_Tables.end() ? nullptr : it->second.get();
}

const TSimTable* TSimModule::Table(const QString& name) const
{
    auto it = m_Tables.find(name);
    return it == m_Tables.end() ? nullptr : it->second.get();
}

TSimModule::TReply TSimModule::Cell(const TSimCommand& cmd)
{
    TSimTable* t = Table(cmd.Table);
    if (t == nullptr)
        return TReply{false, false, QStringLiteral("no table %1").arg(cmd.Table)};
    // A query needs only read access, which MayRead also grants in the read-open variant. A set
    // needs a login.
    if (!(cmd.Kind == ckCellQuery ? MayRead() : LoggedIn()))
        return TReply{false, false, QStringLiteral("login required")};
    const int column = t->Schema().ColumnIndex(cmd.Column);
    if (column < 0)
        return TReply{false, false, QStringLiteral("%1 has no column %2").arg(cmd.Table, cmd.Column)};
    QList<int> rows;
    QString error;
    if (!t->Select(cmd.Filter, TSimRange(), &rows, &error))
        return TReply{false, false, error};
    // The key echoes table, filter and column, e.g. "TBL::<uid=7>::name", so the reply reads
    // "TBL::<uid=7>::name=value".
    const QString key = cmd.Table + QStringLiteral("::") + FilterText(cmd.Filter) + QStringLiteral("::") + cmd.Column;
    // With no matching row, only the mrError variant fails. Otherwise a query answers an empty
    // value and a set changes nothing.
    if (rows.isEmpty() && m_Scenario.Variants.MissingRow == TSimVariants::mrError)
        return TReply{false, false, QStringLiteral("no such row")};
    if (cmd.Kind == ckCellQuery)
        return TReply{true, false, key + QLatin1Char('=') + (rows.isEmpty() ? QString() : t->Row(rows.first()).value(column))};
    if (!t->Schema().ClientWritable())
        return TReply{false, false, QStringLiteral("%1 is not writable").arg(cmd.Table)};
    // The value is checked once, before any row is touched, so a rejected value leaves every row
    // as it was.
    const QString why = t->CheckValue(column, cmd.Value);
    if (!why.isEmpty())
        return TReply{false, false, why};
    for (int r : rows)
        if (!t->SetValue(r, cmd.Column, cmd.Value, &error))
            return TReply{false, false, error};
    return TReply{true, false, QString()};
}

// Turns one report switch on or off for a table that reports events. EmitDbev consults this
// per-table set before sending a DBEV message.
TSimModule::TReply TSimModule::TableSwitch(const TSimCommand& cmd)
{
    const TSimTable* t = Table(cmd.Table);
    if (t == nullptr || !t->Schema().ReportsEvents())
        return TReply{false, false, QStringLiteral("%1 reports no events").arg(cmd.Table)};
    if (!LoggedIn())
        return TReply{false, false, QStringLiteral("login required")};
    static const QStringList switches = {QStringLiteral("EVREP_ADD"), QStringLiteral("EVREP_CHONE"),
                                         QStringLiteral("EVREP_DEL")};
    if (!switches.contains(cmd.Key) || !IsSwitchValue(cmd.Value))
        return TReply{false, false, QStringLiteral("bad switch")};
    // "1" inserts and "0" removes. Because the switches are a set, repeating either is harmless.
    if (cmd.Value == QLatin1String("1"))
        m_Reports[cmd.Table].insert(cmd.Key);
    else
        m_Reports[cmd.Table].remove(cmd.Key);
    return TReply{true, false, QString()};
}

TSimModule::TReply TSimModule::TableCommand(const TSimCommand& cmd)
{
    if (TSimSchema::Find(cmd.Table) == nullptr)
        return TReply{false, false, QStringLiteral("no table %1").arg(cmd.Table)};
    // Counts and selects need only read access, while every other table operation needs a login.
    const bool reads = cmd.Kind == ckStatusCount || cmd.Kind == ckRowCount || cmd.Kind == ckSelect;
    if (!(reads ? MayRead() : LoggedIn()))
        return TReply{false, false, QStringLiteral("login required")};

    // CFG is served from a freshly built copy of the configuration, and other tables from their
    // live objects.
    TSimTable cfg = CfgTable();
    TSimTable* t = cmd.Table == QLatin1String("CFG") ? &cfg : Table(cmd.Table);
    QString error;
    QList<int> rows;

    switch (cmd.Kind) {
    case ckStatusCount: {
        int rowSize = 0;
        for (const TSimColumn& c : t->Schema().Columns)
            rowSize += c.Integer ? 4 : qMax(1, c.MaxLength);
        const QStringList lines = {QStringLiteral("__TABLE= ") + t->Name(), QStringLiteral("__ROWSIZE= %1").arg(rowSize),
                                   QStringLiteral("__ROWMAX= %1").arg(t->Capacity()),
                                   QStringLiteral("__ROWFREE= %1").arg(qMax(0, t->Capacity() - t->Count())),
                                   QStringLiteral("__ROWCNT= %1").arg(t->Count())};
        return TReply{true, false, lines.join(QStringLiteral("\r\n"))};
    }
    case ckRowCount:
        // Matching counts all rows that pass the filter. Unlike Select, it takes no range.
        if (!t->Matching(cmd.Filter, &rows, &error))
            return TReply{false, false, error};
        return TReply{true, false, QStringLiteral("__ROWCNT=%1,__ROWMAX=%2").arg(rows.size()).arg(t->Capacity())};
    case ckSelect: {
        if (!t->Select(cmd.Filter, cmd.Range, &rows, &error))
            return TReply{false, false, error};
        QString text;
        // Each row text ends in CRLF. No matching rows gives an empty text that still succeeds.
        for (int r : rows)
            text += t->RowText(r) + QStringLiteral("\r\n");
        return TReply{true, false, text};
    }
    default:
        break;
    }

    if (!t->Schema().ClientWritable())
        return TReply{false, false, QStringLiteral("%1 is not writable").arg(cmd.Table)};
    switch (cmd.Kind) {
    case ckReset:
        t->Clear();
        AddDebug(QStringLiteral("DEBUG"), QStringLiteral("Table %1 reset").arg(t->Name()));
        return TReply{true, false, QString()};
    case ckAdd:
        if (t->Add(cmd.Row, &error) < 0)
            return TReply{false, false, error};
        return TReply{true, false, QString()};
    case ckModify:
    case ckDelete: {
        if (!t->Select(cmd.Filter, cmd.Range, &rows, &error))
            return TReply{false, false, error};
        // With no matching row, the mrNoop variant succeeds silently and any other variant fails.
        if (rows.isEmpty())
            return m_Scenario.Variants.MissingRow == TSimVariants::mrNoop ? TReply{true, false, QString()}
                                                                          : TReply{false, false, QStringLiteral("no such row")};
        if (cmd.Kind == ckDelete) {
            // Rows are removed from last to first so the remaining indexes stay valid. With rows 2
            // and 5, removing 2 first would shift row 5 to index 4.
            for (int i = int(rows.size()) - 1; i >= 0; --i)
                t->Remove(rows[i]);
            return TReply{true, false, QString()};
        }
        // The snapshot lets a failure on any row restore the whole table, so a modify changes all
        // selected rows or none.
        TSimTable before = *t;
        for (int r : rows)
            if (!t->Modify(r, cmd.Row, &error)) {
                *t = before;
                return TReply{false, false, error};
            }
        return TReply{true, false, QString()};
    }
    default:
        return TReply{false, false, QStringLiteral("unknown table operation")};
    }
}
