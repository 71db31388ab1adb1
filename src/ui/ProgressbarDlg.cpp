/*
 * Shows transfer progress in a non-modal dialog. Init sets the mode, icon, title, bar, message and
 * Cancel availability, disables the main host, and shows the dialog if it is hidden. When a new
 * mode replaces a display that is not a connection mode, that display is saved. HideAndRestoreOld
 * can then bring it back instead of hiding. Cancel can come from the button, the window's close
 * button or Escape; it hides the dialog, logs and emits Canceled with the mode that was shown.
 * Every hide resets the mode to tmNone and emits Hidden.
 */
#include "ProgressbarDlg.h"

#include "Common.Logger.h"
#include "Common.Messages.h"
#include "Ui.Icons.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QThread>
#include <QVBoxLayout>

TfrmProgressbarDlg::TfrmProgressbarDlg(QWidget* parent) : TfrmBaseDlg(QStringLiteral("frmProgressbarDlg"), parent)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(false);
    auto* row = new QHBoxLayout(DataGroup());
    m_Icon = new QLabel(DataGroup());
    m_Icon->setFixedSize(48, 48);
    auto* column = new QVBoxLayout();
    m_Message = new QLabel(DataGroup());
    m_Message->setObjectName(QStringLiteral("lblMessage"));
    m_Message->setMinimumWidth(380);
    m_Message->setWordWrap(true);
    m_Bar = new QProgressBar(DataGroup());
    m_Bar->setObjectName(QStringLiteral("pbProgress"));
    column->addWidget(m_Message);
    column->addWidget(m_Bar);
    row->addWidget(m_Icon, 0, Qt::AlignTop);
    row->addLayout(column, 1);
    CloseButton()->setText(Msg(QStringLiteral("Cancel")));
    // The base dialog's handler is disconnected first so that only Cancel runs when the close
    // action fires.
    disconnect(actClose(), nullptr, this, nullptr);
    connect(actClose(), &QAction::triggered, this, &TfrmProgressbarDlg::Cancel);
}

QString TfrmProgressbarDlg::Message() const { return m_Message->text(); }
bool TfrmProgressbarDlg::CancelEnabled() const { return CloseButton()->isEnabled(); }

// Maps a mode to the message key used for the window title. tmNone, and any mode not listed, gives
// an empty key.
QString TfrmProgressbarDlg::CaptionConstant(TTransferMode mode)
{
    switch (mode) {
    case tmRead: return QStringLiteral("CaptionOfRead");
    case tmWrite: return QStringLiteral("CaptionOfWrite");
    case tmExport: return QStringLiteral("CaptionOfExport");
    case tmImport: return QStringLiteral("CaptionOfImport");
    case tmConnecting: return QStringLiteral("CaptionOfConnecting");
    case tmDisconnecting: return QStringLiteral("CaptionOfDisconnecting");
    case tmReset: return QStringLiteral("CaptionOfReset");
    case tmDelete: return QStringLiteral("CaptionOfDelete");
    case tmInitialize1:
    case tmInitialize2: return QStringLiteral("CaptionOfInitialize");
    default: return QString();
    }
}

// Gives an icon theme name for a mode. An empty name leaves the icon label without a pixmap.
QString TfrmProgressbarDlg::IconNameOf(TTransferMode mode)
{
    switch (mode) {
    case tmRead:
    case tmExport: return QStringLiteral("network-receive");
    case tmWrite:
    case tmImport:
    case tmInitialize2: return QStringLiteral("network-transmit");
    case tmConnecting: return QStringLiteral("network-transmit-receive");
    case tmReset:
    case tmInitialize1: return QStringLiteral("document-revert");
    case tmDisconnecting: return QStringLiteral("network-offline");
    default: return QString();
    }
}

