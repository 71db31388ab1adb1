#pragma once
// The Status page: the module's status items grouped and coloured by their values, copy
// buttons for the SIM and module identifiers, the identifier's QR code, a place for the live
// status plot, and the module's debug messages.

#include "Main.Page.h"

class QLabel;
class QVBoxLayout;
class TStatusPlot;

class TStatusPage : public TMainPage {
    Q_OBJECT
public:
    explicit TStatusPage(TfrmMain& main);

    void ApplyLayoutRules(const TRuleState& s) override;
    void Localize() override;
    TGridView* StatusGrid() const { return m_Status; }
    TGridView* DebugGrid() const { return m_Debug; }
    QLabel* QrImage() const { return m_Qr; }
    // The live plot of signal level and supply voltage, above the debug messages.
    QVBoxLayout* PlotPlace() const { return m_PlotPlace; }
    TStatusPlot* Plot() const { return m_Plot; }
    // Draws the identifier's QR code (clears it for an empty identifier).
    void GenerateQRCodeTid(const QString& identifier);

private:
    TGridView* m_Status = nullptr;
    TGridView* m_Debug = nullptr;
    QLabel* m_Qr = nullptr;
    QVBoxLayout* m_PlotPlace = nullptr;
    TStatusPlot* m_Plot = nullptr;
};
