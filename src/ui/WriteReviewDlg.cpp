/*
 * Shows every change a pending write would make before it is sent, lets the user undo single
 * changes or all of them, and reports whether to go on. The source is the TWritePreview built from
 * the main data module. Refresh rebuilds that preview and refills a private table that the grid
 * shows, one row per change, and each row's LINE ties it back to its preview line for CanUndo and
 * Undo. Review is the entry point: it refuses, or only informs, without opening the dialog when
 * the preview has an error or is empty.
 */
#include "WriteReviewDlg.h"

#include "Common.Logger.h"
#include "Common.MemTable.h"
#include "Common.Messages.h"
#include "GridView.h"
#include "Main.Rules.h"
#include "MainDM.h"
#include "MessageDlg.h"
#include "Settings.h"

#include <QAction>
#include <QCheckBox>
#include <QFont>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {
// The setting is written each time the check box toggles.
const QString kReviewFlag = QStringLiteral("REVIEW_BEFORE_WRITE");

QString ChangeCaption(TWriteLine::TKind kind)
{
    switch (kind) {
    case TWriteLine::wkReset: return Msg(QStringLiteral("ReviewReset"));
    case TWriteLine::wkAdd: return Msg(QStringLiteral("ReviewAdded"));
    case TWriteLine::wkDelete: return Msg(QStringLiteral("ReviewDeleted"));
    default: return Msg(QStringLiteral("ReviewChanged"));
    }
}

QPushButton* ButtonFor(QAction* action, QWidget* parent)
{
    auto* b = new QPushButton(action->text(), parent);
    // The button is named after the action minus its three-letter prefix, so actUndo gives
    // btnUndo.
    b->setObjectName(QStringLiteral("btn") + action->objectName().mid(3));
    b->setAutoDefault(false);
    QObject::connect(b, &QPushButton::clicked, action, &QAction::trigger);
    // The button follows the action's enabled state, which UpdateActions sets.
    QObject::connect(action, &QAction::changed, b, [b, action] { b->setEnabled(action->isEnabled()); });
    return b;
}
} // namespace