void TfrmProgressbarDlg::Init(TTransferMode mode, const QString& message, bool cancelButtonIsEnabled, int maxOfProgressbar,
                              int startPosition)
{
    // A lock token of 0 means no painting lock is held. A nonzero token from 1 to 254 is drawn
    // only when a visible dialog changes mode, and it is reset to 0 if LockPainting refuses it.
    // Only a granted token is passed to UnlockPainting.
    quint8 lock = 0;
    if (mode != m_TransferMode && isVisible()) {
        lock = quint8(QRandomGenerator::global()->bounded(1, 255));
        if (!LockPainting(lock))
            lock = 0;
    }
    // Example: a Read display at 40/100 replaced by Connecting saves Read, 40 and 100. A following
    // Connecting-to-Reset change does not overwrite that saved state, because the current mode is
    // a connection mode. m_HasOld is set only when the covered display was visible and had a mode.
    if (m_TransferMode != tmConnecting && m_TransferMode != tmDisconnecting && mode != m_TransferMode) {
        m_OldTransferMode = m_TransferMode;
        m_OldMessage = m_Message->text();
        m_OldPosition = m_Bar->value();
        m_OldMaxPosition = m_Bar->maximum();
        m_OldVisible = isVisible();
        m_CanClose = CloseButton()->isEnabled();
        m_HasOld = m_OldVisible && m_OldTransferMode != tmNone;
    }
    m_TransferMode = mode;
    m_IconName = IconNameOf(mode);
    m_Icon->setPixmap(m_IconName.isEmpty() ? QPixmap() : UiIcon(m_IconName).pixmap(48, 48));
    setWindowTitle(Msg(CaptionConstant(mode)));
    // Modes whose enum values lie from tmRead to tmImport get a determinate bar. Its maximum is at
    // least 1 and its position is clamped: a maximum of 0 with a start of 5 gives a range of 0..1
    // and a value of 1.
    if (mode >= tmRead && mode <= tmImport) {
        m_Bar->setRange(0, std::max(maxOfProgressbar, 1));
        m_Bar->setValue(std::clamp(startPosition, 0, std::max(maxOfProgressbar, 1)));
        m_Bar->setTextVisible(true);
    } else {
        m_Bar->setRange(0, 0);   // marquee
        m_Bar->setTextVisible(false);
    }
    m_Message->setText(message);
    CloseButton()->setText(Msg(QStringLiteral("Cancel")));
    // Disconnecting never offers Cancel, whatever the argument says.
    CloseButton()->setEnabled(cancelButtonIsEnabled && mode != tmDisconnecting);
    // The host is disabled only when it is not already disabled, so repeated Init calls do not run
    // DisableActions again.
    if (TModalHost* host = TModalHost::Main(); host && !host->Disabled()) {
        host->SetDisabled(true);
        host->DisableActions();
    }
    // A held lock means the dialog was already visible, so unlocking is enough. Otherwise a hidden
    // dialog is shown; if it has no parent, it is first parented to the host widget, keeping its
    // window flags.
    if (lock) {
        UnlockPainting(lock);
    } else if (!isVisible()) {
        if (TModalHost* host = TModalHost::Main(); host && parentWidget() == nullptr)
            setParent(host->HostWidget(), windowFlags());
        show();
    }
}

// Restoration happens only when a saved display exists and it is neither a connection mode nor the
// mode now shown. Otherwise the bar is filled, repainted and held for 100 ms so the full bar can
// be seen, and then the dialog hides.
void TfrmProgressbarDlg::HideAndRestoreOld()
{
    if (!m_HasOld || m_OldTransferMode == tmConnecting || m_OldTransferMode == tmDisconnecting
        || m_OldTransferMode == m_TransferMode) {
        if (m_Bar->maximum() > 0)
            m_Bar->setValue(m_Bar->maximum());
        m_Bar->repaint();
        QThread::msleep(100);
        m_HasOld = false;
        m_TransferMode = tmNone;
        hide();
        return;
    }
    LockPainting(1);
    // The saved values are copied to locals first, because the Init call below sees a mode change
    // from tmNone and overwrites the m_Old fields with the display now shown.
    const TTransferMode mode = m_OldTransferMode;
    const QString message = m_OldMessage;
    const bool canClose = m_CanClose;
    const int maximum = m_OldMaxPosition;
    const int position = m_OldPosition;
    m_HasOld = false;
    m_TransferMode = tmNone;   // the covered display is not remembered again
    Init(mode, message, canClose, maximum, position);
    // Init recomputes m_HasOld, so it is cleared again. A later HideAndRestoreOld call then hides
    // the dialog instead of restoring.
    m_HasOld = false;
    UnlockPainting(1);
}

void TfrmProgressbarDlg::Cancel()
{
    // The mode is read before hide() because hideEvent resets it to tmNone.
    const TTransferMode mode = m_TransferMode;
    hide();
    LogMessage(ltDebug, QStringLiteral("actCloseExecute (frmProgressbarDlg)"), QStringLiteral("Cancel"));
    emit Canceled(mode);
}

void TfrmProgressbarDlg::hideEvent(QHideEvent* event)
{
    TfrmBaseDlg::hideEvent(event);
    // Every hide resets the mode, including those from Cancel and HideAndRestoreOld, so the next
    // Init always counts as a mode change.
    m_TransferMode = tmNone;
    emit Hidden();
}

void TfrmProgressbarDlg::closeEvent(QCloseEvent* event)
{
    // The window's close button is the Cancel button when it is enabled.
    event->ignore();
    // The close event is always ignored; the dialog hides only through Cancel, and only while
    // Cancel is enabled.
    if (CloseButton()->isEnabled())
        Cancel();
}

void TfrmProgressbarDlg::keyPressEvent(QKeyEvent* event)
{
    // Escape is consumed even while Cancel is disabled, so the base dialog never handles it.
    if (event->key() == Qt::Key_Escape) {
        if (CloseButton()->isEnabled())
            Cancel();
        return;
    }
    TfrmBaseDlg::keyPressEvent(event);
}
