/*
 * Builds the JSON bodies posted to the device directory and reads its answers. Before parsing, an
 * answer's bare numbers are quoted so they keep their exact digits. Every value is then fetched as
 * text with all double quotes removed, and booleans, integers, firmware versions, devices and
 * connection parameters are derived from that text. The error texts the service returns are mapped
 * to a client status for each request kind. Requests, answers and error mapping share only the
 * record types and the status enum.
 */
#include "WUX.Next.Records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QStringList>

#include <cctype>

QString WuxNextStatusName(TWuxNextStatus status)
{
    switch (status) {
    case nsConnecting: return QStringLiteral("nsConnecting");
    case nsConnected: return QStringLiteral("nsConnected");
    case nsConnectionFailed: return QStringLiteral("nsConnectionFailed");
    case ncDisconnecting: return QStringLiteral("ncDisconnecting");
    case nsDisconnected: return QStringLiteral("nsDisconnected");
    case nsAuthenticated: return QStringLiteral("nsAuthenticated");
    case nsAutheticationFailed: return QStringLiteral("nsAutheticationFailed");
    case nsBlocked: return QStringLiteral("nsBlocked");
    }
    // A value outside the listed enumerators is shown as its number, e.g. 9 gives "9".
    return QString::number(int(status));
}

namespace {
// Exact comparison: a text that is only part of an earlier entry ("1" after "12") is its own entry.
QString JoinDistinct(const std::vector<std::unique_ptr<TConnectionInfo>>& infos, QString TConnectionInfo::*field)
{
    // Entries keep their first-seen order: account numbers "12", "12", "" and "3" give "12,3".
    QStringList out;
    for (const auto& info : infos) {
        const QString& value = (*info).*field;
        if (!value.isEmpty() && !out.contains(value))
            out << value;
    }
    return out.join(QLatin1Char(','));
}

QByteArray Compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }
} // namespace

QString TDevice::AccountNumbers() const { return JoinDistinct(m_ConnectionInfos, &TConnectionInfo::m_AccountNumber); }
QString TDevice::Iccs() const { return JoinDistinct(m_ConnectionInfos, &TConnectionInfo::m_Icc); }

// ---------------------------------------------------------------------------------------------

namespace WuxNextRequest {

// QJsonObject keeps its keys sorted, so the body's key order does not follow the order written
// here.
QByteArray Login(const QString& companyName, const QString& userName, const QString& password)
{
    return Compact({{QStringLiteral("companyName"), companyName}, {QStringLiteral("userName"), userName},
                    {QStringLiteral("password"), password}});
}

QByteArray DeviceList(const QString& sessionId)
{
    // The hash field is always sent as a single blank; only the session id varies.
    return Compact({{QStringLiteral("sessionId"), sessionId}, {QStringLiteral("hash"), QStringLiteral(" ")}});
}

QByteArray RemoterIdentifier(const QString& sessionId, const QString& deviceId)
{
    return Compact({{QStringLiteral("sessionId"), sessionId}, {QStringLiteral("deviceId"), deviceId}});
}

QByteArray Logout(const QString& sessionId) { return Compact({{QStringLiteral("sessionId"), sessionId}}); }

QString MaskedForLog(const QByteArray& body)
{
    // The body is parsed without NumbersAsText, so logged numbers may differ in form from the sent
    // text.
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return QStringLiteral("(%1 bytes)").arg(body.size());
    QJsonObject o = doc.object();
    // Only top-level keys are masked; a key absent from the body is not added.
    for (const char* key : {"password", "sessionId"})
        if (o.contains(QLatin1String(key)))
            o[QLatin1String(key)] = QStringLiteral("***");
    return QString::fromUtf8(Compact(o));
}

} // namespace WuxNextRequest

// ---------------------------------------------------------------------------------------------

namespace WuxNextResponse {

namespace {
// The JSON text with every number outside a string put in quotes, so that it is kept as the
// directory wrote it: the document reader would turn a 19- or 20-digit ICC or id into a double
// ("8.9363e+18"). Text that is no JSON stays no JSON.
QByteArray NumbersAsText(const QByteArray& body)
{
    QByteArray out;
    out.reserve(body.size() + 64);
    bool inString = false;
    // A backslash inside a string copies the next byte too, so an escaped quote does not end the
    // string.
    for (qsizetype i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < body.size())
                out += body[++i];
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            out += c;
            continue;
        }
        // Only a run starting with '-' or a digit is quoted; true, false and null pass unchanged.
        // For example {"port":443,"n":-1.5} becomes {"port":"443","n":"-1.5"}.
        if (c == '-' || (c >= '0' && c <= '9')) {
            qsizetype end = i + 1;
            while (end < body.size() && (std::isdigit(static_cast<unsigned char>(body[end])) || body[end] == '.'
                                         || body[end] == 'e' || body[end] == 'E' || body[end] == '+' || body[end] == '-'))
                ++end;
            out += '"';
            out += body.mid(i, end - i);
            out += '"';
            // The loop's ++i then resumes at the first byte after the number.
            i = end - 1;
            continue;
        }
        out += c;
    }
    return out;
}
} // namespace

bool ParseObject(const QByteArray& body, QJsonObject* object)
{
    // The object is assigned in every case, so a caller sees an empty object, not its earlier
    // contents, after a failed parse.
    const QJsonDocument doc = QJsonDocument::fromJson(NumbersAsText(body));
    *object = doc.isObject() ? doc.object() : QJsonObject();
    return doc.isObject();
}

QJsonObject Parse(const QByteArray& body)
{
    QJsonObject object;
    // The success flag is dropped; an answer that is no object reads as an empty object, so every
    // key reads as missing.
    ParseObject(body, &object);
    return object;
}

