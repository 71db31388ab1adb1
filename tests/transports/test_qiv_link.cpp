// The program's core through a QIV alarm server, as the window and the command line drive it:
// the server dropping the module in the middle of a read, and a server that refuses the program.
// (The full connect-read-write-read cycle runs with the other links in test_network_link.cpp.)
#include "Common.Messages.h"
#include "ControllerSimFixture.h"
#include "IncfDM.h"

#include <gtest/gtest.h>

namespace {

using QivLinkTest = ControllerSimTest;

TEST_F(QivLinkTest, AModuleDroppedInTheMiddleOfTheReadIsReachedAgainAndTheReadGoesOn)
{
    Start(R"({"faults": [{"type": "drop", "table": "INEV", "times": 1}]})", cmQIV);
    ASSERT_TRUE(ConnectAndRead("9876"));
    ASSERT_TRUE(PumpUntil([&] {
        return qiv->Connections() == 2 && link->Connected() && !link->Connecting() && !link->DataSlot()->HasJob()
               && Settings().AsInteger("READ_WRITE_OPERATION_STATUS") == 0;
    }, 30000));
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    EXPECT_GE(capture.Count("Connection lost."), 1);
    EXPECT_EQ(modules->Incf->mdIncf()->RecordCount(), module->Rows("INCF").size());
    EXPECT_TRUE(Settings().AsBoolean("ENABLE_WRITE"));
    // After the loss the read went on where it stopped: the lost count is asked again, the
    // tables counted before it are not.
    const QStringList journal = module->Journal();
    const QStringList after = journal.mid(journal.lastIndexOf("PROP => Version:HW_Description?"));
    EXPECT_EQ(after.count("INEV::STATEX"), 1) << journal.join('\n').toStdString();
    EXPECT_EQ(after.count("CFG::STATEX"), 0) << journal.join('\n').toStdString();
    EXPECT_EQ(journal.count("INCF::STATEX"), 1);
}

TEST_F(QivLinkTest, AServerThatRefusesTheProgramEndsTheAttemptWithItsMessage)
{
    Start("{}", cmQIV);
    TSimQivOptions refuse;
    refuse.ModuleIdentifier = QivModuleIdentifier;
    refuse.Refuse = true;
    qiv->SetOptions(refuse);
    EXPECT_EQ(ConnectUntilRefused(Config()), Msg(QStringLiteral("BlockedByServer")));
    EXPECT_TRUE(module->Journal().isEmpty());
    EXPECT_EQ(qiv->Connections(), 1);
}

} // namespace
