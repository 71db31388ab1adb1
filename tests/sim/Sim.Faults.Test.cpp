// Faults a scenario can switch on, and the module's own restarts: what the client sees of each.

#include "Test.SimFixture.h"

#include <QElapsedTimer>

// Fixture for tests whose scenario makes the simulated module drop its link or restart, so the
// client must open the device again.
class SimFaults : public TSimTest {
protected:
    // Closes first so the dead handle is released, then retries Open every 20 ms until it succeeds
    // or timeoutMs passes. A false result is itself checked in one test, to show that the device
    // stays away.
    bool Reopen(int timeoutMs)
    {
        m_Link->Close();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            if (m_Link->Open())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

TEST_F(SimFaults, LinkDropsAfterNCommandsAndComesBack)
{
    Start(R"({"faults": [{"type": "drop", "afterCommands": 3, "downMs": 800}]})");
    LoginSuper();
    EXPECT_TRUE(Ask(QStringLiteral("PROP => ID:UID?")).Ok);
    EXPECT_TRUE(Ask(QStringLiteral("CFG::STATEX")).Ok);
    // The 300 ms limit keeps the wait short. With afterCommands 3 and the login counted as the
    // first command, this fourth command is the one the drop swallows.
    EXPECT_FALSE(Ask(QStringLiteral("PROP => ID:UID?"), 300).Received);   // the fourth is lost
    // The client sees the drop as a read failing with device-not-connected, and the device reports
    // itself absent until downMs (800) has passed. Reopen(2000) allows well over that.
    ASSERT_TRUE(m_Link->WaitReadError(1000));
    EXPECT_EQ(m_Link->ReadError(), THIDDevice::ErrorDeviceNotConnected);
    EXPECT_FALSE(m_Module->Device()->IsPresent());

    ASSERT_TRUE(Reopen(2000));
    // The login does not survive the drop, so STATEX is refused again until LoginSuper is called.
    EXPECT_EQ(m_Module->AccessLevel(), 0);            // a new session
    EXPECT_FALSE(Ask(QStringLiteral("CFG::STATEX")).Ok);
    // This is the fifth command, past the afterCommands count, and it is answered: the fault fired
    // once and is spent.
    EXPECT_TRUE(Ask(QStringLiteral("PROP => ID:UID?")).Ok);   // it dropped once only
    // Six entries: the login, the two answered commands, the lost one and the two after the
    // reopen. The module journals the command whose reply the drop cut off.
    EXPECT_EQ(m_Module->Journal().size(), 6);
}

TEST_F(SimFaults, LinkDropsOnAKeyAndStaysAwayUntilPlugged)
{
    // downMs -1 keeps the device absent with no time limit. Only Plug brings it back, as the
    // failed Reopen(300) and the later success show.
    Start(R"({"faults": [{"type": "drop", "onKey": "INCF::", "downMs": -1}]})");
    LoginSuper();
    EXPECT_TRUE(Ask(QStringLiteral("INEV::STATEX")).Ok);
    EXPECT_FALSE(Ask(QStringLiteral("INCF::STATEX"), 400).Received);
    ASSERT_TRUE(m_Link->WaitReadError(1000));
    EXPECT_FALSE(Reopen(300));
    m_Module->Plug();
    ASSERT_TRUE(Reopen(1000));
    EXPECT_TRUE(Ask(QStringLiteral("PROP => ID:UID?")).Ok);
}

// Each case starts a fresh module with a single error fault and logs in, then checks which probes
// fail. Every probe must still get a reply: an error fault answers with a failure rather than
// silence.
TEST_F(SimFaults, ErrorFaultsHitOnlyWhatTheyName)
{
    struct Probe {
        const char* line;
        bool ok;
    };
    struct Case {
        const char* faults;
        QList<Probe> probes;
    };
    // A table fault hits both the status line and the row query of that table, but not other
    // tables or PROP keys. onKey matches only the named key. times 2 fails the first two matches
    // and then stops. With afterCommands 3 the login is command one, so the third probe, the
    // fourth command, fails.
    const Case cases[] = {
        {R"({"faults": [{"type": "error", "table": "APPIDS"}]})",
         {{"APPIDS::STATEX", false}, {"APPIDS::::[*]::{<__INDEXL()?><()?>}", false}, {"INCF::STATEX", true},
          {"PROP => ID:UID?", true}}},
        {R"({"faults": [{"type": "error", "onKey": "GSMState:OPL"}]})",
         {{"PROP => GSMState:OPL?", false}, {"PROP => GSMState:IMEI?", true}}},
        {R"({"faults": [{"type": "error", "onKey": "ID:UID", "times": 2}]})",
         {{"PROP => ID:UID?", false}, {"PROP => ID:UID?", false}, {"PROP => ID:UID?", true}}},
        {R"({"faults": [{"type": "error", "afterCommands": 3}]})",
         {{"PROP => ID:UID?", true}, {"PROP => ID:UID?", true}, {"PROP => ID:UID?", false}}},
    };
    for (const Case& c : cases) {
        Start(c.faults);
        LoginSuper();
        for (const Probe& p : c.probes) {
            const THostReply r = Ask(QString::fromLatin1(p.line));
            // ASSERT stops the case at the first unanswered probe, and the message names both the
            // scenario and the line.
            ASSERT_TRUE(r.Received) << c.faults << p.line;
            EXPECT_EQ(r.Ok, p.ok) << c.faults << " " << p.line;
        }
    }
}

TEST_F(SimFaults, NoiseOnTheLinkLeavesTheReplyIntactOrCutsItsFirstFrame)
{
    // A fault-free run measures how many stream bytes one normal reply takes, as the baseline for
    // the garbage case.
    Start();
    const qint64 before = m_Link->StreamBytesRead();
    ASSERT_TRUE(Ask(QStringLiteral("PROP => ID:UID?")).Ok);
    const qint64 clean = m_Link->StreamBytesRead() - before;

    // The 50 garbage bytes are added to the stream, exactly 50 on top of the clean count. They
    // cost no frame its CRC, and the reply text comes through whole.
    Start(R"({"faults": [{"type": "garbage", "onKey": "ID:UID", "bytes": 50}]})");
    THostReply r = Ask(QStringLiteral("PROP => ID:UID?"));
    EXPECT_EQ(r.Clean(), QStringLiteral("ID:UID=NSP00A7F3C2"));
    EXPECT_EQ(m_Link->StreamBytesRead(), clean + 50);
    EXPECT_EQ(m_Link->BadCrcFrames(), 0);

    // In the default mode a bad-CRC frame is counted while the reply still arrives intact.
    Start(R"({"faults": [{"type": "badCrc", "onKey": "ID:UID"}]})");
    r = Ask(QStringLiteral("PROP => ID:UID?"));
    EXPECT_EQ(r.Clean(), QStringLiteral("ID:UID=NSP00A7F3C2"));
    EXPECT_EQ(m_Link->BadCrcFrames(), 1);

    // In corrupt mode the reply's first frame fails its CRC and is lost, so what arrives lacks the
    // key prefix. The shorter 500 ms limit bounds the wait.
    Start(R"({"faults": [{"type": "badCrc", "mode": "corrupt", "onKey": "Version"}]})");
    r = Ask(QStringLiteral("PROP => Version:HW_Description?"), 500);
    EXPECT_EQ(m_Link->BadCrcFrames(), 1);
    EXPECT_FALSE(r.Clean().startsWith(QStringLiteral("Version:HW_Description=")));
}

TEST_F(SimFaults, SilenceLeavesCommandsUnanswered)
{
    // With times 1 only the first matching command goes unanswered, and the repeat is answered.
    Start(R"({"faults": [{"type": "silence", "onKey": "ID:UID", "times": 1}]})");
    EXPECT_FALSE(Ask(QStringLiteral("PROP => ID:UID?"), 300).Received);
    EXPECT_TRUE(Ask(QStringLiteral("PROP => ID:UID?")).Ok);

    // There is no login here, so the two answered asks are commands one and two, and every command
    // after them is silenced, whatever its key. The journal still holds all four.
    Start(R"({"faults": [{"type": "silence", "afterCommands": 2}]})");
    EXPECT_TRUE(Ask(QStringLiteral("PROP => ID:UID?")).Ok);
    EXPECT_TRUE(Ask(QStringLiteral("PROP => ID:UID?")).Ok);
    EXPECT_FALSE(Ask(QStringLiteral("PROP => ID:UID?"), 300).Received);
    EXPECT_FALSE(Ask(QStringLiteral("PROP => VARN:FCFF?"), 300).Received);
    EXPECT_EQ(m_Module->Journal().size(), 4);
}

TEST_F(SimFaults, UnrelatedMessageComesAheadOfTheReply)
{
    // The extra text arrives as a reply of its own, ahead of the real one. Ask returns the first
    // reply it reads, so the real answer must be fetched with NextReply.
    Start(R"({"faults": [{"type": "extra", "onKey": "ID:UID", "text": "GSMState:CSQ=17"}]})");
    const THostReply first = Ask(QStringLiteral("PROP => ID:UID?"));
    EXPECT_EQ(first.Clean(), QStringLiteral("GSMState:CSQ=17"));
    EXPECT_EQ(m_Link->NextReply(1000).Clean(), QStringLiteral("ID:UID=NSP00A7F3C2"));
}

TEST_F(SimFaults, AnnouncingModuleGreetsEveryNewSessionWithItsType)
{
    // With announce on, the module sends its hardware description unasked at the start of every
    // session. After DropLink and a reopen it does so again, exactly once: nothing further arrives
    // within 100 ms.
    Start(R"({"link": {"announce": true}})");
    EXPECT_EQ(m_Link->NextReply(1000).Clean(), QStringLiteral("Version:HW_Description=NovaSet_PRO_LTE*#1"));
    m_Module->DropLink(50);
    ASSERT_TRUE(m_Link->WaitReadError(1000));
    ASSERT_TRUE(Reopen(1000));
    EXPECT_EQ(m_Link->NextReply(1000).Clean(), QStringLiteral("Version:HW_Description=NovaSet_PRO_LTE*#1"));
    EXPECT_FALSE(m_Link->NextReply(100).Received);
}

TEST_F(SimFaults, DelayedReplyComesLate)
{
    // The reply is still correct, but Ask cannot return before delayMs has passed.
    Start(R"({"faults": [{"type": "delay", "onKey": "ID:UID", "delayMs": 150}]})");
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(Ask(QStringLiteral("PROP => ID:UID?")).Ok);
    EXPECT_GE(t.elapsed(), 150);
}

TEST_F(SimFaults, RestartRequestDropsTheLinkAndEndsTheSession)
{
    Start();
    LoginSuper();
    // A value of 100 does not restart the module, which the 100 ms pause followed by a restart
    // count of 0 confirms. 86395 does, and the link drops.
    ASSERT_TRUE(Set(QStringLiteral("IPState:SRTime"), QStringLiteral("100")));   // far from a restart
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(m_Module->RestartCount(), 0);

    ASSERT_TRUE(Set(QStringLiteral("IPState:SRTime"), QStringLiteral("86395")));
    ASSERT_TRUE(m_Link->WaitReadError(2000));
    ASSERT_TRUE(Reopen(2000));
    EXPECT_EQ(m_Module->RestartCount(), 1);
    EXPECT_EQ(m_Module->AccessLevel(), 0);
    // There is no new login after the restart, so reading this key yields an empty string.
    EXPECT_EQ(Value(QStringLiteral("SLOG:ENABLED")), QString());
}

TEST_F(SimFaults, FactoryResetIsRefusedWhileLockedAndOtherwiseEmptiesTheModule)
{
    // The seeded LOCK=1 makes the first FRESET fail. Once it is cleared, the reset drops the link.
    // Afterwards the status counts are 0, the seeded FCF is gone and APN1 is back to "internet",
    // but the UID survives.
    Start(R"({"config": [{"group": "DEV:UCFG", "items": {"LOCK": "1"}}, {"group": "GPRS:APN1", "items": {"APN": "x"}},
                         {"group": "DEVICE:VERSION", "items": {"FCF": "@fingerprint"}}, {"group": "REP:CFG", "items": {"UC": "4711"}}]})");
    LoginSuper();
    EXPECT_FALSE(Set(QStringLiteral("REM:FRESET"), QStringLiteral("1")));
    ASSERT_TRUE(Set(QStringLiteral("DEV:UCFG.LOCK"), QStringLiteral("0")));
    ASSERT_TRUE(Set(QStringLiteral("REM:FRESET"), QStringLiteral("1")));
    ASSERT_TRUE(m_Link->WaitReadError(2000));
    ASSERT_TRUE(Reopen(2000));
    LoginSuper();
    EXPECT_EQ(StatusCountOf(QStringLiteral("INCF")), 0);
    EXPECT_EQ(StatusCountOf(QStringLiteral("EVQM")), 0);
    EXPECT_EQ(Value(QStringLiteral("DEVICE:VERSION.FCF")), QString());
    EXPECT_EQ(Value(QStringLiteral("GPRS:APN1.APN")), QStringLiteral("internet"));
    EXPECT_EQ(Value(QStringLiteral("ID:UID")), QStringLiteral("NSP00A7F3C2"));
}