QString Text(const QJsonObject& object, const QString& key)
{
    const QJsonValue v = object.value(key);
    QString text;
    switch (v.type()) {
    case QJsonValue::Undefined:
    // A missing key and a JSON null both give an empty text, which Boolean reads as false and
    // Integer as 0.
    case QJsonValue::Null: return QString();
    case QJsonValue::String: text = v.toString(); break;
    case QJsonValue::Bool: text = v.toBool() ? QStringLiteral("true") : QStringLiteral("false"); break;
    // This branch is reached only by numbers NumbersAsText did not quote, since quoted numbers
    // arrive as strings; 17 significant digits keep a double's value.
    case QJsonValue::Double: text = QString::number(v.toDouble(), 'g', 17); break;
    case QJsonValue::Array: text = QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)); break;
    case QJsonValue::Object: text = QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact)); break;
    }
    // Every double quote is removed, not just the outer ones: the array ["a","b"] reads as [a,b].
    return text.remove(QLatin1Char('"'));
}

// Only the exact text "true" counts, whether sent as a JSON boolean or as a string; "True" and 1
// are false.
bool Boolean(const QJsonObject& object, const QString& key) { return Text(object, key) == QLatin1String("true"); }

int Integer(const QJsonObject& object, const QString& key)
{
    bool ok = false;
    // "443" gives 443, while "1.5", "abc" and a value beyond the int range fail toInt and give 0.
    const int value = Text(object, key).trimmed().toInt(&ok);
    return ok ? value : 0;
}

QString FirmwareVersion(const QJsonObject& object)
{
    QString text = Text(object, QStringLiteral("firmwareVersion"));
    // A firmware version sent as the string "null" reads as empty, like a JSON null.
    if (text == QLatin1String("null"))
        return QString();
    // Every 'v' or 'V' anywhere is removed, so "v1.2" gives "1.2".
    return text.remove(QLatin1Char('v'), Qt::CaseInsensitive);
}

TCommon Common(const QJsonObject& object)
{
    return {Boolean(object, QStringLiteral("successful")), Text(object, QStringLiteral("errorMessage"))};
}

QString SessionId(const QJsonObject& object) { return Text(object, QStringLiteral("sessionId")); }
QString Hash(const QJsonObject& object) { return Text(object, QStringLiteral("hash")); }

std::unique_ptr<TDevice> Device(const QJsonObject& object)
{
    auto d = std::make_unique<TDevice>();
    d->m_Id = Text(object, QStringLiteral("id"));
    d->m_IsBlocked = Boolean(object, QStringLiteral("isBlocked"));
    d->m_IsSuspended = Boolean(object, QStringLiteral("isSuspended"));
    d->m_SerialNumber = Text(object, QStringLiteral("serialNumber"));
    d->m_FirmwareVersion = FirmwareVersion(object);
    d->m_DeviceType = Text(object, QStringLiteral("deviceType"));
    // A missing connectionInfos key yields an empty array, so the device then has no entries.
    for (const QJsonValue& v : object.value(QStringLiteral("connectionInfos")).toArray()) {
        // A non-object element reads as an empty object, so it still adds an entry with empty
        // account number and ICC.
        const QJsonObject c = v.toObject();
        auto info = std::make_unique<TConnectionInfo>();
        info->m_AccountNumber = Text(c, QStringLiteral("accountNumber"));
        info->m_Icc = Text(c, QStringLiteral("icc"));
        // Duplicate entries are kept here; AccountNumbers() and Iccs() drop the repeats when
        // joining.
        d->m_ConnectionInfos.push_back(std::move(info));
    }
    return d;
}

TDeviceList Devices(const QJsonObject& object)
{
    TDeviceList list;
    // Unlike connection entries, elements of devices that are not objects are skipped.
    for (const QJsonValue& v : object.value(QStringLiteral("devices")).toArray())
        if (v.isObject())
            list.push_back(Device(v.toObject()));
    return list;
}

TWuxNextConnectionParameters ConnectionParameters(const QJsonObject& object)
{
    // The port is 0 when serverPort is missing or not an integer.
    return {Text(object, QStringLiteral("serverHostName")), Integer(object, QStringLiteral("serverPort")),
            Text(object, QStringLiteral("remoterId"))};
}

} // namespace WuxNextResponse

// ---------------------------------------------------------------------------------------------

namespace WuxNextErrors {

TWuxNextStatus AfterLogin(const QString& e, TWuxNextStatus unchanged)
{
    // Comparisons are exact and case-sensitive; any other text, including an empty one, returns
    // unchanged.
    if (e == QLatin1String("Invalid username or password"))
        return nsAutheticationFailed;
    if (e == QLatin1String("User blocked") || e == QLatin1String("Company blocked"))
        return nsBlocked;
    if (e == QLatin1String("Internal error"))
        return nsConnectionFailed;
    return unchanged;
}

TWuxNextStatus AfterDeviceList(const QString& e, TWuxNextStatus unchanged)
{
    // The same "Unauthorized" text leads to nsConnectionFailed here but to nsAutheticationFailed
    // after a remoter identifier request.
    if (e == QLatin1String("Unauthorized") || e == QLatin1String("Internal error"))
        return nsConnectionFailed;
    if (e == QLatin1String("User blocked") || e == QLatin1String("Company blocked"))
        return nsBlocked;
    return unchanged;
}

TWuxNextStatus AfterRemoterIdentifier(const QString& e, TWuxNextStatus unchanged)
{
    if (e == QLatin1String("Unauthorized") || e == QLatin1String("Access denied") || e == QLatin1String("Invalid request"))
        return nsAutheticationFailed;
    if (e == QLatin1String("Internal error"))
        return nsConnectionFailed;
    return unchanged;
}

} // namespace WuxNextErrors
