/*
 * Dialog that lists the account's devices and lets the user pick one to connect to. The client
 * works in two asynchronous steps. LoadDevices asks for the device list, and DeviceListArrived
 * fills the in-memory table. UseCurrentDevice asks for the chosen device's connection parameters,
 * and ConnectionParametersArrived fills the connection settings through FillConnection, may add
 * the device to the registry, and accepts. While a job runs, m_Waiting blocks new requests and
 * disables the controls. Job callbacks go through m_Alive so they never touch a destroyed dialog.
 * Execute returns m_ChosenMode, which is set only on a successful pick.
 */
#include "WuxNextDevicesDlg.h"

#include "Common.Logger.h"
#include "Common.MemTable.h"
#include "Common.Messages.h"
#include "GridView.h"
#include "MessageDlg.h"
#include "ModuleManagerDM.h"
#include "Settings.h"
#include "WuxNextConnection.h"

#include <QBrush>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {
// Sender name used for every log entry of this dialog.
const QString kSender = QStringLiteral("WuxNextDevicesDlg");
} // namespace

TfrmWuxNextDevicesDlg::TfrmWuxNextDevicesDlg(TWuxNextClient& client, const TWuxNextAccount& account, TSettings& settings,
                                             TdmModuleManager& registry, QWidget* parent)
    : TfrmBaseDlg(QStringLiteral("frmWuxNextDevicesDlg"), parent), m_Client(client), m_Account(account),
      m_Settings(settings), m_Registry(registry)
{
    // ID is never shown in the grid; it is read back when a device is chosen. BLOCKED and
    // SUSPENDED drive the greying and the refusal in UseCurrentDevice.
    m_Devices = std::make_unique<TMemTable>(QStringLiteral("mdWuxNextDevices"));
    m_Devices->AddField(QStringLiteral("ID"), TFieldType::ftString, 100);
    m_Devices->AddField(QStringLiteral("SERIAL_NUMBER"), TFieldType::ftString, 50);
    m_Devices->AddField(QStringLiteral("DEVICE_TYPE"), TFieldType::ftString, 50);
    m_Devices->AddField(QStringLiteral("FIRMWARE_VERSION"), TFieldType::ftString, 30);
    m_Devices->AddField(QStringLiteral("ACCOUNT_NUMBERS"), TFieldType::ftString, 255);
    m_Devices->AddField(QStringLiteral("ICCS"), TFieldType::ftString, 255);
    m_Devices->AddField(QStringLiteral("STATE"), TFieldType::ftString, 50);
    m_Devices->AddField(QStringLiteral("BLOCKED"), TFieldType::ftBoolean);
    m_Devices->AddField(QStringLiteral("SUSPENDED"), TFieldType::ftBoolean);
    m_Devices->Open();

    auto* layout = new QVBoxLayout(DataGroup());
    layout->setContentsMargins(0, 0, 0, 0);
    m_Grid = new TGridView(QStringLiteral("tvWuxNextDevices"), m_Devices.get(), DataGroup());
    m_Grid->SetColumns({{QStringLiteral("SERIAL_NUMBER"), QStringLiteral("ColSerialNumber"), 130},
                        {QStringLiteral("DEVICE_TYPE"), QStringLiteral("ColDeviceType"), 120},
                        {QStringLiteral("FIRMWARE_VERSION"), QStringLiteral("ColFirmwareVersion"), 90},
                        {QStringLiteral("ACCOUNT_NUMBERS"), QStringLiteral("ColAccountNumbers"), 130},
                        {QStringLiteral("ICCS"), QStringLiteral("ColIccs"), 190},
                        {QStringLiteral("STATE"), QStringLiteral("ColDeviceState"), 90}});
    m_Grid->SetSorting(QStringLiteral("SERIAL_NUMBER"), Qt::AscendingOrder);
    m_Grid->SetFilterRow(true);
    m_Grid->SetFooter(true);
    // The column indices are looked up once and captured, so the per-cell callback does no name
    // lookups.
    const int blocked = m_Devices->FieldByName(QStringLiteral("BLOCKED")).Index();
    const int suspended = m_Devices->FieldByName(QStringLiteral("SUSPENDED")).Index();
    // Devices that cannot be worked on are drawn greyed.
    m_Grid->SetCellCallback([this, blocked, suspended](const TMemTable& table, int row, int, int role) -> QVariant {
        if (role == Qt::ForegroundRole && (table.RowValue(row, blocked).toBool() || table.RowValue(row, suspended).toBool()))
            return QBrush(palette().color(QPalette::Disabled, QPalette::Text));
        return QVariant();
    });
    m_Grid->setMinimumSize(820, 360);
    layout->addWidget(m_Grid);
    m_Status = new QLabel(DataGroup());
    m_Status->setObjectName(QStringLiteral("lblStatus"));
    layout->addWidget(m_Status);
    // Double-clicking a row does the same as the Use button.
    connect(m_Grid, &TGridView::RowDoubleClicked, this, [this](int) { UseCurrentDevice(); });

    m_RefreshButton = new QPushButton(this);
    m_RefreshButton->setObjectName(QStringLiteral("btnRefresh"));
    connect(m_RefreshButton, &QPushButton::clicked, this, &TfrmWuxNextDevicesDlg::LoadDevices);
    m_UseButton = new QPushButton(this);
    m_UseButton->setObjectName(QStringLiteral("btnUse"));
    m_UseButton->setDefault(true);
    connect(m_UseButton, &QPushButton::clicked, this, &TfrmWuxNextDevicesDlg::UseCurrentDevice);
    // Refresh and Use go in at positions 1 and 2 of the base dialog's button row.
    ButtonRow()->insertWidget(1, m_RefreshButton);
    ButtonRow()->insertWidget(2, m_UseButton);
    Localize();
    // Sets the starting state: Use is disabled because the table is still empty, and the status
    // text is blank.
    SetWaiting(false);
}

