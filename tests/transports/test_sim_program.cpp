// The novaset-sim program serving its module as the relay service, on UDP and as a Kestrel server,
// for the tool or a person to connect to.
#include "NetTestSupport.h"

#include "Kestrel.Client.h"
#include "TCP.Client.h"
#include "UDP.Client.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QUdpSocket>

namespace {

// Path of the simulator program, built from the NOVASET_BUILD_DIR string placed at compile time.
const QString kSimProgram = QStringLiteral(NOVASET_BUILD_DIR "/novaset-sim");

// Listening on port 0 lets the system choose a free loopback port. The server is destroyed on
// return, which releases the port for the simulator to bind.
uint16_t FreeTcpPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// Binding port 0 lets the system choose a free UDP port, which is released when the socket is
// destroyed on return.
uint16_t FreeUdpPort()
{
    QUdpSocket s;
    s.bind(QHostAddress::LocalHost, 0);
    return s.localPort();
}

TEST(SimProgram, ServesTheModuleAsRelayAndOnUdpUntilInterrupted)
{
    const uint16_t relayPort = FreeTcpPort();
    const uint16_t udpPort = FreeUdpPort();
    QProcess sim;
    // One process serves both the relay and UDP. Each transport then does one ID:UID exchange and
    // must get the same module reply.
    sim.start(kSimProgram, {QStringLiteral("--relay"), QString::number(relayPort), QStringLiteral("--udp"), QString::number(udpPort)});
    ASSERT_TRUE(sim.waitForStarted(10000));
    sim.closeWriteChannel();
    // readAllStandardOutput consumes what it returns, so each poll checks only the output that
    // arrived since the previous one.
    ASSERT_TRUE(PumpUntil([&] { return sim.readAllStandardOutput().contains("Serving until interrupted."); }, 10000));

    TTCPClient relay(QStringLiteral("1.0.0.1"));
    relay.Open(QStringLiteral("127.0.0.1"), relayPort, QStringLiteral("8936304419071234567"), true);
    ASSERT_TRUE(PumpUntil([&] { return relay.IsAuthenticated(); }));
    ASSERT_TRUE(relay.WriteToCM(QStringLiteral("CFPROP => ID:UID?\r\n")));
    QByteArray reply, part;
    // The loop stops at the OK line, or when a single read waits 5 s without anything arriving.
    while (!reply.endsWith("\r\nOK\r\n") && relay.ReadFromCM(part, 5000))
        reply += part;
    EXPECT_EQ(reply, "ID:UID=NSP00A7F3C2\r\nOK\r\n");
    relay.Close();

    TUDPClient udp;
    TConnectorConfig config;
    config.ModuleIpAddress = QStringLiteral("127.0.0.1:%1").arg(udpPort);
    udp.Open(config);
    ASSERT_TRUE(PumpUntil([&] { return udp.IsAuthenticated(); }));
    ASSERT_TRUE(udp.Write(QStringLiteral("PROP => ID:UID?\r\n"), true));
    // The reply may come in several datagrams, and late on a loaded machine.
    reply.clear();
    QElapsedTimer waited;
    waited.start();
    // Each Read waits up to 1 s, and the whole reply may take up to 20 s.
    while (!reply.endsWith("\r\nOK\r\n") && waited.elapsed() < 20000)
        if (udp.Read(part, 1000))
            reply += part;
    EXPECT_EQ(reply, "ID:UID=NSP00A7F3C2\r\nOK\r\n");
    udp.Close();

    // terminate is the interruption the ready line announces. The program must end with a normal
    // exit and code 0.
    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(10000));
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.exitCode(), 0);
}

TEST(SimProgram, RefusesUnknownFaultsAndBadPortsWithOneLine)
{
    // The argument sets are an out-of-range port, a port that is not a number, and two unknown
    // fault names. Each must end the program on its own with code 2 and a standard-error message
    // starting with "novaset-sim: ".
    for (const QStringList& args : {QStringList{"--relay", "70000"}, QStringList{"--udp", "x"},
                                    QStringList{"--relay", "9100", "--relay-fault", "nonsense"},
                                    QStringList{"--udp-fault", "loud"}}) {
        QProcess sim;
        sim.start(kSimProgram, args);
        ASSERT_TRUE(sim.waitForFinished(10000));
        EXPECT_EQ(sim.exitCode(), 2) << args.join(' ').toStdString();
        EXPECT_TRUE(sim.readAllStandardError().startsWith("novaset-sim: ")) << args.join(' ').toStdString();
    }
}

} // namespace

namespace {

TEST(SimProgram, ServesTheModuleAsAKestrelServerWithItsFaults)
{
    const uint16_t port = FreeTcpPort();
    QProcess sim;
    // Kestrel mode runs with the "cut" fault active. Even so, the client must reach
    // csConnectedToModule and read a whole ID:UID reply.
    sim.start(kSimProgram, {QStringLiteral("--kestrel"), QString::number(port), QStringLiteral("--kestrel-fault"), QStringLiteral("cut")});
    ASSERT_TRUE(sim.waitForStarted(10000));
    sim.closeWriteChannel();
    ASSERT_TRUE(PumpUntil([&] { return sim.readAllStandardOutput().contains("Serving until interrupted."); }, 10000));
    TKestrelClient client(QStringLiteral("00:11:22:aa:bb:cc"), QStringLiteral("1"));
    client.Open(QStringLiteral("127.0.0.1"), port, QStringLiteral("0000"), QString(), QStringLiteral("0A:1B:2C:3D:4E:5F"));
    ASSERT_TRUE(PumpUntil([&] { return client.ConnectionStatus() == TKestrelClient::csConnectedToModule; }, 10000));
    int error = 0;
    ASSERT_TRUE(client.Write(6, QStringLiteral("PROP => ID:UID?\r\n"), error));
    QByteArray reply, part;
    while (!reply.endsWith("\r\nOK\r\n") && client.Read(part, 5000))
        reply += part;
    EXPECT_EQ(reply, "ID:UID=NSP00A7F3C2\r\nOK\r\n");
    client.Close();
    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(10000));
    EXPECT_EQ(sim.exitCode(), 0);

    // The argument sets are port 0, a malformed corrupt-tag fault value and an unknown fault name.
    // Each must also exit with code 2 and a prefixed error line.
    for (const QStringList& args : {QStringList{"--kestrel", "0"}, QStringList{"--kestrel", "9100", "--kestrel-fault", "corrupt-tag=x"},
                                    QStringList{"--kestrel-fault", "loud"}}) {
        QProcess bad;
        bad.start(kSimProgram, args);
        ASSERT_TRUE(bad.waitForFinished(10000));
        EXPECT_EQ(bad.exitCode(), 2) << args.join(' ').toStdString();
        EXPECT_TRUE(bad.readAllStandardError().startsWith("novaset-sim: ")) << args.join(' ').toStdString();
    }
}

} // namespace
