// A short interaction soak with a fixed seed: the same step generator and checks as
// bench_ui_soak (tests/support/UiSoak.h), a few dozen steps of a person's clicks, typing, keys
// and dialog answers against the window and the simulated module, which meanwhile drops the
// link, restarts and answers slowly. The module's timing varies from run to run, so the same
// seed does not always meet the same fault.

#include "UiSoak.h"
#include "UiTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class UiSoakTest : public MainWindowTest {};

TEST_F(UiSoakTest, AFixedSeedRunKeepsEveryPromiseToThePerson)
{
    Start();
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    TUiSoakTarget target;
    target.Window = window;
    target.Modules = modules.get();
    target.Link = link.get();
    target.Module = module.get();
    target.Password = QStringLiteral("9876");
    target.Folder = files.path();
    target.PatienceMs = 15000;
    TUiSoak soak(target, 20240611);
    soak.Run(60, 60000);
    EXPECT_GE(soak.Steps().size(), 60);
    EXPECT_TRUE(soak.Violations().isEmpty()) << soak.Report().toStdString();
}

} // namespace
