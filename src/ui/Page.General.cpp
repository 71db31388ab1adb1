/*
 * Builds the General settings page, whose constructor creates its groups in order: modem, cloud,
 * identification, both station channels, serial port and time. Each editor is bound to a field of
 * the configuration table or of a channel's remote-monitoring tables. The page keeps the group
 * pointers, the modem row indexes and one TChannel record per channel, which two later paths use.
 * ApplyProtocol shows the station editors that match a channel's MS_TBL value whenever that
 * channel's table signals a change. ApplyLayoutRules shows or hides groups and modem rows from the
 * rule state, using the row indexes that BuildModem recorded.
 */
#include "Page.General.h"

#include "CfgDM.h"
#include "Common.Messages.h"
#include "DataModules.h"
#include "Main.h"
#include "MessageDlg.h"
#include "ModuleManagerDM.h"
#include "RemoteMonitoringDM.h"
#include "Settings.h"

#include <QGridLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Exactly three uppercase hexadecimal digits, the pattern of the QIV group and module codes; their
// exact-length check refuses a shorter value.
const QString kHex3 = QStringLiteral("[0-9A-F]{3}");

// Captions and editors side by side in one grid row, the captions right-aligned before their
// editors so that the station sets of the three protocols line up.
void AddPair(QGridLayout* grid, int row, int column, QLabel* caption, QWidget* editor, QWidget* unit = nullptr)
{
    // The buddy lets the caption's mnemonic move focus to the editor.
    caption->setBuddy(editor);
    grid->addWidget(caption, row, column);
    // With a unit, the editor, the unit and a stretch share the editor's cell, so the unit sits
    // right after the editor instead of at the far end of the cell; each pair thus takes two
    // columns, caption at `column` and editor at `column + 1`.
    if (unit) {
        auto* box = new QHBoxLayout();
        box->setSpacing(4);
        box->addWidget(editor);
        box->addWidget(unit);
        box->addStretch(1);
        grid->addLayout(box, row, column + 1);
    } else {
        grid->addWidget(editor, row, column + 1);
    }
}

// Eight columns hold four caption/editor pairs, at columns 0, 2, 4 and 6. The first row, the
// station sets and the code rows are separate grids, so only these fixed minimum widths make their
// columns line up.
QGridLayout* PairGrid(QWidget* w)
{
    auto* grid = new QGridLayout(w);
    // No margins, so each grid starts at the left edge of the channel body's vertical layout.
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    // The same column widths in every set of every channel.
    // The first caption column is as wide as the caption column of the other groups.
    grid->setColumnMinimumWidth(0, 150);
    for (int c : {2, 4, 6})
        grid->setColumnMinimumWidth(c, 90);
    grid->setColumnMinimumWidth(1, 150);
    grid->setColumnMinimumWidth(3, 80);
    grid->setColumnMinimumWidth(5, 110);
    grid->setColumnMinimumWidth(7, 90);
    // The column after the four pairs takes all spare width, which keeps the pairs packed to the
    // left.
    grid->setColumnStretch(8, 1);
    return grid;
}
} // namespace

TGeneralPage::TGeneralPage(TfrmMain& main) : TSettingsPageBase(pgGeneral, main)
{
    // The build order is the order of the groups in the content layout; the stretch added after
    // them keeps the groups at the top when they are shorter than the page.
    BuildModem();
    BuildCloud();
    BuildIdentification();
    BuildChannel(1);
    BuildChannel(2);
    BuildSerialAndTime();
    ContentLayout()->addStretch(1);
    // Hidden at start: only the rules show it.
    m_Cloud->setVisible(false);
    // Each channel's client table re-runs ApplyProtocol when a row changes, the table resets or
    // the current row moves, so the shown station set follows MS_TBL. The direct call sets the
    // first state before any signal arrives.
    TdmRemoteMonitoring* rm = main.Modules()->RemoteMonitoring.get();
    for (int channel : {1, 2}) {
        TMemTable* cl = rm->mdMsCl(channel);
        const auto follow = [this, channel] { ApplyProtocol(channel); };
        connect(cl, &TMemTable::RowChanged, this, follow);
        connect(cl, &TMemTable::Reset, this, follow);
        connect(cl, &TMemTable::CurrentChanged, this, follow);
        ApplyProtocol(channel);
    }
}