TfrmWuxNextDevicesDlg::~TfrmWuxNextDevicesDlg()
{
    *m_Alive = false;
}

TConnectionMode TfrmWuxNextDevicesDlg::Execute(QWidget* parent, TWuxNextClient& client, const TWuxNextAccount& account,
                                               TSettings& settings, TdmModuleManager& registry)
{
    // ChosenMode stays cmNone unless ConnectionParametersArrived got through to accept().
    TfrmWuxNextDevicesDlg dlg(client, account, settings, registry, parent);
    dlg.ShowModal(parent);
    return dlg.ChosenMode();
}

void TfrmWuxNextDevicesDlg::Localize()
{
    setWindowTitle(Msg(QStringLiteral("WuxNextDevices")));
    m_RefreshButton->setText(Msg(QStringLiteral("WuxNextRefresh")));
    m_UseButton->setText(Msg(QStringLiteral("WuxNextUseDevice")));
    m_Grid->Localize();
}

void TfrmWuxNextDevicesDlg::DoAfterShow()
{
    TfrmBaseDlg::DoAfterShow();
    // The list loads automatically only on the first showing. LoadDevices sets m_Loaded, so later
    // showings keep the current rows until Refresh is pressed.
    if (!m_Loaded)
        LoadDevices();
}

void TfrmWuxNextDevicesDlg::reject()
{
    // A job still running ends without touching this dialog; the client logs out.
    if (m_Waiting)
        m_Client.Close();
    TfrmBaseDlg::reject();
}

void TfrmWuxNextDevicesDlg::SetWaiting(bool waiting, const QString& text)
{
    m_Waiting = waiting;
    // Use needs both an idle dialog and at least one record.
    m_UseButton->setEnabled(!waiting && m_Devices->RecordCount() > 0);
    m_RefreshButton->setEnabled(!waiting);
    m_Grid->setEnabled(!waiting);
    m_Status->setText(text);
}

