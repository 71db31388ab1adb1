// The link tests run with an application object, so that job callbacks and information
// hand-overs really go to the test's main thread, which pumps its events while it waits.

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

class TQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "test_link";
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