TfrmWriteReviewDlg::TfrmWriteReviewDlg(TdmMain& main, QWidget* parent)
    : TfrmBaseDlg(QStringLiteral("frmWriteReviewDlg"), parent), m_Main(main), m_Preview(TWritePreview::Build(main)),
      m_Rows(std::make_unique<TMemTable>(QStringLiteral("mdReview")))
{
    setWindowTitle(Msg(QStringLiteral("WriteReviewCaption")));
    using enum TFieldType;
    m_Rows->AddField(QStringLiteral("LINE"), ftInteger);
    m_Rows->AddField(QStringLiteral("KIND"), ftInteger);
    m_Rows->AddField(QStringLiteral("TABLE"), ftString, 20);
    m_Rows->AddField(QStringLiteral("ROW"), ftString, 60);
    m_Rows->AddField(QStringLiteral("FIELD"), ftString, 60);
    m_Rows->AddField(QStringLiteral("OLD"), ftString);
    m_Rows->AddField(QStringLiteral("NEW"), ftString);
    m_Rows->AddField(QStringLiteral("CHANGE"), ftString, 40);
    m_Rows->AddField(QStringLiteral("FIELD.NAME"), ftString, 60);   // the field itself, for undo
    m_Rows->Open();

    auto* layout = new QVBoxLayout(DataGroup());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* intro = new QLabel(Msg(QStringLiteral("WriteReviewIntro")), DataGroup());
    intro->setWordWrap(true);
    layout->addWidget(intro);
    m_FullRewrite = new QLabel(Msg(QStringLiteral("WriteReviewFullRewrite")), DataGroup());
    m_FullRewrite->setObjectName(QStringLiteral("lblFullRewrite"));
    m_FullRewrite->setWordWrap(true);
    QFont bold = m_FullRewrite->font();
    bold.setBold(true);
    m_FullRewrite->setFont(bold);
    m_FullRewrite->setStyleSheet(QStringLiteral("color: #a00000;"));
    layout->addWidget(m_FullRewrite);

    m_Grid = new TGridView(QStringLiteral("grdWriteReview"), m_Rows.get(), DataGroup());
    m_Grid->SetColumns({{QStringLiteral("ROW"), QStringLiteral("ColReviewRow"), 180},
                        {QStringLiteral("FIELD"), QStringLiteral("ColReviewField"), 170},
                        {QStringLiteral("OLD"), QStringLiteral("ColReviewOld"), 170},
                        {QStringLiteral("NEW"), QStringLiteral("ColReviewNew"), 170},
                        {QStringLiteral("CHANGE"), QStringLiteral("ColReviewChange"), 110}});
    // Rows are grouped by table, and each group header is the localized caption followed by the
    // table name.
    m_Grid->SetGrouping(QStringLiteral("TABLE"), [](const QVariant& v) {
        return Msg(QStringLiteral("ColReviewTable")) + QStringLiteral(": ") + v.toString();
    });
    const int kindColumn = m_Grid->Column(QStringLiteral("KIND"));
    const int oldColumn = m_Grid->Column(QStringLiteral("OLD"));
    const int newColumn = m_Grid->Column(QStringLiteral("NEW"));
    // Additions, and deletions or resets, colour the whole row. A modification colours only its
    // NEW cell. The column indexes are looked up once, outside the callback.
    m_Grid->SetCellCallback([=](const TMemTable& t, int row, int column, int role) -> QVariant {
        const auto kind = TWriteLine::TKind(t.RowValue(row, kindColumn).toInt());
        if (role == Qt::BackgroundRole) {
            if (kind == TWriteLine::wkAdd)
                return StyleColor(csSuccessEvent);
            if (kind == TWriteLine::wkDelete || kind == TWriteLine::wkReset)
                return StyleColor(csFailedEvent);
            if (column == newColumn)
                return StyleColor(csDifferentValue);
        }
        // A deleted row's OLD cell is drawn struck out.
        if (role == Qt::FontRole && column == oldColumn && kind == TWriteLine::wkDelete) {
            QFont f;
            f.setStrikeOut(true);
            return f;
        }
        return {};
    });
    m_Grid->setMinimumSize(860, 340);
    m_Grid->Localize();
    layout->addWidget(m_Grid, 1);

    m_Count = new QLabel(DataGroup());
    m_Count->setObjectName(QStringLiteral("lblCount"));
    layout->addWidget(m_Count);
    auto* commandsLabel = new QLabel(Msg(QStringLiteral("WriteReviewLines")), DataGroup());
    layout->addWidget(commandsLabel);
    m_Commands = new QPlainTextEdit(DataGroup());
    m_Commands->setObjectName(QStringLiteral("memCommands"));
    m_Commands->setReadOnly(true);
    m_Commands->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_Commands->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_Commands->setFixedHeight(110);
    commandsLabel->setBuddy(m_Commands);
    layout->addWidget(m_Commands);

    m_Always = new QCheckBox(Msg(QStringLiteral("WriteReviewAlways")), DataGroup());
    m_Always->setObjectName(QStringLiteral("chkAlwaysReview"));
    if (TSettings* s = m_Main.Settings())
        m_Always->setChecked(s->AsBoolean(kReviewFlag));
    // The choice is stored as soon as the box toggles, so it holds even when the dialog is
    // cancelled.
    connect(m_Always, &QCheckBox::toggled, this, [this](bool on) {
        if (TSettings* s = m_Main.Settings())
            s->SetValue(kReviewFlag, on);
    });
    layout->addWidget(m_Always);

    m_actUndo = new QAction(Msg(QStringLiteral("WriteReviewUndo")), this);
    m_actUndo->setObjectName(QStringLiteral("actUndo"));
    m_actUndo->setShortcut(QKeySequence::Undo);
    connect(m_actUndo, &QAction::triggered, this, [this] { UndoExecute(); });
    m_actUndoAll = new QAction(Msg(QStringLiteral("WriteReviewUndoAll")), this);
    m_actUndoAll->setObjectName(QStringLiteral("actUndoAll"));
    m_actUndoAll->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    connect(m_actUndoAll, &QAction::triggered, this, [this] { UndoAllExecute(); });
    m_actWrite = new QAction(Msg(QStringLiteral("WriteReviewWrite")), this);
    m_actWrite->setObjectName(QStringLiteral("actWrite"));
    m_actWrite->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    connect(m_actWrite, &QAction::triggered, this, [this] {
        // Clearing the flag before done marks this close as a write rather than a cancel.
        m_CancelOnClose = false;
        done(QDialog::Accepted);
    });
    for (QAction* a : {m_actUndo, m_actUndoAll, m_actWrite})
        addAction(a);
    // Left of the Cancel button (the base's Close), in tab order after the grid.
    QPushButton* undo = ButtonFor(m_actUndo, this);
    QPushButton* undoAll = ButtonFor(m_actUndoAll, this);
    QPushButton* write = ButtonFor(m_actWrite, this);
    // Each insert goes at the Close button's index and pushes the earlier inserts right. Inserting
    // write, undo all and undo in that order leaves undo, undo all, write, Cancel.
    const int closeAt = ButtonRow()->indexOf(CloseButton());
    ButtonRow()->insertWidget(closeAt, write);
    ButtonRow()->insertWidget(closeAt, undoAll);
    ButtonRow()->insertWidget(closeAt, undo);
    actClose()->setText(Msg(QStringLiteral("Cancel")));
    CloseButton()->setText(actClose()->text());
    CloseButton()->setAutoDefault(false);
    setTabOrder(m_Grid->Tree(), undo);
    setTabOrder(undo, undoAll);
    setTabOrder(undoAll, write);
    setTabOrder(write, CloseButton());
    setTabOrder(CloseButton(), m_Always);

    connect(m_Grid, &TGridView::CurrentTableRowChanged, this, [this](int) { UpdateActions(); });
    Refresh();
}

