/*
 * Builds the Status page: a splitter holds the grouped status grid on the left and, on the right,
 * the module identifier's QR code above the live plot and the grid of debug messages. The status
 * grid's callbacks read each row's key and raw value columns. They use them to colour the
 * value-text cell through StatusValueStyle and StyleColor, and to offer a copy button only on the
 * SIMID and TID rows. The status module's ModuleIdentifierChanged signal redraws the QR code.
 * ApplyLayoutRules picks from settings and the rule state whether the QR code and the expert
 * columns show. ApplyLayoutRules and Localize both unfold the groups again afterwards.
 */
#include "Main.Status.h"

#include "Common.Messages.h"
#include "Common.QRCode.h"
#include "DataModules.h"
#include "DebugDM.h"
#include "Main.StatusPlot.h"
#include "Main.h"
#include "MainDM.h"
#include "Settings.h"
#include "StatusDM.h"

#include <QLabel>
#include <QSplitter>
#include <QVBoxLayout>

TStatusPage::TStatusPage(TfrmMain& main) : TMainPage(pgStatus, main)
{
    TdmStatus* status = main.Modules()->Status.get();
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("spStatus"));

    m_Status = AddGrid(QStringLiteral("tvStatus"), status->mdModuleStatus2());
    m_Status->setParent(splitter);
    m_Status->SetColumns({{QStringLiteral("ITEM.CAPTION"), QStringLiteral("ColStatusItem"), 220},
                          {QStringLiteral("ITEM.KEY"), QStringLiteral("ColStatusKey"), 70},
                          {QStringLiteral("ITEM.VALUE"), QStringLiteral("ColStatusValue"), 90},
                          {QStringLiteral("ITEM.VALUE.TEXT"), QStringLiteral("ColStatusValueText"), 260}});
    // The groups table pointer is captured by the caption lambda below, so it is read at display
    // time rather than copied now.
    TMemTable* groups = status->mdStatusGroups();
    // Group rows show the group's caption only.
    m_Status->SetGrouping(QStringLiteral("GROUP.INDEX"), [groups](const QVariant& v) {
        if (groups && groups->Active())
            for (int r = 0; r < groups->RecordCount(); ++r)
                if (groups->RowValue(r, 0).toInt() == v.toInt())
                    return groups->RowValue(r, 1).toString();
        return v.toString();
    });
    m_Status->SetSorting(QStringLiteral("ITEM.CAPTION"), Qt::AscendingOrder);
    // Column indices are looked up once, after SetColumns, and captured by value in the two
    // callbacks below.
    const int keyColumn = m_Status->Column(QStringLiteral("ITEM.KEY"));
    const int valueColumn = m_Status->Column(QStringLiteral("ITEM.VALUE"));
    const int textColumn = m_Status->Column(QStringLiteral("ITEM.VALUE.TEXT"));
    // Only the background role of the value-text column is styled; every other cell and role
    // returns an empty QVariant and keeps the grid's default. A csNormal style yields an invalid
    // colour, which also returns empty.
    m_Status->SetCellCallback([=](const TMemTable& t, int row, int column, int role) -> QVariant {
        if (column != textColumn || role != Qt::BackgroundRole)
            return {};
        const QColor c = StyleColor(StatusValueStyle(t.RowValue(row, keyColumn).toString(), t.RowValue(row, valueColumn).toString()));
        return c.isValid() ? QVariant(c) : QVariant();
    });
    // The key comparison is case-sensitive and exact, so only rows keyed "SIMID" or "TID" get a
    // copy button, and only in the text column.
    m_Status->SetCopyButton([=](const TMemTable& t, int row, int column) {
        if (column != textColumn)
            return false;
        const QString key = t.RowValue(row, keyColumn).toString();
        return key == QLatin1String("SIMID") || key == QLatin1String("TID");
    });
    splitter->addWidget(m_Status);

    auto* side = new QWidget(splitter);
    auto* sl = new QVBoxLayout(side);
    sl->setContentsMargins(0, 0, 0, 0);
    m_Qr = new QLabel(side);
    m_Qr->setObjectName(QStringLiteral("imgQrCodeTid"));
    // Fixed 164 by 164 and hidden until ApplyLayoutRules decides; the scaled pixmap below is sized
    // to exactly this box.
    m_Qr->setFixedSize(164, 164);
    m_Qr->setScaledContents(true);
    m_Qr->setVisible(false);
    sl->addWidget(m_Qr, 0, Qt::AlignHCenter);
    // The plot and the debug grid are both added with stretch 1, so they share the right pane's
    // height equally beyond their minimums.
    m_PlotPlace = new QVBoxLayout();
    m_PlotPlace->setContentsMargins(0, 0, 0, 0);
    m_Plot = new TStatusPlot(status, side);
    m_Plot->setObjectName(QStringLiteral("StatusPlot"));
    m_Plot->setMinimumHeight(220);
    m_PlotPlace->addWidget(m_Plot);
    sl->addLayout(m_PlotPlace, 1);
    m_Debug = AddGrid(QStringLiteral("tvDebug"), main.Modules()->Debug->mdDebug());
    m_Debug->SetColumns({{QStringLiteral("ARRIVED"), QStringLiteral("ColArrived"), 150},
                         {QStringLiteral("EVENT"), QStringLiteral("ColEvent"), 300}});
    m_Debug->SetWordWrap(true);
    sl->addWidget(m_Debug, 1);
    splitter->addWidget(side);
    // The grid side takes three parts of the extra width and the side pane two.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    Body()->addWidget(splitter, 1);

    connect(status, &TdmStatus::ModuleIdentifierChanged, this, &TStatusPage::GenerateQRCodeTid);
}

void TStatusPage::GenerateQRCodeTid(const QString& identifier)
{
    // A null image yields an empty pixmap, which clears the label. Otherwise the code is scaled to
    // the label's fixed square size, ignoring its aspect ratio.
    const QImage image = TQRCodeGenerator::GenerateQRCode(identifier);
    // Whole pixels per module: a smoothed code is harder to scan from the screen.
    m_Qr->setPixmap(image.isNull() ? QPixmap()
                                   : QPixmap::fromImage(image.scaled(m_Qr->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation)));
    m_Qr->update();
}

void TStatusPage::ApplyLayoutRules(const TRuleState& s)
{
    TSettings* settings = m_Main.Settings();
    // Either the STATUS_TID_QRCODE setting or production mode shows the code.
    m_Qr->setVisible(settings->AsBoolean(QStringLiteral("STATUS_TID_QRCODE")) || s.Production);
    // Keys and raw values are for experts.
    const bool expert = s.PowerUser || s.Production;
    m_Status->SetColumnVisible(QStringLiteral("ITEM.KEY"), expert);
    m_Status->SetColumnVisible(QStringLiteral("ITEM.VALUE"), expert);
    // Unfolds every group again after the column changes.
    m_Status->ExpandAll();
}

void TStatusPage::Localize()
{
    // The base page localises first, then the plot's legend and axis titles; groups are unfolded
    // again after the captions change.
    TMainPage::Localize();
    m_Plot->Localize();
    m_Status->ExpandAll();
}
