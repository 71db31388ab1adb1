#pragma once
// The Events page: the module's event log in two bands (the event, its transmission) with
// coloured result cells and their hints, and under a splitter the actions of the chosen event.

#include "Main.Page.h"

class QLabel;

class TEventsPage : public TMainPage {
    Q_OBJECT
public:
    explicit TEventsPage(TfrmMain& main);
    void Localize() override;
    TGridView* EventsGrid() const { return m_Events; }
    TGridView* OperationsGrid() const { return m_Operations; }
    // The hint of a result cell: the text of "Event" + code, empty for an empty or unknown code.
    static QString ResultHint(const QString& code);

private:
    TGridView* m_Events = nullptr;
    TGridView* m_Operations = nullptr;
    QLabel* m_Heading = nullptr;
};
