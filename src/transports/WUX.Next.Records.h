#pragma once
// The requests and answers of the WUX.Next device directory: the JSON bodies the client posts,
// how it reads the answers (every value as text without double quotes, booleans as "true",
// firmware versions without "v"), and which status each service error leads to.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

enum TWuxNextStatus {
    nsConnecting, nsConnected, nsConnectionFailed, ncDisconnecting, nsDisconnected, nsAuthenticated,
    nsAutheticationFailed, nsBlocked
};
QString WuxNextStatusName(TWuxNextStatus status);

enum TWuxNextClientTodoType { tdNothing, tdGetDeviceList, tdGetRemoterIdentifier };

struct TWuxNextConnectionParameters {
    QString Host;
    int Port = 0;
    QString RemoterIdentifier;
};

class TConnectionInfo {
public:
    QString m_AccountNumber;
    QString m_Icc;
};

class TDevice {
public:
    QString m_Id;
    bool m_IsBlocked = false;
    bool m_IsSuspended = false;
    QString m_SerialNumber;
    QString m_FirmwareVersion;
    QString m_DeviceType;
    std::vector<std::unique_ptr<TConnectionInfo>> m_ConnectionInfos;

    // The distinct non-empty account numbers (ICCs) of the connection entries, joined by ",".
    QString AccountNumbers() const;
    QString Iccs() const;
};
using TDeviceList = std::vector<std::unique_ptr<TDevice>>;

// Request paths and bodies.
namespace WuxNextRequest {
inline constexpr const char* LoginPath = "/api/auth/login";
inline constexpr const char* DeviceListPath = "/api/devices/getDeviceList";
inline constexpr const char* RemoterIdentifierPath = "/api/remoter/getRemoterIdentifier";
inline constexpr const char* LogoutPath = "/api/auth/logout";

QByteArray Login(const QString& companyName, const QString& userName, const QString& password);
QByteArray DeviceList(const QString& sessionId);
QByteArray RemoterIdentifier(const QString& sessionId, const QString& deviceId);
QByteArray Logout(const QString& sessionId);

// The body as it may be logged: the values of "password" and "sessionId" replaced by "***".
// A body that is not a JSON object is not shown at all.
QString MaskedForLog(const QByteArray& body);
} // namespace WuxNextRequest

// Reading the answers. A key that is missing, or a body that is not a JSON object, gives an
// empty text (false, 0).
// Numbers are read as the exact text the directory sent.
namespace WuxNextResponse {
QJsonObject Parse(const QByteArray& body);
bool ParseObject(const QByteArray& body, QJsonObject* object);   // false: no JSON object
QString Text(const QJsonObject& object, const QString& key);
bool Boolean(const QJsonObject& object, const QString& key);
int Integer(const QJsonObject& object, const QString& key);
QString FirmwareVersion(const QJsonObject& object);

struct TCommon {
    bool Successful = false;
    QString ErrorMessage;
};
TCommon Common(const QJsonObject& object);
QString SessionId(const QJsonObject& object);
QString Hash(const QJsonObject& object);
TDeviceList Devices(const QJsonObject& object);
std::unique_ptr<TDevice> Device(const QJsonObject& object);
TWuxNextConnectionParameters ConnectionParameters(const QJsonObject& object);
} // namespace WuxNextResponse

// The status a refused request leaves the client in; `unchanged` when the error text is not one
// the request knows.
namespace WuxNextErrors {
TWuxNextStatus AfterLogin(const QString& errorMessage, TWuxNextStatus unchanged);
TWuxNextStatus AfterDeviceList(const QString& errorMessage, TWuxNextStatus unchanged);
TWuxNextStatus AfterRemoterIdentifier(const QString& errorMessage, TWuxNextStatus unchanged);
} // namespace WuxNextErrors
