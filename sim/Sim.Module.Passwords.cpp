// Passwords, logins and the session's access level.
#include "Sim.Module.h"
#include "Sim.Module.Text.h"

#include <QRegularExpression>

using namespace SimModuleText;

namespace {

// Exactly 32 hexadecimal digits, in either case.
bool IsDigest(const QString& v)
{
    static const QRegularExpression re(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    return re.match(v).hasMatch();
}

}  // namespace

// Under strict digests a lower-case digest is compared as sent, so it cannot equal one stored by a
// password change, which is upper-cased. Otherwise every digest is upper-cased first.
QString TSimModule::TakenDigest(const QString& digest) const
{
    // A strict module compares digests as they come, and keeps them in upper case.
    return m_Scenario.Variants.StrictDigests == TSimVariants::sdOn ? digest : digest.toUpper();
}

TSimModule::TReply TSimModule::PasswordCommand(const QString& key, const QString& value)
{
    const TReply ok{true, false, QString()};
    auto refuse = [](const QString& why) { return TReply{false, false, why}; };

    // PERM:AP1 logs in at level 1 and PERM:AP2 at level 2, each against its own stored digest. A
    // refused password drops the level to 0 only under the flDrop variant; otherwise the session
    // keeps its level.
    if (key == QLatin1String("PERM:AP1") || key == QLatin1String("PERM:AP2")) {
        const bool super = key.endsWith(QLatin1Char('2'));
        const QString& digest = super ? m_SuperAdminDigest : m_AdminDigest;
        if (!IsDigest(value) || TakenDigest(value) != digest) {
            if (m_Scenario.Variants.FailedLogin == TSimVariants::flDrop)
                m_Level = 0;
            return refuse(QStringLiteral("password refused"));
        }
        m_Level = super ? 2 : 1;
        AddDebug(QStringLiteral("DEBUG"), super ? QStringLiteral("Super administrator login") : QStringLiteral("Administrator login"));
        return ok;
    }
    // PERM:APC1, PERM:APC2
    const bool super = key.endsWith(QLatin1Char('2'));
    // Changing a password needs at least the level it grants: 1 for APC1, 2 for APC2.
    if (m_Level < (super ? 2 : 1))
        return refuse(QStringLiteral("password change needs a higher level"));
    // Under strict digests any lower-case letter makes the two sides differ, and the value is
    // refused. Otherwise only the digest form is checked.
    if (!IsDigest(value) || TakenDigest(value) != value.toUpper())
        return refuse(QStringLiteral("not a digest"));
    (super ? m_SuperAdminDigest : m_AdminDigest) = value.toUpper();
    AddDebug(QStringLiteral("MSG"), super ? QStringLiteral("Super administrator password changed")
                                          : QStringLiteral("Administrator password changed"));
    return ok;
}

TSimModule::TReply TSimModule::SessionCommand(const QString& key, const QString& value)
{
    if (key == QLatin1String("REM:STATE")) {
        if (!IsSwitchValue(value))
            return TReply{false, false, QStringLiteral("REM:STATE takes 0 or 1")};
        m_RemState = value;
        return TReply{true, false, QString()};
    }
    // REM:STOP
    if (value != QLatin1String("1"))
        return TReply{false, false, QStringLiteral("REM:STOP takes 1")};
    ResetSession();
    return TReply{true, false, QString()};
}
