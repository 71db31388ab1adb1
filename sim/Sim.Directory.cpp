/*
 * Runs a loopback HTTPS directory: certificates come from the openssl program or are reused while
 * still valid, the scenario comes from JSON or is built in, and the server answers POSTed requests
 * from it. Listen loads the certificate and key into a QSslServer, and each accepted socket goes
 * to Incoming. Incoming gathers that socket's bytes in m_Buffers until the headers and the
 * Content-Length body are complete. Answer turns the request into a TAnswer, journaling it and
 * applying the scenario's fault, and needs no socket, so it can be called directly. Respond writes
 * the answer, at once, after a delay or byte by byte, and then closes the connection.
 */
#include "Sim.Directory.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QFileInfo>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <memory>

// ---------------------------------------------------------------------------------------------
// Certificates

namespace {
// Stdout and stderr are merged so that a failure message carries whatever openssl printed; false
// when the program cannot start within 10 s, crashes or exits with a nonzero code, waiting up to a
// minute for it to finish.
bool RunOpenssl(const QString& folder, const QStringList& arguments, QString* error)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), arguments);
    if (!p.waitForStarted(10000)) {
        *error = QStringLiteral("openssl could not be started: %1").arg(p.errorString());
        return false;
    }
    p.waitForFinished(60000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed: %2").arg(arguments.value(0), QString::fromLocal8Bit(p.readAll()).trimmed());
        return false;
    }
    return true;
}
} // namespace

bool TSimDirectoryCertificates::Generate(const QString& folder, TSimDirectoryCertificates* out, QString* error)
{
    // Lets the code below write *error unconditionally when the caller passes no error string.
    QString dummy;
    if (!error)
        error = &dummy;
    // The folder is limited to its owner (read, write, enter); a failure of either call is
    // reported as "Cannot create".
    if (!QDir().mkpath(folder)
        || !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        *error = QStringLiteral("Cannot create %1").arg(folder);
        return false;
    }
    // The extension file read by the third openssl step: it marks the server certificate as no CA,
    // for TLS server use, and valid for localhost and 127.0.0.1.
    QFile ext(folder + QStringLiteral("/server.ext"));
    if (!ext.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("Cannot write %1").arg(ext.fileName());
        return false;
    }
    ext.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
              "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n");
    ext.close();
    const QString days = QStringLiteral("2");
    // Order matters, since each step reads files the earlier ones wrote: a self-signed CA (ca.key,
    // ca.pem), then a server key and request for CN localhost, then server.pem signed by the CA
    // with server.ext; the first failing step stops the rest.
    const QList<QStringList> steps = {
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", days,
         "-subj", "/CN=novaSET test directory CA", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
        {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"},
        {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
         "server.pem", "-days", days, "-extfile", "server.ext"},
    };
    for (const QStringList& step : steps)
        if (!RunOpenssl(folder, step, error))
            return false;
    // Both private keys are narrowed to owner read/write; the result of this call is not checked.
    for (const char* key : {"/ca.key", "/server.key"})
        QFile::setPermissions(folder + QLatin1String(key), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // out is written only after every step succeeded, and it must not be null.
    out->Folder = folder;
    out->CaFile = folder + QStringLiteral("/ca.pem");
    out->CertificateFile = folder + QStringLiteral("/server.pem");
    out->KeyFile = folder + QStringLiteral("/server.key");
    return true;
}

bool TSimDirectoryCertificates::Usable(const QString& folder, TSimDirectoryCertificates* out, const QDateTime& at)
{
    // Paths are built exactly as Generate names them, so Usable finds what Generate wrote.
    const TSimDirectoryCertificates c{folder, folder + QStringLiteral("/ca.pem"), folder + QStringLiteral("/server.pem"),
                                      folder + QStringLiteral("/server.key")};
    // Only the key's presence is checked; the two certificates are checked by parsing them below.
    if (!QFileInfo::exists(c.KeyFile))
        return false;
    // One more hour is required: with at = 12:00, a certificate expiring at 12:30 is rejected, as
    // is one not yet effective at `at`. Only the first certificate in each file is looked at.
    const QDateTime needed = at.addSecs(3600);
    for (const QString& file : {c.CaFile, c.CertificateFile}) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(file, QSsl::Pem);
        if (certificates.isEmpty() || certificates.first().expiryDate() < needed
            || certificates.first().effectiveDate() > at)
            return false;
    }
    *out = c;
    return true;
}

