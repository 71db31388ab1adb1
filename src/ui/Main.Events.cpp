/*
 * Builds the Events page: a grid of logged events on top and, under a vertical splitter, a grid of
 * the operations log with its own heading. The grids read their rows from tables of the events
 * data module. Cell callbacks turn stored codes into captions taken from lookup tables: event
 * types, delivery results, the CID list and application ids. The two result columns also get a
 * background from EventResultStyle and a tooltip from ResultHint. The heading text is set only in
 * Localize, so it stays empty until Localize runs.
 */
#include "Main.Events.h"

#include "AppidsDM.h"
#include "Common.Logger.h"
#include "Common.Messages.h"
#include "DataModules.h"
#include "EventsDM.h"
#include "InevDM.h"
#include "Main.h"

#include <QLabel>
#include <QSplitter>
#include <QVBoxLayout>

namespace {
// Finds the caption for a key by scanning the rows in order, and the first row whose key field
// matches wins. It returns an empty string when the table is missing or inactive, the key is
// empty, or either field name is absent. Callers treat that empty result as "no caption".
QString Lookup(const TMemTable* list, const QString& key, const char* keyField, const char* captionField)
{
    if (!list || !list->Active() || key.isEmpty())
        return {};
    const TField* k = list->FindField(QLatin1String(keyField));
    const TField* c = list->FindField(QLatin1String(captionField));
    if (!k || !c)
        return {};
    for (int r = 0; r < list->RecordCount(); ++r)
        if (list->RowValue(r, k->Index()).toString() == key)
            return list->RowValue(r, c->Index()).toString();
    return {};
}
} // namespace

// An empty code or "?" returns an empty hint without touching the message table, so no error is
// logged for it.
QString TEventsPage::ResultHint(const QString& code)
{
    if (code.isEmpty() || code == QLatin1String("?"))
        return {};
    try {
        // The message name is "Event" followed by the code, so code "21" looks up "Event21". A
        // code with no message throws here, and the handler below logs it as an error and returns
        // an empty hint.
        const QString name = QStringLiteral("Event") + code;
        if (!TMessages::Instance().Contains(name))
            throw std::runtime_error("no text for this result");
        return Msg(name);
    } catch (const std::exception& e) {
        LogMessage(ltError, QStringLiteral("EventsGetCellHint # Failed"), QStringLiteral("value = ") + code + QStringLiteral(" ") + QString::fromUtf8(e.what()));
        return {};
    }
}