void TGeneralPage::BuildModem()
{
    TdmCfg* dm = m_Main.Modules()->Cfg.get();
    TMemTable* cfg = dm->mdCfg();
    // The rows of this group are counted through m_ModemRows so that their indexes can be recorded
    // for ApplyLayoutRules.
    m_Modem = AddGroup(QStringLiteral("GroupModemA"), true);
    QWidget* body = GroupBody(m_Modem);
    m_ModemRows = new TEditorRows(body);

    // The pattern limits typing to four digits. The rule refuses, and blocks on, any non-empty
    // value that is not exactly four digits, so "12" is refused while an empty PIN passes.
    TFieldLineEdit* pin = Pattern(cfg, QStringLiteral("GPRS:APN1.PIN.DISPLAY"), QStringLiteral("[0-9][0-9][0-9][0-9]"), body);
    Rule(pin, [](const QString& t) { return !t.isEmpty() && !QRegularExpression(QStringLiteral("^[0-9]{4}$")).match(t).hasMatch(); },
         QStringLiteral("InvalidPin"), true);
    pin->setMaximumWidth(120);
    Secret(pin);
    // Count() is read before Add, so it is the index the row receives: the PIN row gets 0 and the
    // five APN-related rows get 1 to 5.
    m_PinRow = m_ModemRows->Count();
    m_ModemRows->Add(QStringLiteral("CapSimPin"), pin);

    TFieldLineEdit* apn = Pattern(cfg, QStringLiteral("GPRS:APN1.APN"), QStringLiteral("[0-9a-zA-Z.-]{1,50}"), body);
    // m_ApnRows collects five rows: APN, user, password, operator and network selection.
    // ApplyLayoutRules shows or hides them together.
    m_ApnRows << m_ModemRows->Count();
    m_ModemRows->Add(QStringLiteral("CapApn"), apn);
    m_ApnRows << m_ModemRows->Count();
    m_ModemRows->Add(QStringLiteral("CapApnUser"), FreeText(cfg, QStringLiteral("GPRS:APN1.UN"), body));
    m_ApnRows << m_ModemRows->Count();
    TFieldLineEdit* apnPassword = FreeText(cfg, QStringLiteral("GPRS:APN1.PW"), body);
    Secret(apnPassword);
    m_ModemRows->Add(QStringLiteral("CapApnPassword"), apnPassword);

    TFieldComboBox* ops = List(cfg, QStringLiteral("MDM1:CFG.OPS.DISPLAY"), body);
    ops->SetLookup(dm->mdGsmOperators(), QStringLiteral("ID"), QStringLiteral("CAPTION"), true,
                   {{QStringLiteral("GPRS"), QStringLiteral("ColGprs")},
                    {QStringLiteral("3G"), QStringLiteral("Col3G")},
                    {QStringLiteral("LTE"), QStringLiteral("ColLte")}});
    m_ApnRows << m_ModemRows->Count();
    m_ModemRows->Add(QStringLiteral("CapGsmOperator"), ops, {TipButton(QStringLiteral("actGsmOperator"), body)});
    // Choosing the search entry asks before the module restarts its modem for the search.
    if (!dm->AskQuestion)
        dm->AskQuestion = [this](const QString& name) {
            return TfrmMessageDlg::ShowQuestion(&m_Main, Msg(name)) == TfrmMessageDlg::mrYes;
        };

    TFieldComboBox* nws = List(cfg, QStringLiteral("MDM1:CFG.NWS"), body);
    nws->SetLookup(dm->mdNetworkSelectionModes(), QStringLiteral("ID"), QStringLiteral("CAPTION"));
    m_ApnRows << m_ModemRows->Count();
    m_ModemRows->Add(QStringLiteral("CapNetworkSelection"), nws, {TipButton(QStringLiteral("actNetworkSelectionMode"), body)});
}

