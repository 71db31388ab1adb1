// How the directory's answers are read and what its refusals lead to.

#include "WUX.Next.Records.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

// Parses raw bytes into an object. The cases below show that an array, HTML or empty input leave
// every key missing.
QJsonObject Obj(const char* json) { return WuxNextResponse::Parse(QByteArray(json)); }

struct TTextCase {
    const char* Body;
    const char* Key;
    const char* Text;
    bool Boolean;
};

TEST(WuxNextResponse, ValuesAreReadAsTextWithoutQuotes)
{
    // Text returns strings without their quotes, even inner ones ("say \"hi\"" gives say hi).
    // Numbers come exactly as written: a 20-digit value beyond 64-bit range, "-0.50" with its
    // zero, and "1E+3". Arrays come as [a,b]. Null and missing keys give empty. Boolean is true
    // only for JSON true or the exact string "true"; "True" gives false.
    const TTextCase cases[] = {
        {R"({"k":"abc"})", "k", "abc", false},
        {R"({"k":"say \"hi\""})", "k", "say hi", false},
        {R"({"k":true})", "k", "true", true},
        {R"({"k":"true"})", "k", "true", true},
        {R"({"k":"True"})", "k", "True", false},
        {R"({"k":false})", "k", "false", false},
        {R"({"k":5101})", "k", "5101", false},
        // Numbers come as the directory wrote them, however long: an ICC or id is no quantity.
        {R"({"k":8936300000000000001})", "k", "8936300000000000001", false},
        {R"({"k":89363000000000000012})", "k", "89363000000000000012", false},
        {R"({"k": -0.50 ,"x":1})", "k", "-0.50", false},
        {R"({"k":1E+3})", "k", "1E+3", false},
        {R"({"k":[12345678901234567890,"7"]})", "k", "[12345678901234567890,7]", false},
        {R"({"k":"a \"1\" 2","n":3})", "k", "a 1 2", false},
        {R"({"k":null})", "k", "", false},
        {R"({"k":["a","b"]})", "k", "[a,b]", false},
        {R"({"other":"x"})", "k", "", false},               // missing key
        {R"(["k","v"])", "k", "", false},                   // not an object
        {R"(<html>k</html>)", "k", "", false},              // not JSON
        {"", "k", "", false},
    };
    for (const TTextCase& c : cases) {
        SCOPED_TRACE(c.Body);
        const QJsonObject o = Obj(c.Body);
        EXPECT_EQ(WuxNextResponse::Text(o, QLatin1String(c.Key)), QLatin1String(c.Text));
        EXPECT_EQ(WuxNextResponse::Boolean(o, QLatin1String(c.Key)), c.Boolean);
    }
}

TEST(WuxNextResponse, FirmwareVersionLosesEveryVAndNull)
{
    // Every v or V is removed, not just a leading one, so "V2.1-rev" becomes "2.1-re". The string
    // "null", JSON null and a missing key all give empty.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"firmwareVersion":"v2.14.3"})", "2.14.3"},
        {R"({"firmwareVersion":"V2.1-rev"})", "2.1-re"},
        {R"({"firmwareVersion":"null"})", ""},
        {R"({"firmwareVersion":null})", ""},
        {R"({})", ""},
    };
    for (const auto& [body, expected] : cases)
        EXPECT_EQ(WuxNextResponse::FirmwareVersion(Obj(body)), QLatin1String(expected)) << body;
}

TEST(WuxNextResponse, CommonSessionAndConnectionParameters)
{
    // The host name arrives with quotes of its own, which are stripped. The port arrives as the
    // string "5101" and becomes the number. A refusal may send successful as the string "false".
    const QJsonObject ok = Obj(R"({"successful":true,"errorMessage":"","sessionId":"S-1",
        "serverHostName":"\"qiv.example\"","serverPort":"5101","remoterId":"A1F"})");
    EXPECT_TRUE(WuxNextResponse::Common(ok).Successful);
    EXPECT_EQ(WuxNextResponse::SessionId(ok), "S-1");
    const TWuxNextConnectionParameters p = WuxNextResponse::ConnectionParameters(ok);
    EXPECT_EQ(p.Host, "qiv.example");
    EXPECT_EQ(p.Port, 5101);
    EXPECT_EQ(p.RemoterIdentifier, "A1F");

    const QJsonObject refused = Obj(R"({"successful":"false","errorMessage":"User blocked"})");
    EXPECT_FALSE(WuxNextResponse::Common(refused).Successful);
    EXPECT_EQ(WuxNextResponse::Common(refused).ErrorMessage, "User blocked");

    // Anything missing or malformed stays empty.
    for (const char* body : {"{}", "[1,2]", "not json", R"({"serverPort":"x51"})"}) {
        // "x51" is no number, so Port stays 0. None of these bodies counts as successful.
        const TWuxNextConnectionParameters e = WuxNextResponse::ConnectionParameters(Obj(body));
        EXPECT_TRUE(e.Host.isEmpty() && e.RemoterIdentifier.isEmpty() && e.Port == 0) << body;
        EXPECT_FALSE(WuxNextResponse::Common(Obj(body)).Successful) << body;
    }
}

