/*
 * Builds the frame every dialog shares and runs dialogs modally. The constructor stacks a data
 * group, a sunken separator and a button row; a stretch pushes the buttons right, and Close is
 * always last. ShowModal picks an owner and reparents the dialog under it. It then calls
 * DoBeforeShow, brackets exec() with the main host's modal calls and returns exec's result. On
 * showing, showEvent centres the dialog on its owner's window and then calls DoAfterShow. All
 * dialogs share one main host pointer, which SetMain sets.
 */
#include "BaseDlg.h"

#include "Common.Messages.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Null until SetMain is called; while it is null, ShowModal makes no host calls at all.
TModalHost* g_MainHost = nullptr;
}

TModalHost* TModalHost::Main() { return g_MainHost; }
void TModalHost::SetMain(TModalHost* host) { g_MainHost = host; }

TfrmBaseDlg::TfrmBaseDlg(const QString& name, QWidget* parent) : QDialog(parent), TfrmBase(this)
{
    setObjectName(name);
    FormCreate();
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);   // sized to the content, not resizable
    m_DataGroup = new QWidget(this);
    m_DataGroup->setObjectName(QStringLiteral("DataGroup"));
    layout->addWidget(m_DataGroup);
    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    layout->addWidget(separator);
    m_ButtonRow = new QHBoxLayout();
    // The stretch is the first item, so buttons added after it sit at the right; AddOkCommand
    // relies on Close being the last item.
    m_ButtonRow->addStretch(1);
    layout->addLayout(m_ButtonRow);
    m_actClose = new QAction(Msg(QStringLiteral("Close")), this);
    m_actClose->setObjectName(QStringLiteral("actClose"));
    // Close always counts as a cancel, even where a subclass cleared m_CancelOnClose earlier;
    // done(Rejected) makes exec return QDialog::Rejected.
    connect(m_actClose, &QAction::triggered, this, [this] {
        m_CancelOnClose = true;
        done(QDialog::Rejected);
    });
    m_CloseButton = new QPushButton(m_actClose->text(), this);
    m_CloseButton->setObjectName(QStringLiteral("btnClose"));
    // The button only triggers the action, so disabling the action disables what a click does; its
    // text is copied once, so a later rename must set both.
    connect(m_CloseButton, &QPushButton::clicked, m_actClose, &QAction::trigger);
    m_ButtonRow->addWidget(m_CloseButton);
}

TfrmBaseDlg::~TfrmBaseDlg() = default;

int TfrmBaseDlg::ShowModal(QWidget* popupParent)
{
    QWidget* owner = popupParent ? popupParent : QApplication::activeWindow();
    // A dialog shown again while it, or a message it owned, is still the active window must not
    // become its own owner: the parent chain would close into a loop.
    for (QWidget* w = owner; w; w = w->parentWidget())
        if (w == this) {
            // Example: the dialog itself is the active window and no parent is passed, so the walk
            // meets this; the current parent is kept, and no reparenting follows.
            owner = parentWidget();
            break;
        }
    if (owner && owner != parentWidget())
        setParent(owner, windowFlags() | Qt::Dialog);
    DoBeforeShow();
    TModalHost* host = TModalHost::Main();
    // Only a dialog owned directly by the host widget calls BeginModal/EndModal; a dialog over
    // another dialog only toggles the modal-window flag.
    const bool overMain = host && owner && owner == host->HostWidget();
    if (overMain)
        host->BeginModal();
    if (host)
        host->SetHasModalWindow(true);
    const int result = exec();
    if (host)
        host->SetHasModalWindow(false);
    if (overMain)
        host->EndModal();
    return result;
}

void TfrmBaseDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (parentWidget()) {
        QRect g(QPoint(0, 0), sizeHint());
        // Centres on the owner's top-level window even when the owner is a child widget inside it.
        g.moveCenter(parentWidget()->window()->geometry().center());
        move(g.topLeft());
    }
    raise();
    activateWindow();
    // Runs after raise and activation, so focus set by a subclass lands in the active window.
    DoAfterShow();
}

QAction* TfrmBaseDlg::AddOkCommand(const std::function<void()>& execute, bool closeIsCancel, QPushButton** button)
{
    auto* ok = new QAction(Msg(QStringLiteral("OK")), this);
    ok->setObjectName(QStringLiteral("actOK"));
    connect(ok, &QAction::triggered, this, [execute] { execute(); });
    auto* b = new QPushButton(ok->text(), this);
    b->setObjectName(QStringLiteral("btnOK"));
    // As the default button, OK is clicked by Enter anywhere in the dialog.
    b->setDefault(true);
    connect(b, &QPushButton::clicked, ok, &QAction::trigger);
    // Example: the row holds stretch and Close (count 2), so OK goes in at index 1, giving
    // stretch, OK, Close.
    m_ButtonRow->insertWidget(m_ButtonRow->count() - 1, b);
    if (closeIsCancel) {
        m_CloseButton->setText(Msg(QStringLiteral("Cancel")));
        m_actClose->setText(Msg(QStringLiteral("Cancel")));
    }
    if (button)
        *button = b;
    return ok;
}
