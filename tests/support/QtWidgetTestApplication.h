#pragma once
// Widget tests need a full application object; ctest runs them on the offscreen platform.

#include <QApplication>
#include <gtest/gtest.h>

class TQtWidgetTestApplication : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "novaset_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            m_App = new QApplication(argc, argv);
    }
    void TearDown() override
    {
        delete m_App;
        m_App = nullptr;
    }

private:
    QApplication* m_App = nullptr;
};