QString TSimDirectoryCertificates::DefaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/novaset-sim/directory");
}

// ---------------------------------------------------------------------------------------------
// Scenario

bool TSimDirectoryScenario::FromJson(const QByteArray& json, TSimDirectoryScenario* out, QString* error)
{
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    // Fails both on a parse error and on valid JSON that is no object, such as an array; the
    // message tells which.
    if (!doc.isObject()) {
        if (error)
            *error = pe.error != QJsonParseError::NoError ? pe.errorString() + QStringLiteral(" at offset %1").arg(pe.offset)
                                                          : QStringLiteral("the scenario is not a JSON object");
        return false;
    }
    const QJsonObject o = doc.object();
    TSimDirectoryScenario s;
    // Only keys that are present override the defaults; a present key whose value is no string
    // sets the field to empty.
    const auto text = [&](const char* key, QString& into) {
        if (o.contains(QLatin1String(key)))
            into = o.value(QLatin1String(key)).toString();
    };
    text("company", s.Company);
    text("user", s.User);
    text("password", s.Password);
    text("sessionId", s.SessionId);
    // A missing "devices" gives an empty list. The id goes through QVariant so a numeric id such
    // as 1001 becomes the text "1001". A "connection" object is moved out of the device into
    // Connections under that id, so the device list answer never includes it.
    for (const QJsonValue& v : o.value(QStringLiteral("devices")).toArray()) {
        QJsonObject d = v.toObject();
        const QString id = d.value(QStringLiteral("id")).toVariant().toString();
        if (d.contains(QStringLiteral("connection"))) {
            s.Connections.insert(id, d.value(QStringLiteral("connection")).toObject());
            d.remove(QStringLiteral("connection"));
        }
        s.Devices.append(d);
    }
    // Values that are no strings become empty, and an empty fault matches none of the cases in
    // Answer.
    const QJsonObject faults = o.value(QStringLiteral("faults")).toObject();
    for (auto it = faults.begin(); it != faults.end(); ++it)
        s.Faults.insert(it.key(), it.value().toString());
    *out = s;
    return true;
}

bool TSimDirectoryScenario::FromFile(const QString& fileName, TSimDirectoryScenario* out, QString* error)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Cannot read %1: %2").arg(fileName, f.errorString());
        return false;
    }
    QString e;
    if (!FromJson(f.readAll(), out, &e)) {
        if (error)
            *error = fileName + QStringLiteral(": ") + e;
        return false;
    }
    return true;
}

TSimDirectoryScenario TSimDirectoryScenario::Default()
{
    TSimDirectoryScenario s;
    // One entry of a device's "connectionInfos" array.
    const auto info = [](const char* account, const char* icc) {
        return QJsonObject{{QStringLiteral("accountNumber"), QLatin1String(account)}, {QStringLiteral("icc"), QLatin1String(icc)}};
    };
    // dev-1003 has a null firmware version and no entry in Connections, so asking for its remoter
    // identifier is answered "Access denied".
    s.Devices = QJsonArray{
        QJsonObject{{"id", "dev-1001"}, {"isBlocked", false}, {"isSuspended", false}, {"serialNumber", "NS4-000123"},
                    {"firmwareVersion", "v2.14.3"}, {"deviceType", "novaSET 4G"},
                    {"connectionInfos", QJsonArray{info("1234", "8936300000000000123"), info("1235", "8936300000000000123")}}},
        QJsonObject{{"id", "dev-1002"}, {"isBlocked", false}, {"isSuspended", true}, {"serialNumber", "NS4-000124"},
                    {"firmwareVersion", "V2.13.0"}, {"deviceType", "novaSET 4G"},
                    {"connectionInfos", QJsonArray{info("2001", "8936300000000000124")}}},
        QJsonObject{{"id", "dev-1003"}, {"isBlocked", true}, {"isSuspended", false}, {"serialNumber", "NS2-000077"},
                    {"firmwareVersion", QJsonValue()}, {"deviceType", "novaSET 2G"}, {"connectionInfos", QJsonArray{}}},
    };
    s.Connections.insert(QStringLiteral("dev-1001"), QJsonObject{{"serverHostName", "127.0.0.1"}, {"serverPort", 5101}, {"remoterId", "A1F"}});
    s.Connections.insert(QStringLiteral("dev-1002"),
                         QJsonObject{{"serverHostName", "127.0.0.1"}, {"serverPort", 5102}, {"remoterId", "00:1A:2B:3C:4D:5E"}});
    return s;
}