TEventsPage::TEventsPage(TfrmMain& main) : TMainPage(pgEvents, main)
{
    TdmEvents* events = main.Modules()->Events.get();
    TMemTable* cidList = main.Modules()->Inev->mdCidList();
    TMemTable* appids = main.Modules()->Appids->mdAppids();
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("spEvents"));

    // The grid is created through AddGrid so that TMainPage::Localize also translates its column
    // and band captions.
    m_Events = AddGrid(QStringLiteral("tvEvents"), events->mdEvqm());
    m_Events->setParent(splitter);
    // Column indices are read back below with Column(), so the columns must be set before those
    // lookups.
    m_Events->SetColumns({{QStringLiteral("TSTAMP"), QStringLiteral("ColTimestamp"), 150},
                          {QStringLiteral("EV_UID.DISPLAY"), QStringLiteral("ColEventName"), 200},
                          {QStringLiteral("EV_UID.CTYPE"), QStringLiteral("ColEventType"), 120},
                          {QStringLiteral("EV_UID.REFERENCE"), QStringLiteral("ColReference"), 100},
                          {QStringLiteral("IDX"), QStringLiteral("ColIndex"), 50},
                          {QStringLiteral("USR_UID.DISPLAY"), QStringLiteral("ColUser"), 130},
                          {QStringLiteral("CID"), QStringLiteral("ColCid"), 150},
                          {QStringLiteral("M1"), QStringLiteral("ColStation1"), 110},
                          {QStringLiteral("M2"), QStringLiteral("ColStation2"), 110},
                          {QStringLiteral("CCODE"), QStringLiteral("ColCidCode"), 200}});
    // The first six columns form the event band and the last four the transmission band. A field
    // named here has to be one of the fields given to SetColumns.
    m_Events->SetBands({{QStringLiteral("BandEvent"),
                         {QStringLiteral("TSTAMP"), QStringLiteral("EV_UID.DISPLAY"), QStringLiteral("EV_UID.CTYPE"),
                          QStringLiteral("EV_UID.REFERENCE"), QStringLiteral("IDX"), QStringLiteral("USR_UID.DISPLAY")}},
                        {QStringLiteral("BandTransmission"),
                         {QStringLiteral("CID"), QStringLiteral("M1"), QStringLiteral("M2"), QStringLiteral("CCODE")}}});
    m_Events->SetFooter(true);
    const int ctype = m_Events->Column(QStringLiteral("EV_UID.CTYPE"));
    const int idx = m_Events->Column(QStringLiteral("IDX"));
    const int m1 = m_Events->Column(QStringLiteral("M1"));
    const int m2 = m_Events->Column(QStringLiteral("M2"));
    const int ccode = m_Events->Column(QStringLiteral("CCODE"));
    TMemTable* types = events->mdEventTypes();
    TMemTable* results = events->mdDeliveryResults();
    // The callback captures the column indices and the raw lookup-table pointers by value. Each
    // lookup therefore reads whatever those tables hold when a cell is drawn.
    m_Events->SetCellCallback([=](const TMemTable& t, int row, int column, int role) -> QVariant {
        if (column == idx && role == Qt::TextAlignmentRole)
            return int(Qt::AlignCenter);
        // Both result columns hold a delivery-result code. The code supplies the caption, the
        // background style and the tooltip, and any other role gets no value.
        if (column == m1 || column == m2) {
            const QString code = t.RowValue(row, column).toString();
            if (role == Qt::DisplayRole) {
                const QString caption = Lookup(results, code, "ID", "CAPTION");
                return caption.isEmpty() ? QVariant() : QVariant(caption);
            }
            if (role == Qt::BackgroundRole) {
                const QColor c = StyleColor(EventResultStyle(code));
                // StyleColor returns an invalid colour for csNormal, and that becomes an empty
                // QVariant, so those cells get no background from this callback.
                return c.isValid() ? QVariant(c) : QVariant();
            }
            if (role == Qt::ToolTipRole)
                return ResultHint(code);
            return {};
        }
        // Apart from the alignment and result-column roles handled above, only the display role is
        // customised.
        if (role != Qt::DisplayRole)
            return {};
        if (column == ctype) {
            const QString caption = Lookup(types, t.RowValue(row, column).toString(), "ID", "CAPTION");
            return caption.isEmpty() ? QVariant() : QVariant(caption);
        }
        if (column == ccode) {
            const QString code = t.RowValue(row, column).toString();
            const QString caption = Lookup(cidList, code, "ID", "CAPTION");
            // The CID code cell shows the code, a space and its caption. When the caption is
            // missing the callback returns an empty QVariant instead of the bare code.
            return caption.isEmpty() ? QVariant() : QVariant(code + QStringLiteral(" ") + caption);
        }
        return {};
    });
    splitter->addWidget(m_Events);

    auto* lower = new QWidget(splitter);
    auto* ll = new QVBoxLayout(lower);
    ll->setContentsMargins(0, 4, 0, 0);
    auto* heading = new QLabel(lower);
    heading->setObjectName(QStringLiteral("lblOperations"));
    ll->addWidget(heading);
    // The operations grid lives inside the lower widget, so it sits below its heading in the
    // second splitter pane.
    m_Operations = AddGrid(QStringLiteral("tvOperations"), events->mdEvexLog());
    m_Operations->setParent(lower);
    m_Operations->SetColumns({{QStringLiteral("ST_DISPLAY"), QStringLiteral("ColOperationState"), 160},
                              {QStringLiteral("REC_UID"), QStringLiteral("ColRecipient"), 200},
                              {QStringLiteral("EX_UID_DISPLAY"), QStringLiteral("ColOperation"), 300}});
    m_Operations->SetFooter(true);
    const int rec = m_Operations->Column(QStringLiteral("REC_UID"));
    m_Operations->SetCellCallback([=](const TMemTable& t, int row, int column, int role) -> QVariant {
        if (column != rec || role != Qt::DisplayRole)
            return {};
        // Recipients are shown by the NAME of the application id whose UID matches the stored
        // value. An unknown or empty UID gives an empty string.
        return Lookup(appids, t.RowValue(row, column).toString(), "UID", "NAME");
    });
    ll->addWidget(m_Operations, 1);
    splitter->addWidget(lower);
    // When the splitter grows, the events pane gets three parts of the extra height for every one
    // part given to the operations pane.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    Body()->addWidget(splitter, 1);
    // Kept only so that Localize can set the heading text later.
    m_Heading = heading;
}

void TEventsPage::Localize()
{
    TMainPage::Localize();
    // TMainPage::Localize runs first, so the title and the grid captions update before the
    // heading.
    m_Heading->setText(Msg(QStringLiteral("Operations")));
}