TEST(WuxNextResponse, DeviceListWithDistinctAccountsAndIccs)
{
    const QJsonObject o = Obj(R"({"hash":"h1","devices":[
        {"id":"d1","isBlocked":true,"isSuspended":"true","serialNumber":"S1","firmwareVersion":"v1.2",
         "deviceType":"T","connectionInfos":[{"accountNumber":"12","icc":"89A"},{"accountNumber":"1","icc":"89A"},
                                            {"accountNumber":"12","icc":""},{"icc":"89B"}]},
        {"id":7},
        "not a device"]})");
    EXPECT_EQ(WuxNextResponse::Hash(o), "h1");
    const TDeviceList list = WuxNextResponse::Devices(o);
    // "not a device" is skipped, while {"id":7} is kept as a device whose id reads "7".
    ASSERT_EQ(list.size(), 2u);
    const TDevice& d = *list[0];
    EXPECT_EQ(d.m_Id, "d1");
    EXPECT_TRUE(d.m_IsBlocked);
    EXPECT_TRUE(d.m_IsSuspended);
    EXPECT_EQ(d.m_SerialNumber, "S1");
    EXPECT_EQ(d.m_FirmwareVersion, "1.2");
    EXPECT_EQ(d.m_DeviceType, "T");
    EXPECT_EQ(d.m_ConnectionInfos.size(), 4u);
    // "1" is its own account even though "12" contains it; empty entries are left out.
    EXPECT_EQ(d.AccountNumbers(), "12,1");
    // ICCs are also listed once each in first-seen order, leaving out the empty one. The entry
    // without an account number adds only its ICC.
    EXPECT_EQ(d.Iccs(), "89A,89B");
    const TDevice& bare = *list[1];
    EXPECT_EQ(bare.m_Id, "7");
    EXPECT_FALSE(bare.m_IsBlocked);
    EXPECT_TRUE(bare.AccountNumbers().isEmpty());

    // A "devices" value that is not an array, or a body that is not an object, gives an empty
    // list.
    EXPECT_TRUE(WuxNextResponse::Devices(Obj(R"({"devices":"none"})")).empty());
    EXPECT_TRUE(WuxNextResponse::Devices(Obj("[]")).empty());
}

// The login body stays valid JSON with a quote in the password. The list request sends a hash of a
// single space.
TEST(WuxNextRequest, BodiesCarryTheirKeys)
{
    const auto keys = [](const QByteArray& body) { return QJsonDocument::fromJson(body).object(); };
    const QJsonObject login = keys(WuxNextRequest::Login("ACME", "ann", "p\"w"));
    EXPECT_EQ(login.value("companyName").toString(), "ACME");
    EXPECT_EQ(login.value("userName").toString(), "ann");
    EXPECT_EQ(login.value("password").toString(), "p\"w");
    const QJsonObject list = keys(WuxNextRequest::DeviceList("S"));
    EXPECT_EQ(list.value("sessionId").toString(), "S");
    EXPECT_EQ(list.value("hash").toString(), " ");
    const QJsonObject remoter = keys(WuxNextRequest::RemoterIdentifier("S", "dev-9"));
    EXPECT_EQ(remoter.value("deviceId").toString(), "dev-9");
    EXPECT_EQ(keys(WuxNextRequest::Logout("S")).value("sessionId").toString(), "S");
}

// Password and session values are replaced by *** while other values stay readable.
TEST(WuxNextRequest, LoggedBodiesHideThePasswordAndSession)
{
    const QString login = WuxNextRequest::MaskedForLog(WuxNextRequest::Login("ACME", "ann", "Secret99"));
    EXPECT_FALSE(login.contains("Secret99"));
    EXPECT_TRUE(login.contains("ACME"));
    EXPECT_TRUE(login.contains("***"));
    const QString list = WuxNextRequest::MaskedForLog(WuxNextRequest::RemoterIdentifier("SESSION-7", "dev-9"));
    EXPECT_FALSE(list.contains("SESSION-7"));
    EXPECT_TRUE(list.contains("dev-9"));
    // A password=value form outside JSON is masked too.
    EXPECT_FALSE(WuxNextRequest::MaskedForLog("password=Secret99").contains("Secret99"));
}

struct TErrorCase {
    const char* Message;
    TWuxNextStatus Login, DeviceList, RemoterIdentifier;
};

// Messages match exactly, so "user blocked" in lower case is unknown. Any message a request does
// not know returns the fallback passed as the second argument. Here that is nsConnecting, which
// the table can tell apart from every mapped status.
TEST(WuxNextErrors, EachRequestMapsItsOwnErrors)
{
    const TWuxNextStatus u = nsConnecting;   // stands for "not one the request knows"
    const TErrorCase cases[] = {
        {"Invalid username or password", nsAutheticationFailed, u, u},
        {"User blocked", nsBlocked, nsBlocked, u},
        {"Company blocked", nsBlocked, nsBlocked, u},
        {"Internal error", nsConnectionFailed, nsConnectionFailed, nsConnectionFailed},
        {"Unauthorized", u, nsConnectionFailed, nsAutheticationFailed},
        {"Access denied", u, u, nsAutheticationFailed},
        {"Invalid request", u, u, nsAutheticationFailed},
        {"user blocked", u, u, u},
        {"", u, u, u},
    };
    for (const TErrorCase& c : cases) {
        SCOPED_TRACE(c.Message);
        EXPECT_EQ(WuxNextErrors::AfterLogin(QLatin1String(c.Message), u), c.Login);
        EXPECT_EQ(WuxNextErrors::AfterDeviceList(QLatin1String(c.Message), u), c.DeviceList);
        EXPECT_EQ(WuxNextErrors::AfterRemoterIdentifier(QLatin1String(c.Message), u), c.RemoterIdentifier);
    }
}

} // namespace
