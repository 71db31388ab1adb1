/*
 * Runs the headless directory command against a WUX.Next directory account. Run resolves the
 * account, with stored settings overridden by options, then gets the password, creates the client
 * and dispatches to List or ConnectInfo. Account must come first because Password compares the
 * result against m_Stored. Each directory request goes through Job, which opens an asynchronous
 * client job and pumps the session until its callback has copied the client's outputs. Ending then
 * maps the failure class or the server's refusal text to an exit code. The client lives only
 * inside Run and is destroyed there after DoBeforeDestroy.
 */
#include "Cli.Directory.h"

#include "Common.Logger.h"
#include "Common.MemTable.h"
#include "DataModules.h"
#include "ModuleManagerDM.h"
#include "Settings.h"
#include "WUX.Next.Client.h"
#include "WuxNextConnection.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <unistd.h>

namespace {

// Sender tag for every log line written from this file, through Fail and the info logs of List and
// ConnectInfo.
const QString kSender = QStringLiteral("Directory");

// What one job left when its callback ran.
struct TDirectoryResult {
    // The client's error message; Ending compares it against fixed server phrases only when
    // Failure is nfRefused.
    QString Error;
    QString Detail;
    // nfNone by default, so a result that no callback filled reads as success in Ending.
    TWuxNextFailure Failure = nfNone;
    // Entries are reached through pointers (d->, d.get()), so ConnectInfo's device pointer stays
    // valid only while this result lives.
    TDeviceList Devices;
    TWuxNextConnectionParameters Parameters;
};

// Holds one directory run. The session, its output and its options are held by reference and must
// outlive the object.
class TDirectory {
public:
    explicit TDirectory(TCliSession& s) : m_S(s), m_Out(s.Out()), m_O(s.Options()) {}

    int Run();

private:
    int Account();
    int Password();
    // Runs one job to its end (log out included); ecDone or the reported failure of the wait.
    int Job(TWuxNextClientTodoType todo, const QString& deviceId, TDirectoryResult* result);
    // deviceRequest selects whether access-type refusals mean an unknown device; device is used
    // only in that message.
    int Ending(const TDirectoryResult& r, bool deviceRequest, const QString& device);
    int List();
    int ConnectInfo(const QString& device);
    // Uses the effective account, so it is meaningful only after Account has run, e.g.
    // "directory.example.com:8443".
    QString Where() const { return QStringLiteral("%1:%2").arg(m_Account.Address).arg(m_Account.Port); }

