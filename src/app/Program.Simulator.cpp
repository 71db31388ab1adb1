/*
 * Loads a scenario, builds a simulated module from it and attaches the module's device to the USB
 * device list. Destroying the returned object detaches the device first and then drops the module.
 */
#include "Program.Simulator.h"

#include "Common.Logger.h"
#include "HID.UsbDevices.h"
#include "Sim.Module.h"
#include "Sim.Scenario.h"

#include <QFileInfo>

// A relative name is made absolute against the working directory. Every failure returns null and
// writes *error, so error must be non-null: a missing file, an unreadable scenario, or load errors
// joined with "; ".
std::unique_ptr<TProgramSimulator> TProgramSimulator::Start(const QString& scenarioFile, QString* error)
{
    const QString file = scenarioFile.isEmpty() ? TSimScenario::DefaultFile() : QFileInfo(scenarioFile).absoluteFilePath();
    if (!QFileInfo::exists(file)) {
        *error = QStringLiteral("simulator scenario not found: ") + file;
        return nullptr;
    }
    TSimScenario scenario;
    if (!TSimScenario::FromFile(file, &scenario, error))
        return nullptr;
    std::unique_ptr<TProgramSimulator> sim(new TProgramSimulator);
    sim->m_ScenarioFile = file;
    sim->m_Module = std::make_unique<TSimModule>(scenario);
    if (const QStringList problems = sim->m_Module->LoadErrors(); !problems.isEmpty()) {
        *error = file + QStringLiteral(": ") + problems.join(QStringLiteral("; "));
        return nullptr;
    }
    // A shared_ptr, so both the device list and this object hold the handle.
    sim->m_Device = std::shared_ptr<THIDDevice>(sim->m_Module->NewDeviceHandle());
    TUsbDevices::Attach(sim->m_Device);
    LogMessage(ltInfo, QStringLiteral("Simulator"),
               QStringLiteral("Simulated module %1 attached to the USB device list (scenario %2)")
                   .arg(scenario.Uid, file));
    return sim;
}

TProgramSimulator::~TProgramSimulator()
{
    // Detached before the module is destroyed.
    if (m_Device)
        TUsbDevices::Detach(m_Device);
    // A connector that still holds the device sees it unplugged once the module is gone.
    m_Module.reset();
}
