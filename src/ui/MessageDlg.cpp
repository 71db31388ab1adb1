/*
 * Keeps one dialog instance, created on first use, and sends every ShowQuestion, ShowError,
 * ShowWarning and ShowInformation call through ShowMessage to Show on that instance. Show turns
 * away a request while the dialog is visible or its modal loop is still running. Otherwise it
 * wraps the text, picks the icon, caption and buttons by message type, and runs the modal loop.
 * DoAfterShow then makes Yes or OK the default button.
 */
#include "MessageDlg.h"

#include "Common.Messages.h"
#include "Ui.Icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace {
TfrmMessageDlg* g_Instance = nullptr;
}

TfrmMessageDlg* TfrmMessageDlg::Instance()
{
    if (!g_Instance) {
        g_Instance = new TfrmMessageDlg();
        // A parent that goes away takes the dialog with it.
        QObject::connect(g_Instance, &QObject::destroyed, [] { g_Instance = nullptr; });
    }
    return g_Instance;
}

void TfrmMessageDlg::DestroyInstance()
{
    delete g_Instance;
    g_Instance = nullptr;
}

TfrmMessageDlg::TfrmMessageDlg(QWidget* parent) : TfrmBaseDlg(QStringLiteral("frmMessageDlg"), parent)
{
    auto* row = new QHBoxLayout(DataGroup());
    m_Icon = new QLabel(DataGroup());
    m_Icon->setAlignment(Qt::AlignTop);
    m_Label = new QLabel(DataGroup());
    m_Label->setObjectName(QStringLiteral("lblMessage"));
    m_Label->setTextFormat(Qt::PlainText);
    m_Label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(m_Icon);
    row->addWidget(m_Label, 1);
    m_Yes = new QPushButton(this);
    m_Yes->setObjectName(QStringLiteral("btnYes"));
    m_No = new QPushButton(this);
    m_No->setObjectName(QStringLiteral("btnNo"));
    m_Ok = CloseButton();
    // Yes and No are inserted after the first item of the inherited button row. Show makes either
    // that pair or OK visible for each message.
    ButtonRow()->insertWidget(1, m_Yes);
    ButtonRow()->insertWidget(2, m_No);
    connect(m_Yes, &QPushButton::clicked, this, [this] { done(mrYes); });
    connect(m_No, &QPushButton::clicked, this, [this] { done(mrNo); });
    // OK closes with Cancel.
    disconnect(actClose(), nullptr, this, nullptr);
    connect(actClose(), &QAction::triggered, this, [this] { done(mrCancel); });
}

QString TfrmMessageDlg::Text() const { return m_Text; }

bool TfrmMessageDlg::IsShowing() { return g_Instance && g_Instance->isVisible(); }

void TfrmMessageDlg::CloseShowing()
{
    if (IsShowing())
        g_Instance->done(mrCancel);
}

int TfrmMessageDlg::ShowQuestion(QWidget* parent, const QString& text) { return ShowMessage(parent, mtQuestion, text); }
int TfrmMessageDlg::ShowError(QWidget* parent, const QString& text) { return ShowMessage(parent, mtError, text); }
int TfrmMessageDlg::ShowWarning(QWidget* parent, const QString& text) { return ShowMessage(parent, mtWarning, text); }
int TfrmMessageDlg::ShowInformation(QWidget* parent, const QString& text) { return ShowMessage(parent, mtInformation, text); }

int TfrmMessageDlg::ShowMessage(QWidget* parent, TMessageType type, const QString& text)
{
    return Instance()->Show(parent, type, text);
}

int TfrmMessageDlg::Show(QWidget* parent, TMessageType type, const QString& text)
{
    // Closing hides the dialog before its modal loop has returned: a message asked for in that
    // moment (a focus change it causes) counts as one while another is shown.
    if (isVisible() || m_InModalLoop)
        return m_MessageType == mtQuestion ? mrNo : mrCancel;
    // The type is replaced only after a request is accepted, so the early return above answers
    // from the message still on screen.
    m_MessageType = type;
    // The stored text keeps the CR LF breaks that WrapText inserts, and Text() returns it that
    // way; the label gets LF only.
    m_Text = WrapText(text);
    m_Label->setText(QString(m_Text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // Any type other than question, error or warning, mtNone included, shows as information.
    const char* icon = UiIcons::Information;
    QString caption = QStringLiteral("Information");
    switch (type) {
    case mtQuestion: icon = UiIcons::Question; caption = QStringLiteral("Question"); break;
    case mtError: icon = UiIcons::Error; caption = QStringLiteral("Error"); break;
    case mtWarning: icon = UiIcons::Warning; caption = QStringLiteral("Warning"); break;
    default: break;
    }
    m_Icon->setPixmap(UiIcon(QLatin1String(icon)).pixmap(48, 48));
    const bool question = type == mtQuestion;
    m_Yes->setText(Msg(QStringLiteral("Yes")));
    m_No->setText(Msg(QStringLiteral("No")));
    m_Ok->setText(Msg(QStringLiteral("OK")));
    m_Yes->setVisible(question);
    m_No->setVisible(question);
    m_Ok->setVisible(!question);
    setWindowTitle(Msg(caption));
    m_InModalLoop = true;
    const int result = ShowModal(parent);
    m_InModalLoop = false;
    return result;
}

void TfrmMessageDlg::DoAfterShow()
{
    QPushButton* def = m_MessageType == mtQuestion ? m_Yes : m_Ok;
    // The dialog is reused, so the default left by the previous message is cleared first. No is
    // never made the default.
    m_Yes->setDefault(false);
    m_Ok->setDefault(false);
    def->setDefault(true);
    def->setFocus();
}

QString TfrmMessageDlg::WrapText(const QString& text, int width)
{
    QString out;
    out.reserve(text.size() + text.size() / width * 2);
    int lineLength = 0;
    int breakAt = -1;   // position in `out` after the last allowed break
    QChar quote;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // An existing break restarts the count and drops the pending break position. The quote
        // state carries across it.
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            out += c;
            lineLength = 0;
            breakAt = -1;
            continue;
        }
        if (quote.isNull() && (c == QLatin1Char('"') || c == QLatin1Char('\''))) {
            quote = c;
        } else if (!quote.isNull() && c == quote) {
            quote = QChar();
        }
        out += c;
        ++lineLength;
        // Example with width 10 and "aaaa bbbb cccc": the blank after bbbb sets breakAt to 10. The
        // first c makes lineLength 11, so carried is 11 - 10 = 1. CR LF goes in at 10 and the new
        // line counts 1, giving "aaaa bbbb \r\ncccc".
        if (lineLength > width && breakAt > 0) {
            const int carried = int(out.size()) - breakAt;
            out.insert(breakAt, QStringLiteral("\r\n"));
            lineLength = carried;
            breakAt = -1;
        }
        // The position is recorded after the character is appended, so the break falls after the
        // blank, tab or hyphen. Inside quotes no position is recorded, but one taken before the
        // quote opened can still be used.
        if (quote.isNull() && (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('-')))
            breakAt = int(out.size());
    }
    return out;
}
