/*
 * Builds the two registry pages from one class: the module list grouped by server, and the server
 * list grouped by server type. Each page has a filter row and a footer. The row commands New,
 * Modify, Clone and Delete go through ExecuteRowCommand to the registry data module, then open a
 * shared editing dialog or ask for confirmation. Dialogs are created lazily and reused. Errors are
 * reported and the main window's actions recomputed after every command.
 */
#include "Main.Registry.h"

#include "Common.Messages.h"
#include "DataModules.h"
#include "Main.Actions.h"
#include "Main.h"
#include "MessageDlg.h"
#include "ModuleDlg.h"
#include "ModuleManagerDM.h"
#include "ServerDlg.h"

#include <QAction>
#include <QVBoxLayout>

namespace {
// The caption of a key in a lookup list (the key itself when the list does not hold it).
QString LookupCaption(const TMemTable* list, const QString& key, const QString& keyField, const QString& captionField)
{
    // Unlike the Events page lookup, a missing or inactive list gives back the key itself rather
    // than an empty string.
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
        // The module rows are grouped by UID_SERVER, and each group caption reads "Server: "
        // followed by the server's NAME.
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
        // The servers are grouped by type and sorted by name.
        m_Grid->SetGrouping(QStringLiteral("UID_SERVER_TYPE"), [registry](const QVariant& v) {
            return Msg(QStringLiteral("ColServerType")) + QStringLiteral(": ")
                   + LookupCaption(registry->mdServerTypes(), v.toString(), QStringLiteral("UID"), QStringLiteral("NAME"));
        });
        m_Grid->SetSorting(QStringLiteral("NAME"), Qt::AscendingOrder);
        m_Grid->SetFilterRow(true, 500);
    }
    m_Grid->SetFooter(true);
    Body()->addWidget(m_Grid, 1);
    // A double-click runs Modify only when that action is currently enabled, so permission rules
    // hold for double-clicks as well.
    connect(m_Grid, &TGridView::RowDoubleClicked, this, [this] {
        if (QAction* modify = m_Main.Actions()->Get(QStringLiteral("actModify")); modify->isEnabled())
            modify->trigger();
    });
}

TMemTable* TRegistryPage::RowsTable() const { return m_Grid->Table(); }

TfrmModuleDlg* TRegistryPage::ModuleDlg(TfrmMain& main)
{
    // QPointer clears itself if the dialog is destroyed, and the next call then creates a new one.
    // The main window is the parent and owns it.
    static QPointer<TfrmModuleDlg> dialog;
    if (!dialog)
        dialog = new TfrmModuleDlg(*main.Modules()->ModuleManager, main.Settings(), &main);
    return dialog;
}

TfrmServerDlg* TRegistryPage::ServerDlg(TfrmMain& main)
{
    static QPointer<TfrmServerDlg> dialog;
    if (!dialog)
        dialog = new TfrmServerDlg(*main.Modules()->ModuleManager, main.Settings(), &main);
    return dialog;
}

template <class TDialog>
void TRegistryPage::ShowDialog(TDialog* dialog, TEditState state)
{
    dialog->SetEditState(state);
    // The grid would redraw on every keystroke of the bound editors.
    m_Grid->setUpdatesEnabled(false);
    dialog->ShowModal(&m_Main);
    m_Grid->setUpdatesEnabled(true);
}

bool TRegistryPage::ExecuteRowCommand(const QString& action)
{
    // Anything other than the four row commands is left to the caller and returns false.
    if (action != QLatin1String("actAppend") && action != QLatin1String("actModify") && action != QLatin1String("actClone")
        && action != QLatin1String("actDelete"))
        return false;
    try {
        if (Page() == pgModuleManager)
            ModuleCommand(action);
        else
            ServerCommand(action);
    } catch (const std::exception& e) {
        // The error context is the action name plus "Execute (", the main window's object name and
        // ")".
        ShowRegistryWriteError(&m_Main, action + QStringLiteral("Execute (") + m_Main.objectName() + QStringLiteral(")"), e);
    }
    // The actions are recomputed after every handled command, including one that failed.
    m_Main.SetActionsEnableds();
    return true;
}

void TRegistryPage::ModuleCommand(const QString& action)
{
    TdmModuleManager& registry = *m_Main.Modules()->ModuleManager;
    if (action == QLatin1String("actAppend")) {
        registry.AppendModule();
        // New always opens the dialog after the registry appends a row. Modify and Clone open it
        // only when the registry's call returns true.
        ShowDialog(ModuleDlg(m_Main), esAppend);
    } else if (action == QLatin1String("actModify")) {
        if (registry.ModifyModule())
            ShowDialog(ModuleDlg(m_Main), esModify);
    } else if (action == QLatin1String("actClone")) {
        if (registry.CloneModule())
            ShowDialog(ModuleDlg(m_Main), esClone);
    } else if (TfrmMessageDlg::ShowQuestion(&m_Main, Msg(QStringLiteral("DeleteModuleQuestion"))) == TfrmMessageDlg::mrYes) {
        registry.DeleteModule();
    }
}

void TRegistryPage::ServerCommand(const QString& action)
{
    TdmModuleManager& registry = *m_Main.Modules()->ModuleManager;
    const TMemTable* servers = registry.mdServer();
    // The built-in flag is read from the current server row and is false when the list is empty.
    const bool builtIn = !servers->IsEmpty() && servers->FieldByName(QStringLiteral("BUILT_IN")).AsInteger() == 1;
    if (action == QLatin1String("actAppend")) {
        registry.AppendServer();
        ShowDialog(ServerDlg(m_Main), esAppend);
    } else if (action == QLatin1String("actModify")) {
        if (registry.ModifyServer())
            ShowDialog(ServerDlg(m_Main), esModify);
    } else if (builtIn) {
        TfrmMessageDlg::ShowInformation(&m_Main, Msg(QStringLiteral("DefaultServerInfo")));
    } else if (action == QLatin1String("actClone")) {
        if (registry.CloneServer())
            ShowDialog(ServerDlg(m_Main), esClone);
    } else if (!registry.CanDeleteServer()) {
        TfrmMessageDlg::ShowInformation(&m_Main, Msg(QStringLiteral("UsedServerInfo")));
    } else if (TfrmMessageDlg::ShowQuestion(&m_Main, Msg(QStringLiteral("DeleteServerQuestion"))) == TfrmMessageDlg::mrYes) {
        registry.DeleteServer();
    }
}