    TCliSession& m_S;
    TCliOutput& m_Out;
    const TCliOptions& m_O;
    // The effective account: the stored one with --address, --company, --user and --ca-file
    // applied on top.
    TWuxNextAccount m_Account;
    // The account as stored, kept unchanged so Password can tell whether the stored password
    // belongs to the effective account.
    TWuxNextAccount m_Stored;
    // Exists only between its creation in Run and its reset there; Job and Ending dereference it.
    std::unique_ptr<TWuxNextClient> m_Client;
};

// Logs the error, then returns whatever out.Fail returns, which callers pass on as the exit code.
int Fail(TCliOutput& out, int code, const QString& text)
{
    TCliSession::Log(ltError, kSender, text);
    return out.Fail(code, text);
}

// Returns ecDone or a usage error. Nothing is contacted here; the checks are on the address form,
// the user and the readability of the CA file.
int TDirectory::Account()
{
    m_Stored = WuxNextStoredAccount(m_S.Settings());
    m_Account = m_Stored;
    if (!m_O.DirectoryAddress.isEmpty()) {
        const QString a = m_O.DirectoryAddress.trimmed();
        QString host;
        int port = 443;
        if (a.contains(QStringLiteral("://"))) {
            const QUrl url(a);
            if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || url.host().isEmpty())
                return Fail(m_Out, ecUsage, QStringLiteral("--address takes HOST[:PORT] or an https:// address; the directory is reached over HTTPS only"));
            host = url.host();
            port = url.port(443);
        } else {
            // HOST[:PORT] form, split at the last colon. "dir.example:8443" gives host
            // "dir.example" and port 8443. "dir.example:abc" fails toInt, so the port becomes 0
            // and is rejected below. With no colon the port stays 443.
            const int colon = int(a.lastIndexOf(QLatin1Char(':')));
            host = colon > 0 ? a.left(colon) : a;
            if (colon > 0) {
                bool ok = false;
                port = a.mid(colon + 1).toInt(&ok);
                if (!ok)
                    port = 0;
            }
        }
        // The port range is checked before the quint16 cast, so a value such as 70000 is refused
        // rather than truncated.
        if (host.isEmpty() || port <= 0 || port > 65535)
            return Fail(m_Out, ecUsage, QStringLiteral("--address needs HOST[:PORT] with a port of 1 to 65535, for example --address directory.example.com:8443"));
        m_Account.Address = host;
        m_Account.Port = quint16(port);
    }
    if (!m_O.Company.isEmpty())
        m_Account.Company = m_O.Company;
    if (!m_O.User.isEmpty())
        m_Account.User = m_O.User;
    if (!m_O.CaFile.isEmpty())
        m_Account.CaFile = m_O.CaFile;
    // Checked after the overrides, so a stored address is enough when --address is absent.
    if (m_Account.Address.trimmed().isEmpty())
        return Fail(m_Out, ecUsage, QStringLiteral("no WUX.Next directory address: give --address HOST[:PORT], or store the account in the window (WUX.Next account)"));
    // A stored account with no port gets the HTTPS default.
    if (m_Account.Port == 0)
        m_Account.Port = 443;
    if (m_Account.User.isEmpty())
        return Fail(m_Out, ecUsage, QStringLiteral("no WUX.Next user: give --company NAME --user NAME, or store the account in the window (WUX.Next account)"));
    // Only readability is checked here; the file's content is left to the client.
    if (!m_Account.CaFile.isEmpty() && !QFileInfo(m_Account.CaFile).isReadable())
        return Fail(m_Out, ecUsage, QStringLiteral("cannot read the CA file %1").arg(m_Account.CaFile));
    return ecDone;
}

// Sources in priority order: --password-stdin, the environment variable, the stored password when
// the account matches, then a prompt. The field is cleared first so no earlier value survives a
// failure.
int TDirectory::Password()
{
    m_Account.Password.clear();
    // With --password-stdin an empty or unreadable line is an error; the later sources are not
    // tried.
    if (m_O.PasswordStdin) {
        if (!ReadSecret(QStringLiteral("WUX.Next password: "), &m_Account.Password) || m_Account.Password.isEmpty())
            return Fail(m_Out, ecPassword, QStringLiteral("--password-stdin: no password on standard input"));
        return ecDone;
    }
    // A non-empty NOVASET_DIRECTORY_PASSWORD is used as it stands, decoded from the local 8-bit
    // encoding.
    if (const QByteArray env = qgetenv("NOVASET_DIRECTORY_PASSWORD"); !env.isEmpty()) {
        m_Account.Password = QString::fromLocal8Bit(env);
        return ecDone;
    }
    // The stored password belongs to the stored account only.
    if (!m_Stored.Password.isEmpty() && m_Account.User == m_Stored.User && m_Account.Company == m_Stored.Company
        && m_Account.Address.compare(m_Stored.Address.trimmed(), Qt::CaseInsensitive) == 0) {
        // Matching means the same user and company, and the same address compared
        // case-insensitively against the trimmed stored one.
        m_Account.Password = m_Stored.Password;
        return ecDone;
    }
    // A prompt is offered only when standard input is a terminal; piped input without
    // --password-stdin falls through to the error.
    if (::isatty(STDIN_FILENO) == 1) {
        if (!ReadSecret(QStringLiteral("WUX.Next password for %1: ").arg(m_Account.User), &m_Account.Password)
            || m_Account.Password.isEmpty())
            return Fail(m_Out, ecPassword, QStringLiteral("no WUX.Next password given"));
        return ecDone;
    }
    return Fail(m_Out, ecPassword, QStringLiteral("the WUX.Next password is missing: set NOVASET_DIRECTORY_PASSWORD or pipe it with --password-stdin"));
}

