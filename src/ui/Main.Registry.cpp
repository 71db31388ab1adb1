#include "Main.Registry.h"

#include "Common.Messages.h"
#include "DataModules.h"
#include "Main.Actions.h"
#include "Main.h"
#include "ModuleManagerDM.h"

#include <QAction>
#include <QVBoxLayout>

namespace {
// The caption of a key in a lookup list (the key itself when the list does not hold it).
QString LookupCaption(const TMemTable* list, const QString& key, const QString& keyField, const QString& captionField)
{
    if (!list || !list->Active())
        return key;
    const int k = list->FieldByName(keyField).Index();
    const int c = list->FieldByName(captionField).Index();
    for (int r = 0; r < list->RecordCount(); ++r)
        if (list->RowValue(r, k).toString() == key)
            return list->RowValue(r, c).toString();
    return key;
}
} // namespace

TRegistryPage::TRegistryPage(TPage page, TfrmMain& main) : TMainPage(page, main)
{
    TdmModuleManager* registry = main.Modules()->ModuleManager.get();
    if (page == pgModuleManager) {
        m_Grid = AddGrid(QStringLiteral("tvModules"), registry->mdModule());
        m_Grid->SetColumns({{QStringLiteral("NAME"), QStringLiteral("ColName"), 200},
                            {QStringLiteral("IDENTIFIER"), QStringLiteral("ColIdentifier"), 160},
                            {QStringLiteral("COMMENT"), QStringLiteral("ColComment"), 220},
                            {QStringLiteral("ICCID"), QStringLiteral("ColIccid"), 170},
                            {QStringLiteral("PHONE_NUMER"), QStringLiteral("ColPhoneNumber"), 140}});
        m_Grid->SetGrouping(QStringLiteral("UID_SERVER"), [registry](const QVariant& v) {
            return Msg(QStringLiteral("ColServer")) + QStringLiteral(": ")
                   + LookupCaption(registry->mdServer(), v.toString(), QStringLiteral("UID"), QStringLiteral("NAME"));
        });
        m_Grid->SetFilterRow(true, 100);
    } else {
        m_Grid = AddGrid(QStringLiteral("tvServers"), registry->mdServer());
        m_Grid->SetColumns({{QStringLiteral("NAME"), QStringLiteral("ColName"), 220},
                            {QStringLiteral("ADDRESS"), QStringLiteral("ColAddress"), 220},
                            {QStringLiteral("PORT"), QStringLiteral("ColPort"), 80, Qt::AlignRight},
                            {QStringLiteral("COMMENT"), QStringLiteral("ColComment"), 260}});
        m_Grid->SetGrouping(QStringLiteral("UID_SERVER_TYPE"), [registry](const QVariant& v) {
            return Msg(QStringLiteral("ColServerType")) + QStringLiteral(": ")
                   + LookupCaption(registry->mdServerTypes(), v.toString(), QStringLiteral("UID"), QStringLiteral("NAME"));
        });
        m_Grid->SetSorting(QStringLiteral("NAME"), Qt::AscendingOrder);
        m_Grid->SetFilterRow(true, 500);
    }
    m_Grid->SetFooter(true);
    Body()->addWidget(m_Grid, 1);
    connect(m_Grid, &TGridView::RowDoubleClicked, this, [this] {
        if (QAction* modify = m_Main.Actions()->Get(QStringLiteral("actModify")); modify->isEnabled())
            modify->trigger();
    });
}

TMemTable* TRegistryPage::RowsTable() const { return m_Grid->Table(); }
