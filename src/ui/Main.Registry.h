#pragma once
// The Module registry and Servers/services pages: the registry's modules grouped by their
// server or service, and the servers grouped by their type, each with a filter row and a count.

#include "Main.Page.h"

class TRegistryPage : public TMainPage {
    Q_OBJECT
public:
    TRegistryPage(TPage page, TfrmMain& main);   // pgModuleManager or pgServers
    TMemTable* RowsTable() const override;
    TGridView* Grid() const { return m_Grid; }

private:
    TGridView* m_Grid = nullptr;
};
