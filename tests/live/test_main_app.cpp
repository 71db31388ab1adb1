// The live-data tests run with an application object: job callbacks and information hand-overs
// reach the test's main thread, and the data modules' retry timers run while a test pumps.

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

class TQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "test_live";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            m_App = new QCoreApplication(argc, argv);
    }
    void TearDown() override
    {
        delete m_App;
        m_App = nullptr;
    }

private:
    QCoreApplication* m_App = nullptr;
};

const ::testing::Environment* const g_QtEnvironment = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

} // namespace
