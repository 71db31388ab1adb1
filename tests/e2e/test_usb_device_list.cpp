// The program's USB device list: a simulated module attached in process is found by the
// production USB connector exactly where a module on the cable is, and a module on the bus
// still comes first.

#include "Connection.Manager.h"
#include "HID.UsbDevices.h"
#include "link/LinkSimFixture.h"

#include <gtest/gtest.h>

namespace {

// Stands in for hidapi's view of the bus: a module is plugged in or not.
class TBusStandIn : public THIDDevice {
public:
    explicit TBusStandIn(bool present) : Present(present) {}
    bool Open() override
    {
        if (!Present) {
            Code = ErrorNotFound;
            return false;
        }
        Opened = true;
        return true;
    }
    void Close() override { Opened = false; }
    bool IsOpen() const override { return Opened; }
    bool IsPresent() const override { return Present; }
    int Write(const uint8_t*, int size) override { return size; }
    int Read(uint8_t*, int, int) override { return 0; }
    int ErrorCode() const override { return Code; }
    QString ErrorText() const override { return QStringLiteral("bus"); }

    bool Present;
    bool Opened = false;
    int Code = ErrorNone;
};

class UsbDeviceListTest : public ::testing::Test {
protected:
    void Attach()
    {
        TSimScenario scenario;
        QString error;
        ASSERT_TRUE(MakeFastScenario("{}", &scenario, &error)) << error.toStdString();
        module = std::make_unique<TSimModule>(scenario);
        simDevice = std::shared_ptr<THIDDevice>(module->NewDeviceHandle());
        TUsbDevices::Attach(simDevice);
    }
    void TearDown() override
    {
        manager.reset();
        if (simDevice)
            TUsbDevices::Detach(simDevice);
        module.reset();
    }

    std::unique_ptr<TSimModule> module;
    std::shared_ptr<THIDDevice> simDevice;
    std::unique_ptr<TConnectionManager> manager;
};

TEST_F(UsbDeviceListTest, TheBusComesFirstThenTheAttachedDevices)
{
    struct Case {
        bool busModule;
        bool simulator;
        const char* opened;   // "bus", "sim" or "" (nothing found)
    };
    const Case cases[] = {
        {false, false, ""},
        {false, true, "sim"},
        {true, false, "bus"},
        {true, true, "bus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bus " << c.busModule << " simulator " << c.simulator);
        if (c.simulator && !simDevice)
            Attach();
        if (!c.simulator && simDevice) {
            TUsbDevices::Detach(simDevice);
            simDevice.reset();
        }
        auto bus = std::make_unique<TBusStandIn>(c.busModule);
        TBusStandIn* busView = bus.get();
        TUsbDevices list(std::move(bus));
        EXPECT_EQ(list.IsPresent(), c.busModule || c.simulator);
        const bool opened = list.Open();
        EXPECT_EQ(opened, QLatin1String(c.opened) != QLatin1String(""));
        EXPECT_EQ(busView->Opened, QLatin1String(c.opened) == QLatin1String("bus"));
        EXPECT_EQ(list.Current() == simDevice && simDevice, QLatin1String(c.opened) == QLatin1String("sim"));
        if (!opened) {
            EXPECT_EQ(list.ErrorCode(), THIDDevice::ErrorNotFound);
            EXPECT_FALSE(list.IsOpen());
        }
        list.Close();
        EXPECT_FALSE(list.IsOpen());
    }
}

TEST_F(UsbDeviceListTest, ADetachedOrUnpluggedSimulatorIsNoLongerFound)
{
    Attach();
    {
        TUsbDevices list(std::make_unique<TBusStandIn>(false));
        module->Unplug();
        EXPECT_FALSE(list.IsPresent());
        EXPECT_FALSE(list.Open());
        module->Plug();
        EXPECT_TRUE(list.Open());
        list.Close();
    }
    TUsbDevices::Detach(simDevice);
    TUsbDevices list(std::make_unique<TBusStandIn>(false));
    EXPECT_FALSE(list.IsPresent());
    EXPECT_FALSE(list.Open());
    EXPECT_EQ(list.ErrorCode(), THIDDevice::ErrorNotFound);
}

// The program's own path: a connection manager with no test hooks makes the production USB
// connector, which finds the attached simulator through hidapi's empty bus.
TEST_F(UsbDeviceListTest, TheProgramsUsbConnectorConnectsToTheAttachedSimulator)
{
    Attach();
    manager = std::make_unique<TConnectionManager>();
    manager->Start();
    manager->SetConnectionMode(cmUSB);
    manager->Connect(QString(), TConnectorConfig());
    ASSERT_TRUE(PumpUntil([&] { return manager->IsIdentifiedModuleType() != miNone && !manager->Connecting(); }, 15000));
    EXPECT_TRUE(manager->Connected());
    EXPECT_EQ(manager->IsIdentifiedModuleType(), miYes);
    EXPECT_FALSE(module->Journal().filter(QStringLiteral("Version:HW_Description?")).isEmpty());

    // Pulling the simulated cable looks like pulling a real one: the link goes down.
    module->Unplug();
    EXPECT_TRUE(PumpUntil([&] { return !manager->Connected(); }, 15000));
}

} // namespace