// Shared pointers let the callback keep writing safely after this function has returned on a
// timeout. The client pointer is captured raw, so the callback relies on m_Client still being
// alive.
int TDirectory::Job(TWuxNextClientTodoType todo, const QString& deviceId, TDirectoryResult* result)
{
    // Shared with the callback, which may outlive this wait when the wait gives up.
    auto shared = std::make_shared<TDirectoryResult>();
    // Set last in the callback, after every output has been copied, so the pump sees a complete
    // result.
    auto ended = std::make_shared<bool>(false);
    TWuxNextClient* client = m_Client.get();
    // The callback copies everything at once, so later calls on the client cannot change what this
    // job reports.
    client->Open(TWuxNextClientJob::FromAccount(m_Account, todo, deviceId, [client, shared, ended] {
        shared->Error = client->GetErrorMessage();
        shared->Detail = client->ErrorDetail();
        shared->Failure = client->Failure();
        shared->Devices = client->GetDeviceList();
        shared->Parameters = client->GetConnectionParameters();
        *ended = true;
    }));
    // Each request is bounded by the read timeout; the limit here only guards the loop.
    const int limit = 4 * client->ReadTimeoutMs() + 10000;
    // The predicate refreshes the progress text until the callback has run. Success needs both the
    // callback and the client being no longer busy, so the client has finished its own work (log
    // out included).
    const bool over = m_S.Pump([&] {
        if (!*ended)
            m_Out.Progress(client->ProgressbarText(), 0, 0);
        return *ended && !client->Busy();
    }, limit);
    // A true result from Pump is taken as the job having ended; the shared result is moved out, so
    // it is no longer needed.
    if (over) {
        *result = std::move(*shared);
        return ecDone;
    }
    // On giving up the client is closed; an interruption is reported as no connection, anything
    // else as a timeout.
    client->Close();
    if (TCliSession::Interrupted())
        return Fail(m_Out, ecNoConnection, QStringLiteral("interrupted while talking to the WUX.Next directory"));
    return Fail(m_Out, ecTimeout, QStringLiteral("the WUX.Next directory at %1 did not finish within %2 s").arg(Where()).arg(limit / 1000));
}

