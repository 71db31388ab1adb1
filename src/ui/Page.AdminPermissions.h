#pragma once
// The Admin permissions page (super administrator only): which groups of settings a lower
// privilege level may see, and the module's ICCID lock, factory-reset lock and cloud switch.

#include "Page.Editors.h"

class TAdminPermissionsPage : public TSettingsPageBase {
    Q_OBJECT
public:
    explicit TAdminPermissionsPage(TfrmMain& main);
    // The check box of permission flag n (1 to 9).
    TFieldCheckBox* FlagBox(int n) const;

private:
    void FollowMenuFlag();
};
