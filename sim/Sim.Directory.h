#pragma once
// A WUX.Next device directory on loopback: an HTTPS server (TLS from a test CA made with the
// openssl program) answering the four requests of the directory from a JSON scenario, with
// faults per request. Tests run it in their own thread's event loop; `novaset-sim --directory`
// serves it for trying the tool by hand.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <memory>

class QSslServer;
class QSslSocket;

// A CA and a server certificate for "localhost" and 127.0.0.1 signed by it, written into a
// folder: ca.pem, server.pem, server.key. Made with the openssl program found on the PATH.
struct TSimDirectoryCertificates {
    QString Folder;
    QString CaFile;
    QString CertificateFile;
    QString KeyFile;

    // A CA and a server certificate for localhost, valid for two days, made with the openssl
    // program in the folder (created readable by its owner only).
    static bool Generate(const QString& folder, TSimDirectoryCertificates* out, QString* error);
    // The certificates made earlier in the folder, when all files are there and both
    // certificates hold from `at` for at least another hour.
    static bool Usable(const QString& folder, TSimDirectoryCertificates* out, const QDateTime& at = QDateTime::currentDateTimeUtc());
    // Where the simulator keeps its certificates unless told otherwise: a folder of the user's
    // own data, never a shared temporary folder another user could fill first.
    static QString DefaultFolder();
};

struct TSimDirectoryScenario {
    QString Company = QStringLiteral("ACME Alarm");
    QString User = QStringLiteral("installer");
    QString Password = QStringLiteral("s3cret-Pa55");
    QString SessionId = QStringLiteral("SESSION-7f3a9c");
    QJsonArray Devices;   // device objects as the directory sends them
    // Per device id: the object answered for its connection parameters ("serverHostName",
    // "serverPort", "remoterId").
    QHash<QString, QJsonObject> Connections;
    // Per request ("login", "deviceList", "remoterIdentifier", "logout"): the fault to show.
    // "wrongPassword" is no fault but a password that differs; the faults are the service errors
    // "userBlocked", "companyBlocked", "internalError", "unauthorized", "accessDenied",
    // "invalidRequest", and "status:N" (HTTP status N), "notJson", "notObject", "slow:MS" (the
    // answer comes MS milliseconds late), "redirect:https" or "redirect:http" (a 307 to the same
    // request under "/moved" on this server by that scheme; a moved request is served faultless).
    QHash<QString, QString> Faults;

    static bool FromJson(const QByteArray& json, TSimDirectoryScenario* out, QString* error);
    static bool FromFile(const QString& fileName, TSimDirectoryScenario* out, QString* error);
    static TSimDirectoryScenario Default();   // three devices, two of them reachable
};

class TSimDirectoryServer : public QObject {
    Q_OBJECT
public:
    struct TRequest {
        QString Path;
        QByteArray Body;
    };

    explicit TSimDirectoryServer(TSimDirectoryScenario scenario, QObject* parent = nullptr);
    ~TSimDirectoryServer() override;

    // Listens on 127.0.0.1 (port 0: any free port) with the certificate and key files.
    bool Listen(const TSimDirectoryCertificates& certificates, quint16 port, QString* error);
    quint16 Port() const;

    TSimDirectoryScenario& Scenario() { return m_Scenario; }
    const QList<TRequest>& Journal() const { return m_Journal; }
    QStringList JournalPaths() const;
    int HandshakeFailures() const { return m_HandshakeFailures; }

    // The answer to one request: HTTP status, body and delay (no socket involved).
    struct TAnswer {
        int Status = 200;
        QByteArray Body;
        int DelayMs = 0;
        QByteArray Location;   // a redirect's target
        int TrickleMs = 0;     // > 0: the body goes out one byte every TrickleMs
    };
    TAnswer Answer(const QString& path, const QByteArray& body);

signals:
    void RequestServed(const QString& path);

private:
    void Incoming(QSslSocket* socket);
    void Respond(QSslSocket* socket, const TAnswer& answer);

    TSimDirectoryScenario m_Scenario;
    QSslServer* m_Server = nullptr;
    QList<TRequest> m_Journal;
    QHash<QSslSocket*, QByteArray> m_Buffers;
    int m_HandshakeFailures = 0;
};
