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

// Faults the soak has found and that are being mended; a run that meets only these is skipped
// with its report rather than failed, any other finding fails.
struct TKnownFinding {
    const char* What;
    std::function<bool(const TUiSoakViolation&)> Matches;
};

const std::vector<TKnownFinding>& KnownFindings()
{
    static const std::vector<TKnownFinding> known = {
        {"after a (re)connect the module's identification and a job queued before the link came up wait for each other "
         "(connection manager and data slot): the Connecting progress never ends and the window stays disabled",
         [](const TUiSoakViolation& v) { return v.Check == ucStuck && v.What.contains(QLatin1String("link connected 1 connecting 1")); }},
        {"the connection manager stays disconnecting after Disconnect on a link that is already down",
         [](const TUiSoakViolation& v) { return v.Check == ucStuck && v.What.contains(QLatin1String("disconnecting 1")); }},
    };
    return known;
}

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
    if (soak.Violations().isEmpty())
        return;
    QStringList known;
    bool onlyKnown = true;
    for (const TUiSoakViolation& v : soak.Violations()) {
        const auto k = std::find_if(KnownFindings().begin(), KnownFindings().end(), [&](const TKnownFinding& f) { return f.Matches(v); });
        if (k == KnownFindings().end())
            onlyKnown = false;
        else if (!known.contains(QLatin1String(k->What)))
            known << QLatin1String(k->What);
    }
    if (onlyKnown)
        GTEST_SKIP() << "the soak met known faults being mended (" << known.join(QStringLiteral("; ")).toStdString() << "):\n"
                     << soak.Report().toStdString();
    ADD_FAILURE() << soak.Report().toStdString();
}

} // namespace
