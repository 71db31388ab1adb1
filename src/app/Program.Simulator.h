#pragma once
// The program's --simulator option: a simulated module, in process, attached to the program's
// USB device list for as long as this object lives, so the window finds it on the USB link
// exactly where it would find a module on the cable.

#include <QString>

#include <memory>

class THIDDevice;
class TSimModule;

class TProgramSimulator {
public:
    // Loads the scenario (the simulator's default one when the name is empty). Null with the
    // reason in error when the scenario cannot be read or does not load cleanly.
    static std::unique_ptr<TProgramSimulator> Start(const QString& scenarioFile, QString* error);
    ~TProgramSimulator();

    TSimModule& Module() { return *m_Module; }
    QString ScenarioFile() const { return m_ScenarioFile; }

private:
    TProgramSimulator() = default;

    QString m_ScenarioFile;
    std::unique_ptr<TSimModule> m_Module;
    std::shared_ptr<THIDDevice> m_Device;   // the module's device as the USB device list holds it
};
