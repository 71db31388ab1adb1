/*
 * Builds the Output page over two tables. The relay table holds the operation ("CMD.DISPLAY",
 * chosen from the relay output types) and its read-only parameter text ("CMD.DECODED"). The cfg
 * table holds a two-digit partition. FollowOperation recomputes which editors are enabled: it runs
 * at construction and again whenever the relay table changes a row, resets or moves to another
 * record. The settings button calls EditParameters, which passes the parameters through the
 * GetRpValue hook and posts the result back into the relay row.
 */
#include "Page.Output.h"

#include "CfgDM.h"
#include "DataModules.h"
#include "EvcfgexDM.h"
#include "Main.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {
// Both field names are shared by the widgets and by FollowOperation and EditParameters.
const QString kDisplay = QStringLiteral("CMD.DISPLAY");
const QString kDecoded = QStringLiteral("CMD.DECODED");
} // namespace

TOutputPage::TOutputPage(TfrmMain& main) : TSettingsPageBase(pgOutput, main)
{
    TDataModules& modules = *main.Modules();
    TMemTable* relay = modules.Evcfgex->mdEvcfgex();
    TMemTable* cfg = modules.Cfg->mdCfg();
    TLayoutGroup* group = AddGroup(QStringLiteral("GroupOutputGeneral"), true);
    QWidget* body = GroupBody(group);
    auto* rows = new TEditorRows(body);

    m_Operation = List(relay, kDisplay, body);
    m_Operation->SetLookup(modules.Cfg->mdRelayOutputTypes(), QStringLiteral("ID"), QStringLiteral("CAPTION"));
    m_Operation->setMaximumWidth(240);
    rows->Add(QStringLiteral("CapRelayOperation"), m_Operation);

    m_Parameters = new QWidget(body);
    m_Parameters->setObjectName(QStringLiteral("pnlRelayParameters"));
    auto* p = new QHBoxLayout(m_Parameters);
    p->setContentsMargins(0, 0, 0, 0);
    auto* decoded = new TFieldLineEdit(relay, kDecoded, m_Parameters);
    decoded->setReadOnly(true);
    m_SettingsButton = new QPushButton(m_Parameters);
    m_SettingsButton->setObjectName(QStringLiteral("btnRelayParameters"));
    m_SettingsButton->setProperty("captionConstant", QStringLiteral("CapSettingsButton"));
    connect(m_SettingsButton, &QPushButton::clicked, this, [this] { EditParameters(); });
    p->addWidget(decoded, 1);
    p->addWidget(m_SettingsButton);
    QLabel* parametersCaption = rows->Add(QStringLiteral("CapRelayParameters"), m_Parameters);
    parametersCaption->setObjectName(QStringLiteral("lblRelayParameters"));

    // The pattern accepts exactly two digits, such as "07".
    TFieldLineEdit* partition = Pattern(cfg, QStringLiteral("NVS:PCF.PART1"), QStringLiteral("[0-9]{2}"), body);
    partition->setMaximumWidth(60);
    partition->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A wrong partition is refused but does not hold the user.
    Rule(partition, [](const QString& t) { return t.size() != 2; }, QStringLiteral("InvalidIdentifier"), false);
    rows->Add(QStringLiteral("CapPartition"), partition);
    ContentLayout()->addStretch(1);

    // These three signals cover edits, reloads and moving to another record, so the enabled states
    // follow whichever relay row is current. The call below sets the starting state.
    connect(relay, &TMemTable::RowChanged, this, [this] { FollowOperation(); });
    connect(relay, &TMemTable::Reset, this, [this] { FollowOperation(); });
    connect(relay, &TMemTable::CurrentChanged, this, [this] { FollowOperation(); });
    FollowOperation();
}

void TOutputPage::FollowOperation()
{
    const TdmEvcfgex* evcfgex = m_Main.Modules()->Evcfgex.get();
    // Without the relay row (its defaults come from the data file) no operation has a place to
    // go, and none can be chosen.
    const bool editable = evcfgex->RelayCommandEditable();
    m_Operation->setProperty("ruleDisabled", !editable);
    m_Operation->setEnabled(editable);
    // When the row is not editable the type stays empty, so the parameters panel is disabled as
    // well.
    const QString type = editable ? evcfgex->mdEvcfgex()->FieldByName(kDisplay).AsString() : QString();
    // Only these operations take parameters.
    const bool parameters = type == QLatin1String("mono") || type == QLatin1String("pulse");
    m_Parameters->setEnabled(parameters);
}

void TOutputPage::EditParameters()
{
    TMemTable* relay = m_Main.Modules()->Evcfgex->mdEvcfgex();
    // Returns early, without touching the record, when no hook is set or when the relay command
    // cannot be edited.
    if (!GetRpValue || !m_Main.Modules()->Evcfgex->RelayCommandEditable())
        return;
    // Only a record in browse state is switched into edit; one already in edit or insert state is
    // left as it is. Post then commits whichever state it is in.
    if (relay->State() == TDataSetState::dsBrowse)
        relay->Edit();
    const QString decoded = relay->FieldByName(kDecoded).AsString();
    // The hook's result is written back unconditionally. On cancel the hook returns the text it
    // was given, so the field gets the same value and is still posted.
    const QString result = GetRpValue(&m_Main, relay->FieldByName(kDisplay).AsString(), decoded);
    relay->FieldByName(kDecoded).SetAsString(result);
    relay->Post();
}