// ---------------------------------------------------------------------------------------------
// Server

TSimDirectoryServer::TSimDirectoryServer(TSimDirectoryScenario scenario, QObject* parent)
    : QObject(parent), m_Scenario(std::move(scenario))
{
}

TSimDirectoryServer::~TSimDirectoryServer() = default;

bool TSimDirectoryServer::Listen(const TSimDirectoryCertificates& certificates, quint16 port, QString* error)
{
    QFile certFile(certificates.CertificateFile);
    QFile keyFile(certificates.KeyFile);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Cannot read the certificate or key in %1").arg(certificates.Folder);
        return false;
    }
    // Only the first PEM certificate in the file is read, and the key must be an unencrypted RSA
    // key; isNull catches either failing to parse.
    const QSslCertificate certificate(&certFile, QSsl::Pem);
    const QSslKey key(&keyFile, QSsl::Rsa, QSsl::Pem);
    if (certificate.isNull() || key.isNull()) {
        if (error)
            *error = QStringLiteral("The certificate or key in %1 is not valid").arg(certificates.Folder);
        return false;
    }
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setLocalCertificate(certificate);
    ssl.setPrivateKey(key);
    // Clients are never asked for a certificate of their own.
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
    ssl.setProtocol(QSsl::TlsV1_2OrLater);
    m_Server = new QSslServer(this);
    m_Server->setSslConfiguration(ssl);
    m_Server->setHandshakeTimeout(10000);
    // Both kinds of handshake failure feed the same counter read through HandshakeFailures().
    connect(m_Server, &QSslServer::errorOccurred, this, [this](QSslSocket*, QAbstractSocket::SocketError) { ++m_HandshakeFailures; });
    connect(m_Server, &QSslServer::handshakeInterruptedOnError, this, [this](QSslSocket*, const QSslError&) { ++m_HandshakeFailures; });
    // Drains every pending connection on each signal; anything that is not a QSslSocket is
    // skipped.
    connect(m_Server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (m_Server->hasPendingConnections())
            if (auto* s = qobject_cast<QSslSocket*>(m_Server->nextPendingConnection()))
                Incoming(s);
    });
    // Loopback only; with port 0 the system picks a port, which Port() then reports.
    if (!m_Server->listen(QHostAddress::LocalHost, port)) {
        if (error)
            *error = QStringLiteral("Cannot listen on port %1: %2").arg(port).arg(m_Server->errorString());
        return false;
    }
    return true;
}

// 0 before a successful Listen.
quint16 TSimDirectoryServer::Port() const { return m_Server ? m_Server->serverPort() : 0; }

QStringList TSimDirectoryServer::JournalPaths() const
{
    QStringList out;
    for (const TRequest& r : m_Journal)
        out << r.Path;
    return out;
}

void TSimDirectoryServer::Incoming(QSslSocket* socket)
{
    // The socket deletes itself once disconnected, and its destruction drops its buffer, so
    // m_Buffers keeps no entry for a dead socket.
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QObject::destroyed, this, [this, socket] { m_Buffers.remove(socket); });
    // Waits for the blank line ending the headers and then for the whole body; with the headers
    // ending at offset 100 and "Content-Length: 20", 124 bytes must have arrived.
    connect(socket, &QSslSocket::readyRead, this, [this, socket] {
        QByteArray& buffer = m_Buffers[socket];
        buffer += socket->readAll();
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        qsizetype length = 0;
        for (const QByteArray& line : lines)
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (buffer.size() < end + 4 + length)
            return;
        // From "POST /api/auth/login HTTP/1.1" the method is word 0 and the path word 1.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        const QString path = QString::fromLatin1(first.value(1));
        const QByteArray body = buffer.mid(end + 4, length);
        // Bytes after the body are discarded with the buffer; each response closes the connection,
        // so one request per connection is served.
        buffer.clear();
        // A method other than POST gets 405 without reaching Answer, so it is neither journaled
        // nor signalled.
        const TAnswer answer = first.value(0) == "POST" ? Answer(path, body) : TAnswer{405, "{}", 0};
        if (answer.DelayMs > 0) {
            // The socket can disconnect and delete itself during the delay; the QPointer then
            // reads null and nothing is sent.
            QPointer<QSslSocket> guarded(socket);
            QTimer::singleShot(answer.DelayMs, this, [this, guarded, answer] {
                if (guarded)
                    Respond(guarded, answer);
            });
        } else {
            Respond(socket, answer);
        }
    });
}