// First maps the client's failure class to an exit code; only nfRefused falls through to match the
// server's own message.
int TDirectory::Ending(const TDirectoryResult& r, bool deviceRequest, const QString& device)
{
    const QString where = Where();
    // A Detail of "HTTP 503", for example, becomes " (HTTP 503)"; an empty Detail adds nothing to
    // the messages.
    const QString detail = r.Detail.isEmpty() ? QString() : QStringLiteral(" (") + r.Detail + QLatin1Char(')');
    switch (r.Failure) {
    case nfNone:
        return ecDone;
    case nfConfiguration:
        return Fail(m_Out, ecUsage, QStringLiteral("the WUX.Next account cannot be used: ") + r.Detail);
    case nfUnreachable:
        return Fail(m_Out, ecNoConnection,
                    QStringLiteral("the WUX.Next directory at %1 cannot be reached%2: check the address and the port").arg(where, detail));
    case nfCertificate:
        return Fail(m_Out, ecCertificate,
                    QStringLiteral("the certificate of the WUX.Next directory at %1 is not trusted%2; nothing was sent. "
                                   "If it is your company's own server, give its CA with --ca-file FILE").arg(where, detail));
    case nfTimeout:
        return Fail(m_Out, ecTimeout,
                    QStringLiteral("the WUX.Next directory at %1 did not answer within %2 ms; try again later or allow more with --timeout MS")
                        .arg(where).arg(m_Client->ReadTimeoutMs()));
    case nfBadAnswer:
        return Fail(m_Out, ecServerError, QStringLiteral("the WUX.Next directory at %1 failed%2; try again later").arg(where, detail));
    case nfRefused:
        break;
    }
    // Refusals are recognised by exact text, so any other wording ends in the generic server error
    // at the end.
    const QString said = r.Error;
    if (said == QLatin1String("Invalid username or password"))
        return Fail(m_Out, ecPassword, QStringLiteral("the WUX.Next directory refused user \"%1\" of company \"%2\": wrong user name or password")
                                           .arg(m_Account.User, m_Account.Company));
    // "User blocked" names the user and "Company blocked" the company; both give ecAccountBlocked.
    if (said == QLatin1String("User blocked") || said == QLatin1String("Company blocked"))
        return Fail(m_Out, ecAccountBlocked, QStringLiteral("the WUX.Next directory blocks %1 \"%2\" (%3); ask the directory's administrator")
                                                 .arg(said.startsWith(QLatin1String("User")) ? QStringLiteral("user") : QStringLiteral("company"),
                                                      said.startsWith(QLatin1String("User")) ? m_Account.User : m_Account.Company, said));
    // Only for the identifier request does an access refusal mean the device is unknown to this
    // account; the same text for a list request is a server error.
    if (deviceRequest && (said == QLatin1String("Access denied") || said == QLatin1String("Invalid request")
                          || said == QLatin1String("Unauthorized")))
        return Fail(m_Out, ecUnknownDevice,
                    QStringLiteral("the WUX.Next directory gives no connection for device \"%1\" to this account (%2)").arg(device, said));
    return Fail(m_Out, ecServerError, QStringLiteral("the WUX.Next directory at %1 failed: %2; try again later").arg(where, said));
}

// Turns "A,,B" into ["A","B"]; an empty string gives an empty array.
QJsonArray Split(const QString& joined)
{
    QJsonArray out;
    for (const QString& part : joined.split(QLatin1Char(','), Qt::SkipEmptyParts))
        out.append(part);
    return out;
}

// The keys follow the JSON shape that the help text documents for directory list.
QJsonObject DeviceObject(const TDevice& d)
{
    return QJsonObject{{"id", d.m_Id}, {"serialNumber", d.m_SerialNumber}, {"deviceType", d.m_DeviceType},
                       {"firmwareVersion", d.m_FirmwareVersion}, {"accountNumbers", Split(d.AccountNumbers())},
                       {"iccs", Split(d.Iccs())}, {"blocked", d.m_IsBlocked}, {"suspended", d.m_IsSuspended}};
}

// Gives "blocked,suspended" when both are set and an empty string when neither is; ConnectInfo
// rewrites the comma for its message.
QString State(const TDevice& d)
{
    QStringList state;
    if (d.m_IsBlocked)
        state << QStringLiteral("blocked");
    if (d.m_IsSuspended)
        state << QStringLiteral("suspended");
    return state.join(QLatin1Char(','));
}