QString TfrmWuxNextDevicesDlg::FailureText(const QString& constant) const
{
    // The directory's own refusal ("User blocked") as it came; a transport failure by its
    // message constant with what lay below it (certificate, timeout, refused connection).
    const QString error = m_Client.GetErrorMessage();
    // Builds the message constant's text, then the client's error on a new line (translated when
    // it is a message key, otherwise shown as is). For "ConnectionError" the client's detail is
    // added as a third line.
    QString text = Msg(constant);
    if (!error.isEmpty())
        text += QStringLiteral("\n") + (TMessages::Instance().Contains(error) ? Msg(error) : error);
    if (error == QLatin1String("ConnectionError") && !m_Client.ErrorDetail().isEmpty())
        text += QStringLiteral("\n") + m_Client.ErrorDetail();
    return text;
}

void TfrmWuxNextDevicesDlg::LoadDevices()
{
    // A Refresh pressed while a job runs is ignored.
    if (m_Waiting)
        return;
    m_Loaded = true;
    SetWaiting(true, Msg(QStringLiteral("ConnectingToWuxNext")));
    LogMessage(ltDebug, kSender, QStringLiteral("Device list requested"));
    // The callback holds only a weak_ptr. It returns when the dialog's shared flag is gone or has
    // been set false by the destructor.
    std::weak_ptr<bool> alive = m_Alive;
    m_Client.Open(TWuxNextClientJob::FromAccount(m_Account, tdGetDeviceList, QString(), [this, alive] {
        if (alive.expired() || !*alive.lock())
            return;
        DeviceListArrived();
    }));
}

void TfrmWuxNextDevicesDlg::DeviceListArrived()
{
    // The list is taken before the error check; on failure it is discarded.
    const TDeviceList devices = m_Client.GetDeviceList();
    if (!m_Client.ErrorMessage().isEmpty()) {
        const QString text = FailureText(QStringLiteral("WuxNextGetDeviceListFailed"));
        SetWaiting(false, text);
        TfrmMessageDlg::ShowError(this, text);
        return;
    }
    {
        // EmptyTable drops the previous rows, so a refresh replaces the list rather than adding to
        // it.
        TDisableControlsGuard guard(*m_Devices);
        m_Devices->EmptyTable();
        for (const auto& d : devices) {
            m_Devices->Append();
            m_Devices->FieldByName(QStringLiteral("ID")).SetAsString(d->m_Id);
            m_Devices->FieldByName(QStringLiteral("SERIAL_NUMBER")).SetAsString(d->m_SerialNumber);
            m_Devices->FieldByName(QStringLiteral("DEVICE_TYPE")).SetAsString(d->m_DeviceType);
            m_Devices->FieldByName(QStringLiteral("FIRMWARE_VERSION")).SetAsString(d->m_FirmwareVersion);
            m_Devices->FieldByName(QStringLiteral("ACCOUNT_NUMBERS")).SetAsString(d->AccountNumbers());
            m_Devices->FieldByName(QStringLiteral("ICCS")).SetAsString(d->Iccs());
            m_Devices->FieldByName(QStringLiteral("BLOCKED")).SetAsBoolean(d->m_IsBlocked);
            m_Devices->FieldByName(QStringLiteral("SUSPENDED")).SetAsBoolean(d->m_IsSuspended);
            // A blocked and suspended device shows both translated words joined by ", "; a device
            // that is neither gets an empty STATE.
            QStringList state;
            if (d->m_IsBlocked)
                state << Msg(QStringLiteral("WuxNextDeviceBlocked"));
            if (d->m_IsSuspended)
                state << Msg(QStringLiteral("WuxNextDeviceSuspended"));
            m_Devices->FieldByName(QStringLiteral("STATE")).SetAsString(state.join(QStringLiteral(", ")));
            m_Devices->Post();
        }
        // Puts the table cursor on the first record after the bulk fill.
        m_Devices->First();
    }
    // The status line reports how many devices the directory returned.
    SetWaiting(false, FormatMsg(QStringLiteral("WuxNextDeviceCount"), {QString::number(devices.size())}));
    m_Grid->Tree()->setFocus();
}