void TSimDirectoryServer::Respond(QSslSocket* socket, const TAnswer& answer)
{
    // 200 gives "OK", any other status carrying a Location gives "Temporary Redirect", everything
    // else "Error" (404, 405, "status:N").
    const QByteArray reason = answer.Status == 200 ? "OK" : answer.Location.isEmpty() ? "Error" : "Temporary Redirect";
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.Status) + ' ' + reason + "\r\n"
                      "Content-Type: application/json\r\nConnection: close\r\n";
    if (!answer.Location.isEmpty())
        head += "Location: " + answer.Location + "\r\n";
    // Content-Length always states the full body, even when it goes out one byte at a time.
    head += "Content-Length: " + QByteArray::number(answer.Body.size()) + "\r\n\r\n";
    if (answer.TrickleMs <= 0 || answer.Body.isEmpty()) {
        socket->write(head + answer.Body);
        // disconnectFromHost closes only after the data already written has been sent.
        socket->disconnectFromHost();
        return;
    }
    // A byte now and then keeps a read timeout that restarts on every piece from ever firing.
    socket->write(head);
    // The timer and the lambda's context are both the socket, so neither outlives it; the shared
    // counter keeps the position between ticks.
    auto* timer = new QTimer(socket);
    auto sent = std::make_shared<qsizetype>(0);
    connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body = answer.Body] {
        // One byte per tick: a 50-byte body under "trickle:20" takes about a second.
        socket->write(body.mid((*sent)++, 1));
        if (*sent >= body.size()) {
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start(answer.TrickleMs);
}

TSimDirectoryServer::TAnswer TSimDirectoryServer::Answer(const QString& requestPath, const QByteArray& body)
{
    // Every request reaching Answer is journaled, 404s and faulted ones included; a body that is
    // no JSON object reads as an empty object, so its fields compare as empty.
    m_Journal.push_back({requestPath, body});
    const QJsonObject request = QJsonDocument::fromJson(body).object();
    static const QString moved = QStringLiteral("/moved");
    // "/moved/api/auth/login" becomes "/api/auth/login" with wasMoved set.
    const bool wasMoved = requestPath.startsWith(moved + QLatin1Char('/'));
    const QString path = wasMoved ? requestPath.mid(moved.size()) : requestPath;
    const QString name = path == QLatin1String("/api/auth/login")                    ? QStringLiteral("login")
                         : path == QLatin1String("/api/devices/getDeviceList")        ? QStringLiteral("deviceList")
                         : path == QLatin1String("/api/remoter/getRemoterIdentifier") ? QStringLiteral("remoterIdentifier")
                         : path == QLatin1String("/api/auth/logout")                  ? QStringLiteral("logout")
                                                                                       : QString();
    // Emitted with the path as received, "/moved" prefix included, before any fault applies.
    emit RequestServed(requestPath);
    if (name.isEmpty())
        return {404, R"({"successful":false,"errorMessage":"Not found"})", 0};
    const auto json = [](const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); };
    const auto refused = [&](const QString& message) {
        return json({{QStringLiteral("successful"), false}, {QStringLiteral("errorMessage"), message}});
    };
    TAnswer answer;
    // A moved request skips the fault lookup, so a redirect never leads to another redirect.
    const QString fault = wasMoved ? QString() : m_Scenario.Faults.value(name);
    if (fault.startsWith(QLatin1String("redirect:"))) {
        answer.Status = 307;
        answer.Location = QStringLiteral("%1://localhost:%2%3%4").arg(fault.mid(9)).arg(Port()).arg(moved, path).toLatin1();
        answer.Body = "{}";
        return answer;
    }
    // "slow:" and "trickle:" do not return: the normal answer is computed and only its delivery
    // changes; a trickle interval is at least 1 ms.
    if (fault.startsWith(QLatin1String("slow:")))
        answer.DelayMs = fault.mid(5).toInt();
    if (fault.startsWith(QLatin1String("trickle:")))
        answer.TrickleMs = std::max(1, fault.mid(8).toInt());
    if (fault.startsWith(QLatin1String("huge:"))) {
        // A well-formed refusal padded to the size asked for.
        const qsizetype size = fault.mid(5).toLongLong();
        answer.Body = R"({"successful":false,"errorMessage":"Internal error","padding":")"
                      + QByteArray(std::max<qsizetype>(0, size - 70), 'x') + "\"}";
        return answer;
    }
    // These faults are answered with status 200 and "successful": false carrying the message given
    // here.
    static const QHash<QString, QString> serviceErrors = {
        {"userBlocked", "User blocked"}, {"companyBlocked", "Company blocked"}, {"internalError", "Internal error"},
        {"unauthorized", "Unauthorized"}, {"accessDenied", "Access denied"}, {"invalidRequest", "Invalid request"}};
    if (fault.startsWith(QLatin1String("status:"))) {
        // A status that is not a number gives status 0.
        answer.Status = fault.mid(7).toInt();
        answer.Body = "<html><body>Error</body></html>";
        return answer;
    }
    if (fault == QLatin1String("notJson")) {
        answer.Body = "<html><body>Service is being updated</body></html>";
        return answer;
    }
    if (fault == QLatin1String("notObject")) {
        answer.Body = R"(["successful", true])";
        return answer;
    }
    if (serviceErrors.contains(fault)) {
        answer.Body = refused(serviceErrors.value(fault));
        return answer;
    }
    // Read before branching; a login request does not need it.
    const QString session = request.value(QStringLiteral("sessionId")).toString();
    // All three credentials must match the scenario exactly; on success the scenario's session id
    // is handed out.
    if (name == QLatin1String("login")) {
        if (request.value(QStringLiteral("companyName")).toString() != m_Scenario.Company
            || request.value(QStringLiteral("userName")).toString() != m_Scenario.User
            || request.value(QStringLiteral("password")).toString() != m_Scenario.Password) {
            answer.Body = refused(QStringLiteral("Invalid username or password"));
            return answer;
        }
        answer.Body = json({{QStringLiteral("successful"), true}, {QStringLiteral("errorMessage"), QString()},
                            {QStringLiteral("sessionId"), m_Scenario.SessionId}});
        return answer;
    }
    // Every request other than login, logout included, must carry the scenario's session id.
    if (session != m_Scenario.SessionId) {
        answer.Body = refused(QStringLiteral("Unauthorized"));
        return answer;
    }
    if (name == QLatin1String("deviceList")) {
        // The hash only reflects the device count: three devices give "h-3".
        answer.Body = json({{QStringLiteral("successful"), true}, {QStringLiteral("errorMessage"), QString()},
                            {QStringLiteral("hash"), QStringLiteral("h-%1").arg(m_Scenario.Devices.size())},
                            {QStringLiteral("devices"), m_Scenario.Devices}});
    } else if (name == QLatin1String("remoterIdentifier")) {
        const QString device = request.value(QStringLiteral("deviceId")).toString();
        if (!m_Scenario.Connections.contains(device)) {
            answer.Body = refused(QStringLiteral("Access denied"));
            return answer;
        }
        // The scenario's object is answered with "successful" and "errorMessage" added, replacing
        // any same-named keys it had.
        QJsonObject o = m_Scenario.Connections.value(device);
        o.insert(QStringLiteral("successful"), true);
        o.insert(QStringLiteral("errorMessage"), QString());
        answer.Body = json(o);
    } else {
        // Logout.
        answer.Body = json({{QStringLiteral("successful"), true}, {QStringLiteral("errorMessage"), QString()}});
    }
    return answer;
}