// A single list job. JSON output is one document; otherwise a table padded per column and then a
// count line.
int TDirectory::List()
{
    TDirectoryResult r;
    if (const int rc = Job(tdGetDeviceList, QString(), &r); rc != ecDone)
        return rc;
    if (const int rc = Ending(r, false, QString()); rc != ecDone)
        return rc;
    TCliSession::Log(ltInfo, kSender, QStringLiteral("%1 devices listed by %2").arg(r.Devices.size()).arg(Where()));
    if (m_Out.Json()) {
        QJsonArray devices;
        for (const auto& d : r.Devices)
            devices.append(DeviceObject(*d));
        m_Out.Document(QJsonObject{{"directory", Where()}, {"devices", devices}});
        return ecDone;
    }
    // Each row below must keep this column order, because widths and cells are indexed by column.
    const QStringList head = {"SERIAL", "TYPE", "FIRMWARE", "ACCOUNTS", "ICCS", "STATE", "ID"};
    QList<QStringList> rows;
    for (const auto& d : r.Devices)
        rows << QStringList{d->m_SerialNumber, d->m_DeviceType, d->m_FirmwareVersion, d->AccountNumbers(), d->Iccs(), State(*d), d->m_Id};
    // Each width is the longest of the heading and the cells. A serial of 8 characters under
    // "SERIAL" (6) gives 8, padded to 10 below.
    QList<int> widths;
    for (int c = 0; c < head.size(); ++c) {
        int w = int(head[c].size());
        for (const QStringList& row : rows)
            w = std::max(w, int(row[c].size()));
        widths << w;
    }
    // Every cell except the last is padded to its width plus two spaces, so the last column (ID)
    // has no trailing blanks.
    const auto line = [&](const QStringList& cells) {
        QString text;
        for (int c = 0; c < cells.size(); ++c)
            text += c + 1 < cells.size() ? cells[c].leftJustified(widths[c] + 2) : cells[c];
        m_Out.Line(text);
    };
    line(head);
    for (const QStringList& row : rows)
        line(row);
    // One row gives "1 device", any other count "N devices", zero included.
    m_Out.Line(QStringLiteral("%1 device%2 in the directory at %3").arg(rows.size()).arg(rows.size() == 1 ? "" : "s", Where()));
    return ecDone;
}

