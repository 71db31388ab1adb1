// Writes the seed corpora of the fuzz targets, one folder per target, from real examples: the
// simulator's default module answering the commands a read sends, a configuration package and
// its table files as the program saves them, the frames, reports, relay messages and datagrams
// the links carry those answers in, and the data files the program installs.
//
// usage: fuzz-seeds CORPUS_FOLDER   (make fuzz-seeds writes fuzz/corpus)

#include "Common.AES.h"
#include "Common.Base64.h"
#include "Common.Deployment.h"
#include "Common.Zip.h"
#include "Connection.Channel.h"
#include "Connection.Commands.h"
#include "Connection.Connector.h"
#include "DataModules.h"
#include "MainDM.h"
#include "Sim.Directory.h"
#include "Sim.LinkCodec.h"
#include "Sim.Module.h"
#include "Sim.Scenario.h"
#include "TCP.RelayCodec.h"
#include "TestEnvironment.h"
#include "UDP.Client.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <mutex>

namespace {

// The corpus folder from the command line; each Seed writes under it. g_Written counts the files
// written, for the closing summary.
QString g_Out;
int g_Written = 0;

// Returns the whole file, or exits with status 1 when it cannot be opened, so a missing data file
// stops the run instead of producing an empty seed.
QByteArray ReadFile(const QString& name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(name));
        std::exit(1);
    }
    return f.readAll();
}

// Writes bytes to g_Out/target/name, creating the folder first. Truncate replaces a seed from an
// earlier run, and a second seed with the same name in one target overwrites the first. A failed
// open or short write exits with status 1.
void Seed(const char* target, const QString& name, const QByteArray& bytes)
{
    const QString folder = g_Out + QLatin1Char('/') + QLatin1String(target);
    QDir().mkpath(folder);
    QFile f(folder + QLatin1Char('/') + name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(f.fileName()));
        std::exit(1);
    }
    ++g_Written;
}

// The simulated module answering command lines as over a network link.
class TModuleAnswers {
public:
    // Every byte the module sends is appended to m_Got under m_Lock, because the module may call
    // this from its own thread. The second callback does nothing.
    explicit TModuleAnswers(const TSimScenario& scenario) : m_Module(scenario)
    {
        m_Module.AttachNetwork(
            [this](const QByteArray& bytes) {
                std::lock_guard lock(m_Lock);
                m_Got += bytes;
            },
            [] {});
    }
    // The raw reply bytes to one command (given with its CR LF).
    QByteArray Raw(const QString& command)
    {
        {
            // Cleared before sending, so the result holds only this command's reply.
            std::lock_guard lock(m_Lock);
            m_Got.clear();
        }
        QByteArray line = command.toUtf8();
        // The command builders end lines with CR LF, which ReceiveNetworkLine does not take: "PROP
        // => ID:UID?\r\n" is passed as "PROP => ID:UID?".
        line.chop(2);
        m_Module.ReceiveNetworkLine(line);
        // The result of the 10000 ms wait is not checked; whatever bytes arrived by then are
        // returned.
        m_Module.WaitIdle(10000);
        std::lock_guard lock(m_Lock);
        return m_Got;
    }
    // The reply as the data channel cuts it (without the closing OK).
    QString Message(const QString& command)
    {
        QByteArray buffer = Raw(command);
        QList<QByteArray> messages;
        // Each successful Split moves one message from buffer into messages. Only the first
        // message is kept, and an empty string comes back when none was found.
        while (TChannel::Split(smData, buffer, messages)) {
        }
        return messages.isEmpty() ? QString() : QString::fromUtf8(messages.first());
    }
    // Selects the first count rows of the table, strips line feeds from the reply, and cuts it
    // into rows.
    QStringList Rows(const QString& table, int count = 20)
    {
        return Commands::ReplyRows(Commands::StripLineFeeds(Message(Commands::SelectCommand(table, QString(), 0, count))));
    }
    TSimModule& Module() { return m_Module; }

private:
    TSimModule m_Module;
    std::mutex m_Lock;
    QByteArray m_Got;
};

