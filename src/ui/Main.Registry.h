#pragma once
// The Module registry and Servers/services pages: the registry's modules grouped by their
// server or service, and the servers grouped by their type, each with a filter row and a count.

#include "Base.h"   // TEditState
#include "Main.Page.h"

#include <QPointer>

class TfrmModuleDlg;
class TfrmServerDlg;

class TRegistryPage : public TMainPage {
    Q_OBJECT
public:
    TRegistryPage(TPage page, TfrmMain& main);   // pgModuleManager or pgServers
    TMemTable* RowsTable() const override;
    TGridView* Grid() const { return m_Grid; }

    // New, Modify, Clone and Delete on this page's current row; false for any other command.
    bool ExecuteRowCommand(const QString& action);
    // Created on first use, owned by the main window.
    static TfrmModuleDlg* ModuleDlg(TfrmMain& main);
    static TfrmServerDlg* ServerDlg(TfrmMain& main);

private:
    void ModuleCommand(const QString& action);
    void ServerCommand(const QString& action);
    template <class TDialog>
    void ShowDialog(TDialog* dialog, TEditState state);

    TGridView* m_Grid = nullptr;
};