TfrmWriteReviewDlg::~TfrmWriteReviewDlg() = default;

void TfrmWriteReviewDlg::Refresh()
{
    // The preview is rebuilt from the data each time, so the rows show what an undo actually
    // changed.
    m_Preview = TWritePreview::Build(m_Main);
    TMemTable& t = *m_Rows;
    {
        TDisableControlsGuard frozen(t);
        t.EmptyTable();
        for (const TWriteChange& c : m_Preview.Changes()) {
            t.Append();
            t.FieldByName(QStringLiteral("LINE")).SetAsInteger(c.Line);
            t.FieldByName(QStringLiteral("KIND")).SetAsInteger(int(c.Kind));
            t.FieldByName(QStringLiteral("TABLE")).SetAsString(c.Table);
            QString row = c.Row;
            // A row key with a name reads as key (name), such as 7 (Door).
            if (!c.RowName.isEmpty())
                row += QStringLiteral(" (") + c.RowName + QLatin1Char(')');
            t.FieldByName(QStringLiteral("ROW")).SetAsString(row);
            t.FieldByName(QStringLiteral("FIELD")).SetAsString(c.Field);
            t.FieldByName(QStringLiteral("FIELD.NAME")).SetAsString(c.Field);
            // Resets and deletions, and changes with no field, leave OLD empty. An old value the
            // preview never read shows the ReviewNotRead text rather than a blank.
            if (c.Kind != TWriteLine::wkReset && c.Kind != TWriteLine::wkDelete && !c.Field.isEmpty())
                t.FieldByName(QStringLiteral("OLD")).SetAsString(c.HasOld ? c.Old : Msg(QStringLiteral("ReviewNotRead")));
            t.FieldByName(QStringLiteral("NEW")).SetAsString(c.New);
            t.FieldByName(QStringLiteral("CHANGE")).SetAsString(ChangeCaption(c.Kind));
            t.Post();
        }
        t.First();
    }
    m_Grid->ExpandAll();
    m_FullRewrite->setVisible(m_Preview.FullRewrite());
    // The count is of preview lines, which LINE indexes, not of the grid's change rows.
    m_Count->setText(FormatMsg(QStringLiteral("WriteReviewCount"), {QString::number(m_Preview.Lines().size())}));
    m_Commands->setPlainText(m_Preview.Commands().join(QLatin1Char('\n')));
    UpdateActions();
}