void TGeneralPage::BuildCloud()
{
    TdmCfg* dm = m_Main.Modules()->Cfg.get();
    TMemTable* cfg = dm->mdCfg();
    // This group is hidden once the constructor has run, and only the PowerUser rule shows it
    // again.
    m_Cloud = AddGroup(QStringLiteral("GroupCloud"), true);
    QWidget* body = GroupBody(m_Cloud);
    auto* rows = new TEditorRows(body);
    TFieldComboBox* mode = List(cfg, QStringLiteral("SYS:CONF.SMODE"), body);
    mode->SetLookup(dm->mdOnlineModes(), QStringLiteral("ID"), QStringLiteral("CAPTION"), true);
    rows->Add(QStringLiteral("CapCloudState"), mode);
    TFieldComboBox* server = List(cfg, QStringLiteral("REM:IPR1.IP.DISPLAY"), body);
    server->SetLookup(m_Main.Modules()->ModuleManager->mdCloud(), QStringLiteral("UID"), QStringLiteral("NAME"));
    rows->Add(QStringLiteral("CapCloudService"), server);
    // Address and port are created directly rather than through the page's editor helpers, and
    // both stay disabled.
    auto* address = new TFieldLineEdit(cfg, QStringLiteral("REM:IPR1.IP"), body);
    auto* port = new TFieldLineEdit(cfg, QStringLiteral("REM:IPR1.PORT"), body);
    port->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    port->setMaximumWidth(80);
    for (TFieldLineEdit* e : {address, port}) {
        e->setEnabled(false);
        // Shown only: the service chosen above sets them.
        e->setProperty("ruleDisabled", true);
    }
    rows->Add(QStringLiteral("CapCloudServer"), address);
    rows->Add(QStringLiteral("CapCloudPort"), port);
}

void TGeneralPage::BuildIdentification()
{
    TMemTable* cfg = m_Main.Modules()->Cfg->mdCfg();
    m_Identification = AddGroup(QStringLiteral("GroupIdentification"), true);
    QWidget* body = GroupBody(m_Identification);
    auto* rows = new TEditorRows(body);
    // The pattern takes up to four hexadecimal digits, and SetUpperCase keeps them uppercase.
    TFieldLineEdit* uc = Pattern(cfg, QStringLiteral("REP:CFG.UC"), QStringLiteral("[0-9A-F]{4}"), body);
    uc->SetUpperCase(true);
    uc->setMaximumWidth(120);
    // The same exact-length check with 4 runs both when the mask refuses input and when the value
    // is validated; Validate returns that check's result.
    uc->OnMaskRefused = [this, uc](const QString&) { m_Main.ValidateExactLength(uc, 4); };
    uc->Validate = [this, uc](const QString&) { return m_Main.ValidateExactLength(uc, 4); };
    rows->Add(QStringLiteral("CapContactIdUc"), uc, {TipButton(QStringLiteral("actIpcUC"), body)});
}

QWidget* TGeneralPage::StationEditors(int channel, const QString& protocol, TMemTable* table, QWidget* parent)
{
    auto* w = new QWidget(parent);
    // The prefix names the set's widgets; for example, "MSKR" on channel 2 gives "KR2", panel
    // "pnlKR2" and port editor "edtKR2PORT".
    const QString prefix = protocol.mid(2) + QString::number(channel);   // "QIV1", "KR2", "SIA1"
    w->setObjectName(QStringLiteral("pnl") + prefix);
    QGridLayout* grid = PairGrid(w);
    TFieldLineEdit* ip = Pattern(table, QStringLiteral("ADDR"), QLatin1String(PageRules::IpPattern), w);
    ip->setObjectName(QStringLiteral("edt") + prefix + QStringLiteral("ADDR"));
    // An empty address passes; any other text must be an IPv4 address, and a refusal blocks.
    Rule(ip, [](const QString& t) { return !t.isEmpty() && !PageRules::IsIPv4(t); }, QStringLiteral("InvalidIpAddress"), true);
    TFieldLineEdit* port = Number(table, QStringLiteral("PORT"), 0, 65535, 5, w);
    port->setObjectName(QStringLiteral("edt") + prefix + QStringLiteral("PORT"));
    // Life-signal limits depend on the protocol. QIV takes 60 to 600 with 3 digits. KR takes 30 to
    // 600 with 3 digits on channel 1 and 4 on channel 2. Any other protocol, here SIA, takes 30 to
    // 86400 with 5 digits. Out-of-range values go to the nearest limit, so 20 typed for QIV
    // becomes 60.
    int lfqMin = 30;
    int lfqMax = 600;
    int lfqDigits = 3;
    bool filterKeys = true;
    if (protocol == QLatin1String("MSQIV")) {
        lfqMin = 60;
        // The first channel's QIV life signal takes the number keys unfiltered, as it always did.
        filterKeys = channel != 1;
    } else if (protocol == QLatin1String("MSKR")) {
        lfqDigits = channel == 1 ? 3 : 4;
    } else {
        lfqMax = 86400;
        lfqDigits = 5;
    }
    TFieldLineEdit* lfq = Number(table, QStringLiteral("LFQ"), lfqMin, lfqMax, lfqDigits, w, filterKeys);
    lfq->setObjectName(QStringLiteral("edt") + prefix + QStringLiteral("LFQ"));
    TFieldComboBox* tz = List(table, QStringLiteral("TZ"), w);
    tz->setObjectName(QStringLiteral("cmb") + prefix + QStringLiteral("TZ"));
    tz->SetLookup(m_Main.Modules()->RemoteMonitoring->mdTimeTypes(), QStringLiteral("VALUE"), QStringLiteral("CAPTION"));
    tz->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The four pairs at columns 0, 2, 4 and 6 fill the eight columns of PairGrid, and the life
    // signal's unit shares its editor's cell.
    AddPair(grid, 0, 0, Caption(QStringLiteral("CapStationIp"), w), ip);
    AddPair(grid, 0, 2, Caption(QStringLiteral("CapStationPort"), w), port);
    AddPair(grid, 0, 4, Caption(QStringLiteral("CapLifeSignal"), w), lfq, Unit(QStringLiteral("UnitLifeSignal"), w));
    AddPair(grid, 0, 6, Caption(QStringLiteral("CapStationTimeZone"), w), tz);
    return w;
}