// Joins with LF and encodes as UTF-8; an empty list gives an empty array.
QByteArray Lines(const QStringList& lines) { return lines.join(QLatin1Char('\n')).toUtf8(); }

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz-seeds CORPUS_FOLDER\n");
        return 1;
    }
    g_Out = QString::fromLocal8Bit(argv[1]);
    const QString data = QStringLiteral(NOVASET_TEST_DATA);

    TSimScenario scenario;
    QString error;
    if (!TSimScenario::FromFile(TSimScenario::DefaultFile(), &scenario, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // Login is off and latency is zero, so each command is answered at once without a login step.
    scenario.RequireLogin = false;
    scenario.LatencyMs = 0;
    TModuleAnswers module(scenario);

    // Replies of a read: every table of the read list, the counts, some properties.
    const QString etx(Commands::ETX);
    QStringList readAll;
    // One seed per table in the read list, each line being the table name, ETX and a row. Tables
    // with no rows get no seed, and the first three lines of each go into read-all.
    for (const QString& table : TdmMain::ReadList) {
        QStringList lines;
        for (const QString& row : module.Rows(table, 8))
            lines << table + etx + row;
        if (lines.isEmpty())
            continue;
        Seed("fuzz_reply_rows", QStringLiteral("read-") + table.toLower(), Lines(lines));
        readAll << lines.mid(0, 3);
    }
    // CR and LF are removed so each property reply stays on one seed line, after "PROP" and ETX.
    for (const char* key : {"Version:HW_Description", "GSMState:IMEI", "GSMState:CSQ", "ID:UID"}) {
        QString reply = module.Message(Commands::PropertyCommand(QLatin1String(key) + QLatin1Char('?')));
        reply.remove(QLatin1Char('\r'));
        reply.remove(QLatin1Char('\n'));
        readAll << QStringLiteral("PROP") + etx + reply;
    }
    Seed("fuzz_reply_rows", QStringLiteral("read-all"), Lines(readAll));
    QStringList counts;
    for (const char* table : {"INCF", "APPIDS", "EVQM"}) {
        // Each count or select reply has its CR LF turned into '|' to fit on one line, with '#'
        // leading each line.
        counts << QLatin1Char('#') + module.Message(Commands::StatusCountCommand(QLatin1String(table))).replace(QStringLiteral("\r\n"), QStringLiteral("|"));
        counts << QLatin1Char('#') + module.Message(Commands::RowCountCommand(QLatin1String(table), QStringLiteral("{<STATUS>==0}"))).replace(QStringLiteral("\r\n"), QStringLiteral("|"));
    }
    counts << QLatin1Char('#') + module.Message(Commands::SelectCommand(QStringLiteral("INCF"), QString(), 0, 3)).replace(QStringLiteral("\r\n"), QStringLiteral("|"));
    Seed("fuzz_reply_rows", QStringLiteral("counts"), Lines(counts));

    // The event tables, as read and as streamed ("DBEV": "(n)TABLE$add$uid$data").
    QStringList events, stream;
    // Numbers the stream messages 1, 2, 3 and so on across all three tables.
    int n = 0;
    // The pick character leads each event-row line and differs per table.
    for (const auto& [pick, table] : {std::pair{'0', "EVQM"}, std::pair{'1', "MSEVS"}, std::pair{'2', "EVEXLOG"}}) {
        QStringList lines;
        for (const QString& row : module.Rows(QLatin1String(table), 6)) {
            lines << QLatin1Char(pick) + row;
            const QStringList values = Commands::RowValues(row);
            // Everything after the first '>'. Without a '>', indexOf gives -1 and the whole row is
            // kept. values.value(1) is empty when the row has fewer than two values.
            const QString data = row.mid(row.indexOf(QLatin1Char('>')) + 1);
            // For the first EVQM row with second value U and data D, this gives
            // "2(1)EVQM$add$U$D".
            stream << QStringLiteral("2(%1)%2$add$%3$%4").arg(++n).arg(QLatin1String(table), values.value(1), data);
        }
        Seed("fuzz_event_rows", QString::fromLatin1(table).toLower(), Lines(lines));
        // The mixed seed takes two lines per table, plus the first line again with "3", the table
        // name and ETX in place of the pick character.
        events << lines.mid(0, 2);
        for (const QString& l : lines.mid(0, 1))
            events << QStringLiteral("3") + QLatin1String(table) + etx + l.mid(1);
    }
    Seed("fuzz_event_rows", QStringLiteral("mixed"), Lines(events));

    // The live streams: status snapshot and changes, events, debug lines and the stored log.
    QString snapshot = module.Message(Commands::PropertyCommand(QStringLiteral("REM:STS1?")));
    snapshot.remove(QLatin1Char('\r'));
    snapshot.remove(QLatin1Char('\n'));
    // The snapshot line is led by "1" and the change lines by "0".
    Seed("fuzz_status_stream", QStringLiteral("snapshot"),
         Lines({QStringLiteral("1") + snapshot, QStringLiteral("0{RFP=7}"), QStringLiteral("0{IN1=2}"), QStringLiteral("0{DTS=2026-12-12 10:20:30}")}));
    Seed("fuzz_status_stream", QStringLiteral("events"), Lines(stream.mid(0, 6)));
    Seed("fuzz_status_stream", QStringLiteral("debug"),
         Lines({QStringLiteral("4GSMA (3)AT+CSQ"), QStringLiteral("4MSG  (4)hello"), QStringLiteral("4DEBUG(5)x"),
                QStringLiteral("5<9><old><entry>\r"), QStringLiteral("7"), QStringLiteral("6x")}));

    // The same replies on the USB link: data channel bytes, frames laid into reports.
    const QByteArray cfgReply = module.Raw(Commands::SelectCommand(QStringLiteral("CFG"), QString(), 0, 3));
    // Raw keeps the whole reply, including its closing OK or ERROR. errorReply comes from a table
    // name the module does not know.
    const QByteArray incfReply = module.Raw(Commands::SelectCommand(QStringLiteral("INCF"), QString(), 0, 3));
    const QByteArray propReply = module.Raw(Commands::PropertyCommand(QStringLiteral("Version:HW_Description?")));
    const QByteArray errorReply = module.Raw(QStringLiteral("NOSUCH::[+0,1]\r\n"));
    // Each channel seed is a two-byte prefix followed by reply bytes; data-incf carries two
    // replies back to back.
    Seed("fuzz_channel", QStringLiteral("data-cfg"), QByteArray("\x00\x10", 2) + cfgReply);
    Seed("fuzz_channel", QStringLiteral("data-incf"), QByteArray("\x00\x07", 2) + incfReply + propReply);
    Seed("fuzz_channel", QStringLiteral("data-error"), QByteArray("\x00\x03", 2) + errorReply);
    // ETX-separated messages. mid(1) drops the leading "2" of the first stream message, which
    // leaves it empty when the stream is empty.
    Seed("fuzz_channel", QStringLiteral("information"),
         QByteArray("\x01\x05", 2) + "STATE\x03{RFP=7}\x03" + "DBEV\x03" + stream.value(0).mid(1).toUtf8() + "\x03");
    Seed("fuzz_channel", QStringLiteral("status"), QByteArray("\x03\x09", 2) + "{RFP=7}{IN1=2}{DTS=x}");
    // One encoder serves both replies, each capped at 400 bytes. Its frames are seeded as they
    // are, and also as the reports they are cut into, concatenated.
    TSimFrameEncoder encoder;
    for (const auto& [name, reply] : {std::pair{"cfg", cfgReply}, std::pair{"prop", propReply}}) {
        const QByteArray frames = encoder.Frames(DataChannelIndex, reply.left(400));
        Seed("fuzz_frame", QStringLiteral("frames-") + QLatin1String(name), frames);
        Seed("fuzz_frame", QStringLiteral("reports-") + QLatin1String(name), TSimFrameEncoder::Reports(frames).join());
    }

    // The relay: its handshake replies and the module's replies in "CF" messages.
    QByteArray relay;
    // Each handshake text is wrapped by Frame, and the frames are concatenated in this order.
    for (const char* text : {"SRSID=4F2A9C01", "SRDEVSEED=1A2B3C4D,5E6F7A8B", "SRSTATUS=0", "SROPENECHO=CF,SRSTATUS=0", "SRPING=90", "CFOK"})
        relay += TRelayCodec::Frame(QLatin1String(text));
    Seed("fuzz_relay", QStringLiteral("handshake"), QByteArray(1, char(7)) + relay);
    // The cfg reply is cut to 600 bytes, and each reply is framed behind "CF".
    Seed("fuzz_relay", QStringLiteral("replies"),
         QByteArray(1, char(20)) + TRelayCodec::Frame(QStringLiteral("CF") + QString::fromUtf8(cfgReply.left(600)))
             + TRelayCodec::Frame(QStringLiteral("CF") + QString::fromUtf8(propReply)));
    // The "noise" bytes between frames are not framed.
    Seed("fuzz_relay", QStringLiteral("refusals"),
         QByteArray(1, char(3)) + TRelayCodec::Frame(QStringLiteral("SRSTATUS=4")) + TRelayCodec::Frame(QStringLiteral("SROPENECHO=FAILED"))
             + "noise" + TRelayCodec::Frame(QStringLiteral("SRSTATUS=1")));

    // UDP: data datagrams of the replies under the fuzzer's session key, a key answer, and the
    // plain data blocks.
    const QByteArray key = QByteArray::fromHex("000102030405060708090A0B0C0D0E0F");
    // Datagram seeds are led by a 0 byte and block seeds by a 1 byte. Every datagram uses the same
    // fixed 16-byte key.
    Seed("fuzz_udp_datagram", QStringLiteral("datagram-prop"), QByteArray(1, 0) + TUdpDatagram::DataDatagram(propReply, key));
    Seed("fuzz_udp_datagram", QStringLiteral("datagram-cfg"), QByteArray(1, 0) + TUdpDatagram::DataDatagram(cfgReply.left(900), key));
    // The key answer is two bytes followed by 16 'k' bytes encrypted with that key.
    Seed("fuzz_udp_datagram", QStringLiteral("key-answer"),
         QByteArray(1, 0) + QByteArray("\x01\x00", 2) + TEncryptionAES::EncryptStringCBCAES(QByteArray(16, 'k'), key));
    Seed("fuzz_udp_datagram", QStringLiteral("block-prop"), QByteArray(1, 1) + TUdpDatagram::DataBlock(propReply, 17, 42));
    Seed("fuzz_udp_datagram", QStringLiteral("block-incf"), QByteArray(1, 1) + TUdpDatagram::DataBlock(incfReply.left(500), 3, 4));

    // Stored texts: ciphered fields, passwords, Base64 commands.
    Seed("fuzz_hexcipher", QStringLiteral("password"), TEncryptionAES::EncryptPassword(QStringLiteral("1234")).toUtf8());
    // The Base64 form of a plain command text.
    Seed("fuzz_hexcipher", QStringLiteral("base64-command"), TBase64Encoder::EncodeUTF8(QStringLiteral("REL1,pulse,10 100 1 5")));
    Seed("fuzz_hexcipher", QStringLiteral("field"), TEncryptionAES::EncryptStringECBAES(QByteArray("1234")));

    // A configuration package of the default tables with a few edits, as the program saves it,
    // its members packed by the fuzz target, and its table files.
    {
        // A test installation with its data files in place. The manager is created and taken out
        // of its init phase before the data modules.
        TTestInstallation inst;
        inst.InstallDataFiles();
        TApplicationManager manager(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"), inst.Environment());
        manager.m_InitPhase = false;
        TDataModules modules;
        modules.Main->SetProVersion();
        modules.Main->SetWifiVersion();
        // The package is saved in the installation's root, and a failed save ends the run with
        // status 1.
        const QString package = inst.Root() + QStringLiteral("/config.nspcfg");
        if (!modules.Main->SaveCfgToFile(package)) {
            std::fprintf(stderr, "cannot save a package\n");
            return 1;
        }
        Seed("fuzz_package", QStringLiteral("package"), ReadFile(package));
        // Read back with the deployment's package password, giving every member's name and data.
        const QList<TArchiveMember> members = TZipReader::ReadAll(package, TDeployment::Instance().Value(TDeployment::kPackagePassword));
        QByteArray packed, noInfo;
        for (const TArchiveMember& m : members) {
            // One piece is the member name, an LF, then the member data.
            const QByteArray piece = m.Name.toUtf8() + '\n' + m.Data;
            // Small members only: the fuzzer works on them byte by byte.
            if (m.Data.size() > 2000 && !m.Name.endsWith(QLatin1String(".info")))
                continue;
            // Pieces are joined with "\n==", with nothing before the first. ".info" members are
            // kept whatever their size.
            packed += (packed.isEmpty() ? QByteArray() : QByteArray("\n==")) + piece;
            if (!m.Name.endsWith(QLatin1String(".info")))
                noInfo += (noInfo.isEmpty() ? QByteArray() : QByteArray("\n==")) + piece;
            // ".mds" members under 4000 bytes are also seeded as table files under their own
            // member names.
            if (m.Name.endsWith(QLatin1String(".mds")) && m.Data.size() < 4000)
                Seed("fuzz_table_files", m.Name, m.Data);
        }
        Seed("fuzz_package", QStringLiteral("members"), packed);
        Seed("fuzz_package", QStringLiteral("members-no-info"), noInfo);
        // The same packed members with a leading '!'.
        Seed("fuzz_package", QStringLiteral("members-other-password"), "!" + packed);
    }
    // A semicolon table with a header and CR LF line ends; the last row has a non-numeric CODE.
    Seed("fuzz_table_files", QStringLiteral("key-value.csv"),
         "UID;NAME;CODE;EN\r\nUID000001;front door;12;True\r\nUID000003;hall;7;False\r\nUID000004;bad;x;True\r\n");

    // Data files as installed: code list, time zones, event actions, ini files, a language file.
    Seed("fuzz_data_files", QStringLiteral("ccl"), QByteArray(1, '0') + ReadFile(data + QStringLiteral("/devoDERodezeza.ccl")));
    // The code-list seed is led by '0', and both mdc seeds by '1'.
    Seed("fuzz_data_files", QStringLiteral("mdc"), QByteArray(1, '1') + ReadFile(data + QStringLiteral("/devoDERodezeza.mdc")));
    Seed("fuzz_data_files", QStringLiteral("mdc-member"), QByteArray(1, '1') + ReadFile(data + QStringLiteral("/mdc/novaSET_PRO.evcfgex")));
    Seed("fuzz_timezones", QStringLiteral("tzi"), ReadFile(data + QStringLiteral("/timezones.tzi")));
    Seed("fuzz_memtable_load", QStringLiteral("tzi"), ReadFile(data + QStringLiteral("/timezones.tzi")));
    // The code list is cut to 1500 bytes and ended with "]}".
    Seed("fuzz_memtable_load", QStringLiteral("ccl"), ReadFile(data + QStringLiteral("/devoDERodezeza.ccl")).left(1500) + "]}");
    Seed("fuzz_inifile", QStringLiteral("template.local"), ReadFile(data + QStringLiteral("/template.local")));
    Seed("fuzz_inifile", QStringLiteral("template.common"), ReadFile(data + QStringLiteral("/template.common")));
    const QByteArray english = ReadFile(data + QStringLiteral("/Localization/English.lng"));
    // The head of the language file up to the first "\n;" at or after byte 300. If there is none,
    // indexOf gives -1 and left(-1) keeps the whole file.
    Seed("fuzz_language_file", QStringLiteral("english-head"), english.left(english.indexOf("\n;", 300)));
    // A short hand-written language file with an escaped "\n" and two "%s" in its values.
    Seed("fuzz_language_file", QStringLiteral("translation"),
         "[Language]\r\nLangID=1038\r\nName=Magyar\r\n[Constants]\r\nLoadCfgFileError=Hiba\\nsor\r\nArchiveTooManyMembers=%s / %s\r\n");

    // The directory's answers as its simulator gives them: login, device list, a connection.
    {
        // The login body uses the scenario's own company, user and password, so the simulator
        // answers it as a valid login.
        TSimDirectoryServer directory(TSimDirectoryScenario::Default());
        const TSimDirectoryScenario& d = directory.Scenario();
        const QByteArray login = QStringLiteral(R"({"companyName":"%1","userName":"%2","password":"%3"})")
                                     .arg(d.Company, d.User, d.Password).toUtf8();
        Seed("fuzz_wux_response", QStringLiteral("login"), directory.Answer(QStringLiteral("/api/auth/login"), login).Body);
        const QByteArray session = QStringLiteral(R"({"sessionId":"%1"})").arg(d.SessionId).toUtf8();
        Seed("fuzz_wux_response", QStringLiteral("devices"), directory.Answer(QStringLiteral("/api/devices/getDeviceList"), session).Body);
        // Only the first connection of the scenario is used. An empty list leaves no "connection"
        // seed.
        for (auto it = d.Connections.cbegin(); it != d.Connections.cend(); ++it) {
            const QByteArray ask = QStringLiteral(R"({"sessionId":"%1","deviceId":"%2"})").arg(d.SessionId, it.key()).toUtf8();
            Seed("fuzz_wux_response", QStringLiteral("connection"),
                 directory.Answer(QStringLiteral("/api/remoter/getRemoterIdentifier"), ask).Body);
            break;
        }
        // A login with an empty JSON object, which gives the simulator's refusal body.
        Seed("fuzz_wux_response", QStringLiteral("refused"), directory.Answer(QStringLiteral("/api/auth/login"), "{}").Body);
    }

    // Prints how many seeds were written and where.
    std::printf("%d seeds written to %s\n", g_Written, qPrintable(g_Out));
    return 0;
}