int TfrmWriteReviewDlg::CurrentChange() const
{
    const TMemTable& t = *m_Rows;
    // RecNo counts from 1, so the result is a zero-based row, or -1 for an empty or closed table.
    return t.Active() && !t.IsEmpty() ? t.RecNo() - 1 : -1;
}

void TfrmWriteReviewDlg::UpdateActions()
{
    const TMemTable& t = *m_Rows;
    const int line = CurrentChange() >= 0 ? t.FieldByName(QStringLiteral("LINE")).AsInteger() : -1;
    m_actUndo->setEnabled(line >= 0 && m_Preview.CanUndo(line));
    bool any = false;
    // The loop stops at the first line that can be undone.
    for (int i = 0; i < m_Preview.Lines().size() && !any; ++i)
        any = m_Preview.CanUndo(i);
    m_actUndoAll->setEnabled(any);
    m_actWrite->setEnabled(!m_Preview.IsEmpty());
}

void TfrmWriteReviewDlg::UndoExecute()
{
    if (CurrentChange() < 0)
        return;
    const TMemTable& t = *m_Rows;
    const int line = t.FieldByName(QStringLiteral("LINE")).AsInteger();
    const auto kind = TWriteLine::TKind(t.FieldByName(QStringLiteral("KIND")).AsInteger());
    // A field of a changed row goes back alone; additions and deletions go as a whole.
    const QString field = kind == TWriteLine::wkModify ? t.FieldByName(QStringLiteral("FIELD.NAME")).AsString() : QString();
    // The position is kept here because Refresh refills the table and moves to its first row.
    const int at = CurrentChange();
    try {
        m_Preview.Undo(line, field);
    } catch (const std::exception& e) {
        // A failed undo is logged and shown, and the grid is still refreshed from whatever the
        // preview now holds.
        LogError(QStringLiteral("UndoExecute (frmWriteReviewDlg)"), e);
        TfrmMessageDlg::ShowError(this, QString::fromLocal8Bit(e.what()));
    }
    Refresh();
    if (!m_Rows->IsEmpty())
        m_Rows->SetRecNo(std::min(at + 1, m_Rows->RecordCount()));
    // This runs again so the actions match the row just reselected.
    UpdateActions();
}

void TfrmWriteReviewDlg::UndoAllExecute()
{
    try {
        m_Preview.UndoAll();
    } catch (const std::exception& e) {
        // As with a single undo, a failure is logged and shown before the refresh.
        LogError(QStringLiteral("UndoAllExecute (frmWriteReviewDlg)"), e);
        TfrmMessageDlg::ShowError(this, QString::fromLocal8Bit(e.what()));
    }
    Refresh();
}

bool TfrmWriteReviewDlg::Review(QWidget* parent, TdmMain& main)
{
    // A separate preview decides first, so an error or an empty write never opens the dialog. The
    // dialog then builds its own preview.
    const TWritePreview preview = TWritePreview::Build(main);
    if (!preview.Error().isEmpty()) {
        TfrmMessageDlg::ShowError(parent, Msg(QStringLiteral("WriteReviewRefused")) + QStringLiteral("\n") + preview.Error());
        return false;
    }
    if (preview.IsEmpty()) {
        TfrmMessageDlg::ShowInformation(parent, Msg(QStringLiteral("WriteReviewNothing")));
        return false;
    }
    TfrmWriteReviewDlg dialog(main, parent);
    const bool write = dialog.ShowModal(parent) == QDialog::Accepted;
    // Everything may have been undone meanwhile: then there is nothing left to send.
    return write && !dialog.Preview().IsEmpty();
}
