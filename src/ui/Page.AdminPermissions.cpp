/*
 * Builds the admin permissions page from three groups of check boxes bound to the configuration
 * table, each of the last two with tip buttons. The box of flag 6 is tied to flag 7. Whenever the
 * configuration table changes a row or resets, FollowMenuFlag finds the boxes again by their bound
 * field and enables flag 6 only while flag 7 is ticked and lockDisabled is not set.
 */
#include "Page.AdminPermissions.h"

#include "CfgDM.h"
#include "DataModules.h"
#include "Main.h"

#include <QGridLayout>
#include <QToolButton>

namespace {
// Gives the field name of permission flag n; for example, n = 3 gives DEV:ACFG.RINF.DISPLAY.3.
// Building the boxes and looking them up both go through it, so the two always agree.
QString FlagField(int n) { return QStringLiteral("DEV:ACFG.RINF.DISPLAY.%1").arg(n); }
} // namespace

TAdminPermissionsPage::TAdminPermissionsPage(TfrmMain& main) : TSettingsPageBase(pgAdminPermissions, main)
{
    TMemTable* cfg = main.Modules()->Cfg->mdCfg();
    TLayoutGroup* general = AddGroup(QStringLiteral("GroupPermissionsGeneral"), true);
    QWidget* body = GroupBody(general);
    auto* grid = new QGridLayout(body);
    int row = 0;
    // The mobile-device menu comes before its parameters, which depend on it.
    for (int n : {1, 2, 3, 4, 5, 7, 9, 6, 8}) {
        TFieldCheckBox* box = Check(cfg, FlagField(n), QStringLiteral("CapPermissionFlag%1").arg(n), body);
        grid->addWidget(box, row++, 0);
    }
    grid->setColumnStretch(1, 1);

    TLayoutGroup* settings = AddGroup(QStringLiteral("GroupPermissionsSettings"), true);
    body = GroupBody(settings);
    grid = new QGridLayout(body);
    grid->addWidget(Check(cfg, QStringLiteral("GPRS:APN1.ICCL"), QStringLiteral("CapIccidLock"), body), 0, 0);
    grid->addWidget(TipButton(QStringLiteral("actIccidLock"), body), 0, 1);
    grid->addWidget(Check(cfg, QStringLiteral("DEV:UCFG.LOCK"), QStringLiteral("CapFactoryResetLock"), body), 1, 0);
    grid->addWidget(TipButton(QStringLiteral("actFactoryresetLock"), body), 1, 1);
    grid->setColumnStretch(2, 1);

    TLayoutGroup* others = AddGroup(QStringLiteral("GroupPermissionsOthers"), true);
    body = GroupBody(others);
    grid = new QGridLayout(body);
    grid->addWidget(Check(cfg, QStringLiteral("SYS:CONF.SMODE.DISPLAY"), QStringLiteral("CapCloudConnection"), body), 0, 0);
    grid->addWidget(TipButton(QStringLiteral("actVarnApiHint"), body), 0, 1);
    grid->setColumnStretch(2, 1);
    ContentLayout()->addStretch(1);

    connect(cfg, &TMemTable::RowChanged, this, [this] { FollowMenuFlag(); });
    connect(cfg, &TMemTable::Reset, this, [this] { FollowMenuFlag(); });
    FollowMenuFlag();
}

TFieldCheckBox* TAdminPermissionsPage::FlagBox(int n) const
{
    // Searches the content widget by bound field instead of keeping pointers, and returns null
    // when no box for that flag was built.
    for (QWidget* w : Content()->findChildren<TFieldCheckBox*>())
        if (auto* c = static_cast<TFieldCheckBox*>(w); c->BoundField() == FlagField(n))
            return c;
    return nullptr;
}

void TAdminPermissionsPage::FollowMenuFlag()
{
    TFieldCheckBox* parameters = FlagBox(6);
    if (!parameters)
        return;
    // The rule's reason is stored in ruleDisabled, next to lockDisabled. Unticking 7 disables 6,
    // and ticking 7 again enables 6 only if lockDisabled is not set.
    parameters->setProperty("ruleDisabled", !FlagBox(7)->isChecked());
    parameters->setEnabled(FlagBox(7)->isChecked() && !parameters->property("lockDisabled").toBool());
}
