// The identifiers a QIV connection is made with, from the group and module identifier typed.

#include "Connection.QivIdentifiers.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

struct TGroupCase {
    const char* Group;
    const char* Code;
};

TEST(QivIdentifiers, GroupCodeFromTheTypedGroup)
{
    const TGroupCase cases[] = {
        {"100123456789012345678", "256"},      // 21 characters beginning "100"
        {"100-1234-5678-9012-345678", "256"},  // the same once the dashes are gone
        {"100123", "101"},                     // shorter: (16 - 0) * 16 + 1
        {"A5", "0BA"},                         // (16 - 5) * 16 + 10
        {"0F12", "010"},                       // (16 - 15) * 16 + 0
        {"1-F3", "011"},                       // dashes go before the digits are taken
        {"a5", "000"},                         // only upper-case letters count as stored
        {"G1", "000"},
        {"-1F", "000"},
        {"5", "000"},
        {"5Z", "000"},
        {"", "000"},
    };
    for (const TGroupCase& c : cases)
        EXPECT_EQ(QivGroupCode(QLatin1String(c.Group)), QLatin1String(c.Code)) << c.Group;
}

// The one check of the module's three hex digits, shared by the window, the registry dialogs,
// the directory's answers and the command-line program.
TEST(QivIdentifiers, ModuleIdentifierIsExactlyThreeHexDigits)
{
    const struct {
        const char* Text;
        bool Taken;
    } cases[] = {
        {"A1F", true}, {"a1f", true}, {"000", true}, {"FFF", true},
        {"A1", false}, {"A1FF", false}, {"G12", false}, {" A1", false}, {"A1F\n", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsQivModuleIdentifier(QString::fromLatin1(c.Text)), c.Taken) << c.Text;
    // Digits of other scripts are no hex digits here.
    EXPECT_FALSE(IsQivModuleIdentifier(QStringLiteral("\uFF11\uFF12\uFF13")));
}

TEST(QivIdentifiers, ModuleAndOwnIdentifiers)
{
    const TQivIdentifiers fixed = MakeQivIdentifiers(QStringLiteral("A5"), QStringLiteral("123"), false);
    EXPECT_EQ(fixed.ModuleIdentifier, 0x0BA123u);
    EXPECT_EQ(fixed.OwnIdentifier, 0x0BAFFEu);
    EXPECT_EQ(MakeQivIdentifiers(QStringLiteral("100123456789012345678"), QStringLiteral("7F0"), false).ModuleIdentifier,
              0x2567F0u);

    // Several remoters: each connection its own identifier after "11".
    QSet<uint32_t> seen;
    for (int i = 0; i < 32; ++i) {
        const TQivIdentifiers multi = MakeQivIdentifiers(QStringLiteral("A5"), QStringLiteral("123"), true);
        EXPECT_GE(multi.OwnIdentifier, 0x11001u);
        EXPECT_LE(multi.OwnIdentifier, 0x11FFFu);
        EXPECT_EQ(multi.ModuleIdentifier, 0x0BA123u);
        seen.insert(multi.OwnIdentifier);
    }
    EXPECT_GT(seen.size(), 1);
}

} // namespace