// Two jobs. The list resolves the user's id or serial number to the directory's id, and the
// identifier request then asks for that id's connection.
int TDirectory::ConnectInfo(const QString& wanted)
{
    // Devices are known to users by their serial number, to the directory by its id.
    TDirectoryResult list;
    if (const int rc = Job(tdGetDeviceList, QString(), &list); rc != ecDone)
        return rc;
    if (const int rc = Ending(list, false, QString()); rc != ecDone)
        return rc;
    const TDevice* device = nullptr;
    // Exact match on the id, or case-insensitive match on a non-empty serial; the first device
    // that matches wins.
    for (const auto& d : list.Devices)
        if (d->m_Id == wanted || (!d->m_SerialNumber.isEmpty() && d->m_SerialNumber.compare(wanted, Qt::CaseInsensitive) == 0)) {
            device = d.get();
            break;
        }
    if (!device)
        return Fail(m_Out, ecUnknownDevice,
                    QStringLiteral("no device \"%1\" (id or serial number) in the WUX.Next directory at %2; see novaset directory list")
                        .arg(wanted, Where()));
    // Refused before the second request; "blocked,suspended" is shown as "blocked and suspended".
    if (device->m_IsBlocked || device->m_IsSuspended)
        return Fail(m_Out, ecFailed, QStringLiteral("device %1 is %2 in the WUX.Next directory, so it cannot be reached or configured")
                                         .arg(device->m_SerialNumber, State(*device).replace(QLatin1Char(','), QStringLiteral(" and "))));

    TDirectoryResult r;
    if (const int rc = Job(tdGetRemoterIdentifier, device->m_Id, &r); rc != ecDone)
        return rc;
    // The error message names the device as the user gave it, not the resolved id.
    if (const int rc = Ending(r, true, wanted); rc != ecDone)
        return rc;
    QString problem;
    // cmNone means the parameters fit neither link; WuxNextConnectionMode fills problem with the
    // reason.
    const TConnectionMode mode = WuxNextConnectionMode(r.Parameters, &problem);
    if (mode == cmNone)
        return Fail(m_Out, ecFailed, QStringLiteral("the connection WUX.Next gives for device %1 fits neither a QIV nor a Kestrel link (%2)")
                                         .arg(device->m_SerialNumber, problem));
    const QString host = r.Parameters.Host.trimmed();
    const int port = r.Parameters.Port;
    const QString server = QStringLiteral("%1:%2").arg(host).arg(port);
    // The identifier is trimmed and upper-cased, so the printed arguments carry the normalised
    // form.
    const QString identifier = r.Parameters.RemoterIdentifier.trimmed().toUpper();
    const bool qiv = mode == cmQIV;
    // The QIV group is the server's password: the directory does not give it and it is never
    // printed; a registry entry of that server may hold it.
    QString groupServer;
    // Looks for a registered QIV server with the same host (case-insensitive) and port and a
    // stored password, stopping at the first; only its name is reported.
    if (qiv) {
        TdmModuleManager& registry = *m_S.Modules().ModuleManager;
        const TMemTable& servers = *registry.mdServer();
        for (int row = 0; row < servers.RecordCount() && groupServer.isEmpty(); ++row) {
            const TServerParameters p = registry.GetServerParameters(servers.RowValue(row, servers.FieldByName(QStringLiteral("UID")).Index()).toString());
            if (p.ConnectionMode() == cmQIV && p.Address.compare(host, Qt::CaseInsensitive) == 0 && p.Port == port && !p.Password.isEmpty())
                groupServer = p.Name;
        }
    }
    const QStringList arguments = qiv ? QStringList{"--qiv", server, "--id", identifier} : QStringList{"--kestrel", server, "--id", identifier};
    TCliSession::Log(ltInfo, kSender, QStringLiteral("Connection of %1: %2 %3 %4").arg(device->m_Id, qiv ? "QIV" : "Kestrel", server, identifier));
    if (m_Out.Json()) {
        QJsonObject o{{"device", device->m_Id}, {"serialNumber", device->m_SerialNumber}, {"link", qiv ? "qiv" : "kestrel"},
                      {"host", host}, {"port", port}, {"server", server}, {"identifier", identifier},
                      {"groupRequired", qiv}, {"groupServer", groupServer}, {"arguments", QJsonArray::fromStringList(arguments)}};
        m_Out.Document(o);
        return ecDone;
    }
    m_Out.Line(QStringLiteral("Device:      %1 (%2)").arg(device->m_SerialNumber, device->m_Id));
    m_Out.Line(QStringLiteral("Link:        %1").arg(qiv ? "QIV" : "Kestrel"));
    m_Out.Line(QStringLiteral("Server:      %1").arg(server));
    m_Out.Line(QStringLiteral("Identifier:  %1").arg(identifier));
    if (qiv)
        m_Out.Line(groupServer.isEmpty()
                       ? QStringLiteral("Group:       not given by the directory: the QIV server's group (its password)")
                       : QStringLiteral("Group:       the one of registry server \"%1\" (not given by the directory)").arg(groupServer));
    // For QIV a placeholder goes in at index 2: "--qiv HOST:PORT --group GROUP --id ID". The JSON
    // "arguments" leave it out.
    QStringList command = arguments;
    if (qiv)
        command.insert(2, QStringLiteral("--group GROUP"));
    m_Out.Line(QStringLiteral("Connect:     novaset %1 info").arg(command.join(QLatin1Char(' '))));
    return ecDone;
}

// Account and Password may fail before any client exists. The client gets --timeout only when the
// option was given; otherwise it keeps its own default.
int TDirectory::Run()
{
    if (const int rc = Account(); rc != ecDone)
        return rc;
    if (const int rc = Password(); rc != ecDone)
        return rc;
    m_Client = std::make_unique<TWuxNextClient>();
    if (m_O.TimeoutGiven)
        m_Client->SetReadTimeoutMs(m_O.TimeoutMs);
    const QString verb = m_O.Arguments.value(0);
    // Options have already limited the verb to list or connect-info, so anything other than list
    // is connect-info.
    const int rc = verb == QLatin1String("list") ? List() : ConnectInfo(m_O.Arguments.value(1));
    // The progress line is closed and the client prepared before destruction, whatever the result
    // code.
    m_Out.ProgressDone();
    m_Client->DoBeforeDestroy();
    m_Client.reset();
    return rc;
}

} // namespace

// One TDirectory per call; its result code is the command's exit code.
int RunDirectoryCommand(TCliSession& session)
{
    return TDirectory(session).Run();
}
