#include "Main.h"

#include "ApplicationManager.h"
#include "Common.Messages.h"

#include <QLabel>
#include <QStatusBar>

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmMain"));
    resize(1024, 700);
}

void TfrmMain::DoAfterCreate()
{
    const auto* m = TApplicationManager::Instance();
    setWindowTitle(Msg(QStringLiteral("NovaSet_Pro")) + (m ? QStringLiteral(" ") + m->m_Full : QString()));
    auto* label = new QLabel(Msg(QStringLiteral("NovaSet_Pro")), this);
    label->setAlignment(Qt::AlignCenter);
    setCentralWidget(label);
    statusBar()->showMessage(m ? m->m_Full : QString());
}