void TGeneralPage::BuildChannel(int channel)
{
    TdmRemoteMonitoring* rm = m_Main.Modules()->RemoteMonitoring.get();
    // Channel 1 uses entry 0 and channel 2 uses entry 1, the same mapping the accessors use.
    TChannel& c = m_Channel[channel - 1];
    c.Group = AddGroup(channel == 1 ? QStringLiteral("GroupPrimaryServer") : QStringLiteral("GroupSecondaryServer"), true);
    QWidget* body = GroupBody(c.Group);
    // The body stacks, from top to bottom: name and protocol, the three station sets, then the
    // second row of codes.
    auto* v = new QVBoxLayout(body);
    // The same left edge as the caption rows of the other groups.
    QStyle* st = body->style();
    v->setContentsMargins(st->pixelMetric(QStyle::PM_LayoutLeftMargin), st->pixelMetric(QStyle::PM_LayoutTopMargin),
                          st->pixelMetric(QStyle::PM_LayoutRightMargin), st->pixelMetric(QStyle::PM_LayoutBottomMargin));
    v->setSpacing(6);

    auto* first = new QWidget(body);
    QGridLayout* firstGrid = PairGrid(first);
    // Name and protocol are bound to the channel's client table, whose MS_TBL field ApplyProtocol
    // reads to choose the visible set.
    TFieldLineEdit* name = FreeText(rm->mdMsCl(channel), QStringLiteral("NAME"), first);
    name->setObjectName(QStringLiteral("edtMSCL%1NAME").arg(channel));
    TFieldComboBox* protocol = List(rm->mdMsCl(channel), QStringLiteral("MS_TBL"), first);
    protocol->setObjectName(QStringLiteral("cmbMSCL%1MSTBL").arg(channel));
    protocol->SetLookup(rm->mdProtocols(), QStringLiteral("ID"), QStringLiteral("CAPTION"));
    protocol->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    AddPair(firstGrid, 0, 0, Caption(QStringLiteral("CapStationName"), first), name);
    AddPair(firstGrid, 0, 2, Caption(QStringLiteral("CapProtocol"), first), protocol);
    v->addWidget(first);

    // All three station sets are built for every channel; ApplyProtocol shows at most one of them.
    c.Qiv = StationEditors(channel, QStringLiteral("MSQIV"), rm->mdMsQiv(channel), body);
    c.Kr = StationEditors(channel, QStringLiteral("MSKR"), rm->mdMsKr(channel), body);
    c.Sia = StationEditors(channel, QStringLiteral("MSSIA"), rm->mdMsSia(channel), body);
    for (QWidget* w : {c.Qiv, c.Kr, c.Sia})
        v->addWidget(w);

    // The second row puts the QIV codes and the SIA codes side by side. ApplyProtocol shows at
    // most one of them and hides the row itself for any other protocol.
    c.Second = new QWidget(body);
    c.Second->setObjectName(QStringLiteral("pnlSecondRow%1").arg(channel));
    auto* second = new QHBoxLayout(c.Second);
    second->setContentsMargins(0, 0, 0, 0);
    second->setSpacing(0);

    TMemTable* qiv = rm->mdMsQiv(channel);
    c.QivCodes = new QWidget(c.Second);
    c.QivCodes->setObjectName(QStringLiteral("pnlQIV%1Codes").arg(channel));
    QGridLayout* qivGrid = PairGrid(c.QivCodes);
    // Group code GID goes at column 0 and module code DID at column 2. Each takes three hex
    // digits, with the same exact-length check as the identification code.
    for (const auto& [field, caption, column] : {std::tuple{"GID", "CapGroupCode", 0}, std::tuple{"DID", "CapModuleCode", 2}}) {
        TFieldLineEdit* e = Pattern(qiv, QLatin1String(field), kHex3, c.QivCodes);
        e->setObjectName(QStringLiteral("edtQIV%1").arg(channel) + QLatin1String(field));
        e->setMaximumWidth(80);
        e->OnMaskRefused = [this, e](const QString&) { m_Main.ValidateExactLength(e, 3); };
        e->Validate = [this, e](const QString&) { return m_Main.ValidateExactLength(e, 3); };
        AddPair(qivGrid, 0, column, Caption(QLatin1String(caption), c.QivCodes), e);
    }
    second->addWidget(c.QivCodes);

    TMemTable* sia = rm->mdMsSia(channel);
    c.SiaCodes = new QWidget(c.Second);
    c.SiaCodes->setObjectName(QStringLiteral("pnlSIA%1Codes").arg(channel));
    QGridLayout* siaGrid = PairGrid(c.SiaCodes);
    // The pattern takes one to six hex digits. The rule refuses anything longer than six and
    // blocks.
    TFieldLineEdit* uc = Pattern(sia, QStringLiteral("SIAUC"), QStringLiteral("[0-9A-F]{1,6}"), c.SiaCodes);
    uc->setObjectName(QStringLiteral("edtSIA%1SIAUC").arg(channel));
    uc->setMaximumWidth(100);
    Rule(uc, [](const QString& t) { return t.size() > 6; }, QStringLiteral("InvalidIdentifier"), true);
    TFieldLineEdit* key = FreeText(sia, QStringLiteral("CRK"), c.SiaCodes);
    key->setObjectName(QStringLiteral("edtSIA%1CRK").arg(channel));
    Secret(key);
    // A wrong key is shown but does not hold the user: the previous key is written.
    Rule(key, [](const QString& t) { return !PageRules::AesKeyAcceptable(t); }, QStringLiteral("InvalidAesKey"), false);
    TFieldCheckBox* cs = Check(sia, QStringLiteral("CS"), QStringLiteral("CapNewTcpSession"), c.SiaCodes);
    cs->setObjectName(QStringLiteral("chkSIA%1CS").arg(channel));
    AddPair(siaGrid, 0, 0, Caption(QStringLiteral("CapSiaIdentifier"), c.SiaCodes), uc);
    AddPair(siaGrid, 0, 2, Caption(QStringLiteral("CapEncryptionKey"), c.SiaCodes), key);
    // The check box carries its own caption, so it spans columns 4 to 7 without a caption cell.
    siaGrid->addWidget(cs, 0, 4, 1, 4);
    second->addWidget(c.SiaCodes);
    v->addWidget(c.Second);
}

