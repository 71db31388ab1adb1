// Password checks and changes, session end, and that no digest is ever kept in the clear.

#include "Test.SimFixture.h"

namespace {
// Hashes the clear text after a Latin-1 conversion, so each case can show the password it stands
// for next to the digest the module receives.
QString Md5(const char* clear)
{
    return THasherMD5::HashMD5(QString::fromLatin1(clear));
}
}  // namespace

class SimPasswords : public TSimTest {};

TEST_F(SimPasswords, EachLevelAcceptsOnlyItsOwnDigest)
{
    // One login attempt: the key written, the value sent, whether Set must succeed, and the access
    // level the module must report afterwards.
    struct Case {
        const char* key;
        QString digest;
        bool ok;
        int level;
    };
    const Case cases[] = {
        {"PERM:AP2", Md5("9876"), true, 2},
        {"PERM:AP2", Md5("9876").toLower(), true, 2},
        {"PERM:AP1", Md5("1234"), true, 1},
        {"PERM:AP2", Md5("1234"), false, 0},   // the administrator password is no super password
        {"PERM:AP1", Md5("9876"), false, 0},
        {"PERM:AP1", Md5("0000"), false, 0},
        {"PERM:AP1", QStringLiteral("1234"), false, 0},   // clear text is not a digest
        {"PERM:AP2", QString(), false, 0},
    };
    // The second case lowercases the digest and still expects level 2, so digests are expected to
    // match without regard to case; clear text and an empty value are expected to fail.
    for (const Case& c : cases) {
        // Start runs again for every case so each attempt begins at level 0; otherwise a login
        // left over from an earlier case would hide a refusal.
        Start();
        EXPECT_EQ(Set(QString::fromLatin1(c.key), c.digest), c.ok) << c.key << " " << c.digest.toStdString();
        EXPECT_EQ(m_Module->AccessLevel(), c.level) << c.key;
    }
}

TEST_F(SimPasswords, PasswordCheckSequenceFindsTheAdministrator)
{
    // The client tries the super level first and the administrator level second.
    Start();
    // Level 1 is enough for CFG::STATEX, which the module refuses without a login.
    EXPECT_FALSE(Set(QStringLiteral("PERM:AP2"), Md5("1234")));
    EXPECT_TRUE(Set(QStringLiteral("PERM:AP1"), Md5("1234")));
    EXPECT_EQ(m_Module->AccessLevel(), 1);
    EXPECT_TRUE(Ask(QStringLiteral("CFG::STATEX")).Ok);
}

TEST_F(SimPasswords, ChangedPasswordReplacesTheOldOne)
{
    Start();
    ASSERT_TRUE(Set(QStringLiteral("PERM:AP1"), Md5("1234")));
    // A level-1 session may change only its own level: APC2 fails here, but succeeds once
    // LoginSuper has run.
    EXPECT_FALSE(Set(QStringLiteral("PERM:APC2"), Md5("5555")));   // an administrator cannot change the super password
    EXPECT_FALSE(Set(QStringLiteral("PERM:APC1"), QStringLiteral("5555")));
    // A clear-text value was refused just above; only a digest is taken, and AdminDigest then
    // holds exactly the digest that was sent.
    ASSERT_TRUE(Set(QStringLiteral("PERM:APC1"), Md5("5555")));
    EXPECT_EQ(m_Module->AdminDigest(), Md5("5555"));
    // The old digest must now fail and the new one succeed, so the change replaces the password
    // rather than adding a second one.
    EXPECT_FALSE(Set(QStringLiteral("PERM:AP1"), Md5("1234")));
    EXPECT_TRUE(Set(QStringLiteral("PERM:AP1"), Md5("5555")));

    LoginSuper();
    ASSERT_TRUE(Set(QStringLiteral("PERM:APC2"), Md5("4242")));
    EXPECT_FALSE(Set(QStringLiteral("PERM:AP2"), Md5("9876")));
    EXPECT_TRUE(Set(QStringLiteral("PERM:AP2"), Md5("4242")));
}

TEST_F(SimPasswords, ChangingAPasswordNeedsALogin)
{
    Start();
    // Start leaves the session at level 0, so the change is refused and the administrator digest
    // keeps its starting value, Md5("1234").
    EXPECT_FALSE(Set(QStringLiteral("PERM:APC1"), Md5("5555")));
    EXPECT_EQ(m_Module->AdminDigest(), Md5("1234"));
}

TEST_F(SimPasswords, StopEndsTheSession)
{
    Start();
    LoginSuper();
    ASSERT_TRUE(Ask(QStringLiteral("CFG::STATEX")).Ok);
    // After REM:STOP the level drops to 0 and the same STATEX that worked a moment earlier is
    // refused.
    ASSERT_TRUE(Set(QStringLiteral("REM:STOP"), QStringLiteral("1")));
    EXPECT_EQ(m_Module->AccessLevel(), 0);
    EXPECT_FALSE(Ask(QStringLiteral("CFG::STATEX")).Ok);
}

TEST_F(SimPasswords, DigestsNeverAppearInTheJournalOrTheLog)
{
    Start();
    QStringList log;
    // The lambda holds a reference to the local list, so the handler is cleared at the end before
    // the list goes out of scope.
    m_Module->SetLogHandler([&log](const QString& line) { log << line; });
    const QString secrets[] = {Md5("9876"), Md5("1234"), Md5("7777")};
    Set(QStringLiteral("PERM:AP2"), secrets[0]);
    Set(QStringLiteral("PERM:AP1"), secrets[1]);
    Set(QStringLiteral("PERM:APC1"), secrets[2]);
    // The test waits for the module to become idle before reading the journal and the log, so that
    // all three commands have been recorded.
    ASSERT_TRUE(m_Module->WaitIdle(2000));
    m_Module->SetLogHandler(nullptr);

    const QStringList journal = m_Module->Journal();
    // One journal entry per Set. The value after '=' is masked as *** for both the login key and
    // the change key.
    ASSERT_EQ(journal.size(), 3);
    EXPECT_EQ(journal[0], QStringLiteral("PROP => PERM:AP2=***"));
    EXPECT_EQ(journal[2], QStringLiteral("PROP => PERM:APC1=***"));
    // The search ignores case because a digest is also accepted in lower case and could appear
    // that way.
    for (const QString& s : secrets)
        for (const QString& line : journal + log)
            EXPECT_FALSE(line.contains(s, Qt::CaseInsensitive)) << line.toStdString();
    // The log must not be empty, otherwise the search above would pass without having checked
    // anything.
    EXPECT_FALSE(log.isEmpty());
}
