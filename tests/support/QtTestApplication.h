#pragma once
// Test programs whose workers hand callbacks to the user-interface thread need an application
// object; the test's main thread is that thread and pumps events while it waits. Widget tests
// take the full application object (see QtWidgetTestApplication.h).

#include <QCoreApplication>
#include <gtest/gtest.h>

template <class TApp>
class TQtTestApplicationOf : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "novaset_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            m_App = new TApp(argc, argv);
    }
    void TearDown() override
    {
        delete m_App;
        m_App = nullptr;
    }

private:
    TApp* m_App = nullptr;
};

using TQtTestApplication = TQtTestApplicationOf<QCoreApplication>;