void TGeneralPage::BuildSerialAndTime()
{
    TdmCfg* dm = m_Main.Modules()->Cfg.get();
    TMemTable* cfg = dm->mdCfg();
    m_Serial = AddGroup(QStringLiteral("GroupSerialPort"), true);
    QWidget* body = GroupBody(m_Serial);
    auto* rows = new TEditorRows(body);
    TFieldComboBox* baud = List(cfg, QStringLiteral("ESER:CFG.BAUD"), body);
    QList<QPair<QString, QString>> rates;
    for (int r : {300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200})
        rates.append({QString::number(r), QString::number(r)});
    baud->SetItems(rates);
    // Twelve visible items equals the twelve rates, so the list opens without scrolling.
    baud->setMaxVisibleItems(12);
    baud->setFixedWidth(120);
    rows->Add(QStringLiteral("CapBaudRate"), baud);
    TFieldComboBox* parity = List(cfg, QStringLiteral("ESER:CFG.PAR"), body);
    parity->SetLookup(dm->mdParity(), QStringLiteral("ID"), QStringLiteral("CAPTION"));
    parity->setFixedWidth(120);
    rows->Add(QStringLiteral("CapParity"), parity);
    TFieldComboBox* stop = List(cfg, QStringLiteral("ESER:CFG.SB"), body);
    stop->SetItems({{QStringLiteral("1"), QStringLiteral("1")}, {QStringLiteral("2"), QStringLiteral("2")}});
    stop->setFixedWidth(120);
    rows->Add(QStringLiteral("CapStopBits"), stop);
    // The numbers of both lists stand right-aligned.
    for (TFieldComboBox* c : {baud, stop})
        for (int i = 0; i < c->count(); ++i)
            c->setItemData(i, int(Qt::AlignRight | Qt::AlignVCenter), Qt::TextAlignmentRole);

    m_Time = AddGroup(QStringLiteral("GroupTime"), true);
    // The serial group's `body` and `rows` variables are reused for the time group.
    body = GroupBody(m_Time);
    rows = new TEditorRows(body);
    TFieldComboBox* tz = List(cfg, QStringLiteral("SYS:DATE.TZI"), body);
    tz->SetLookup(dm->mdTimeZones(), QStringLiteral("ID"), QStringLiteral("NAME"), true);
    rows->Add(QStringLiteral("CapTimeZone"), tz);
}