void TfrmWuxNextDevicesDlg::UseCurrentDevice()
{
    if (m_Waiting)
        return;
    // Maps the tree's current index to a table row, which allows for sorting and filtering. A
    // negative row means there is no current row, and then nothing happens.
    const int row = m_Grid->Model()->TableRow(m_Grid->Tree()->currentIndex());
    if (row < 0)
        return;
    const auto value = [&](const char* field) { return m_Devices->RowValue(row, m_Devices->FieldByName(QLatin1String(field)).Index()); };
    // Blocked or suspended devices are refused before any request is sent.
    if (value("BLOCKED").toBool() || value("SUSPENDED").toBool()) {
        TfrmMessageDlg::ShowWarning(this, Msg(QStringLiteral("WuxNextModuleCannotBeModified")));
        return;
    }
    // The ID is captured by value, because the grid's current row can change before the answer
    // arrives.
    const QString deviceId = value("ID").toString();
    SetWaiting(true, Msg(QStringLiteral("ConnectingToWuxNext")));
    LogMessage(ltDebug, kSender, QStringLiteral("Connection parameters requested for ") + deviceId);
    std::weak_ptr<bool> alive = m_Alive;
    m_Client.Open(TWuxNextClientJob::FromAccount(m_Account, tdGetRemoterIdentifier, deviceId, [this, alive, deviceId] {
        if (alive.expired() || !*alive.lock())
            return;
        ConnectionParametersArrived(deviceId);
    }));
}

void TfrmWuxNextDevicesDlg::ConnectionParametersArrived(const QString& deviceId)
{
    // A timeout picks its own message constant; every other failure uses the general one.
    if (!m_Client.ErrorMessage().isEmpty()) {
        const QString text = FailureText(m_Client.TimedOut() ? QStringLiteral("WuxNextGetConnectionParametersTimeOut")
                                                             : QStringLiteral("WuxNextGetConnectionParametersFailed"));
        SetWaiting(false, text);
        TfrmMessageDlg::ShowError(this, text);
        return;
    }
    // Waiting ends before FillConnection and the dialogs that follow, so the list stays usable if
    // the dialog stays open.
    SetWaiting(false);
    QString problem;
    const TConnectionMode mode = FillConnection(m_Client.GetConnectionParameters(), deviceId, m_Settings, m_Registry, &problem);
    // On cmNone the dialog stays open and m_ChosenMode keeps its earlier value.
    if (mode == cmNone) {
        TfrmMessageDlg::ShowWarning(this, Msg(QStringLiteral("WuxNextCompatibilityProblem")) + QStringLiteral("\n") + problem);
        return;
    }
    // The mode is recorded before the question, so the dialog accepts whether or not the device is
    // added to the registry.
    m_ChosenMode = mode;
    if (TfrmMessageDlg::ShowQuestion(this, Msg(QStringLiteral("WuxNextAddToRegistryQuestion"))) == TfrmMessageDlg::mrYes) {
        try {
            // The connection page's password is the last connected module's, not this device's.
            const QString uid = m_Registry.AddModuleToManager(mode, TdmModuleManager::npNone);
            if (!uid.isEmpty())
                m_Settings.SetValue(mode == cmQIV ? QStringLiteral("QIV_MODULE") : QStringLiteral("KESTREL_MODULE"), uid);
        } catch (const std::exception& e) {
            LogError(kSender, e);
            TfrmMessageDlg::ShowError(this, QString::fromLocal8Bit(e.what()));
        }
    }
    // The missing-group notice is only informational; the dialog still accepts.
    if (mode == cmQIV && m_Settings.AsString(QStringLiteral("QIV_GROUP")).isEmpty())
        TfrmMessageDlg::ShowInformation(this, Msg(QStringLiteral("WuxNextQivGroupMissing")));
    m_CancelOnClose = false;
    accept();
}

TConnectionMode TfrmWuxNextDevicesDlg::FillConnection(const TWuxNextConnectionParameters& p, const QString& deviceId,
                                                      TSettings& settings, TdmModuleManager& registry, QString* problem)
{
    // Static forwarder to the free function, so tests can call it without a dialog.
    return WuxNextFillConnection(p, deviceId, settings, registry, problem);
}