QWidget* TGeneralPage::StationSet(int channel, const QString& protocol) const
{
    // Any channel other than 2 maps to the first channel, and a protocol other than the three
    // names returns null.
    const TChannel& c = m_Channel[channel == 2 ? 1 : 0];
    if (protocol == QLatin1String("MSQIV"))
        return c.Qiv;
    if (protocol == QLatin1String("MSKR"))
        return c.Kr;
    if (protocol == QLatin1String("MSSIA"))
        return c.Sia;
    return nullptr;
}

void TGeneralPage::ApplyProtocol(int channel)
{
    TMemTable* cl = m_Main.Modules()->RemoteMonitoring->mdMsCl(channel);
    // The protocol stays empty when the table is inactive, has no rows or lacks MS_TBL; every set
    // and the second row are then hidden.
    const QString protocol = cl->Active() && !cl->IsEmpty() && cl->FindField(QStringLiteral("MS_TBL"))
                                 ? cl->FieldByName(QStringLiteral("MS_TBL")).AsString()
                                 : QString();
    TChannel& c = m_Channel[channel - 1];
    // Updates are held off while the six visibilities change, so the group relayouts and repaints
    // once. For example, "MSSIA" shows the SIA set, the SIA codes and the second row, while "MSKR"
    // shows only the KR set and hides the second row.
    c.Group->setUpdatesEnabled(false);
    const bool qiv = protocol == QLatin1String("MSQIV");
    const bool sia = protocol == QLatin1String("MSSIA");
    c.Qiv->setVisible(qiv);
    c.Kr->setVisible(protocol == QLatin1String("MSKR"));
    c.Sia->setVisible(sia);
    c.QivCodes->setVisible(qiv);
    c.SiaCodes->setVisible(sia);
    c.Second->setVisible(qiv || sia);
    c.Group->setUpdatesEnabled(true);
}

void TGeneralPage::ApplyLayoutRules(const TRuleState& s)
{
    setUpdatesEnabled(false);
    // SuperAdmin overrides each flag. Flag 2 shows the SIM PIN row, flag 1 the five APN rows, flag
    // 3 identification, flag 4 both channels and the time group, and flag 8 the serial port. The
    // two row results are kept for SimPinShown and ApnShown.
    m_SimPinShown = s.SuperAdmin || s.Flag(2);
    m_ModemRows->SetRowVisible(m_PinRow, m_SimPinShown);
    m_ApnShown = s.SuperAdmin || s.Flag(1);
    for (int row : std::as_const(m_ApnRows))
        m_ModemRows->SetRowVisible(row, m_ApnShown);
    // The modem group hides on Wi-Fi, or when both its PIN and APN rows are hidden. Rows hidden
    // here stay hidden when the group unfolds, because folding hides the whole group body.
    m_Modem->setVisible(!s.Wifi && (m_SimPinShown || m_ApnShown));
    // The cloud group depends on PowerUser alone; SuperAdmin does not show it.
    m_Cloud->setVisible(s.PowerUser);
    m_Identification->setVisible(s.SuperAdmin || s.Flag(3));
    m_Channel[0].Group->setVisible(s.SuperAdmin || s.Flag(4));
    m_Channel[1].Group->setVisible(s.SuperAdmin || s.Flag(4));
    m_Serial->setVisible(s.SuperAdmin || s.Flag(8));
    m_Time->setVisible(s.SuperAdmin || s.Flag(4));
    setUpdatesEnabled(true);
}
