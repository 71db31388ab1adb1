// The serving frame under the simulator's TCP servers, driven by a bare protocol: the rules the
// servers only inherit (one client at a time, writes in pieces keeping order) are checked here
// once, with plain blocking sockets as clients.

#include "Sim.TcpService.h"
#include "Test.SimFixture.h"

#include <QTcpSocket>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

class SimTcpServiceTest : public TSimTest {
protected:
    void SetUp() override
    {
        Start();
        m_Module->SetLogHandler([this](const QString& line) {
            if (line.startsWith(QLatin1String("network link")))
                m_Attached = line.endsWith(QLatin1String("attached"));
        });
        // The bare protocol: the first bytes of a session attach the module; "big" asks for a
        // long answer in pieces followed by a short one written whole.
        m_Service = std::make_unique<TSimTcpService>(
            QStringLiteral("SimTcpTest"), *m_Module, 5,
            TSimTcpService::THandlers{[this] { ++m_Opened; },
                                      [this](const QByteArray& bytes) {
                                          m_Service->Note(QString::fromLatin1(bytes));
                                          if (bytes == "big") {
                                              m_Service->Write(Big(), true);
                                              m_Service->Write("<end>", false);
                                          } else {
                                              m_Service->AttachModule([](const QByteArray&) {}, [] {});
                                              m_Service->Write("ok", false);
                                          }
                                      },
                                      [this] { ++m_Ended; }});
        QString error;
        ASSERT_TRUE(m_Service->Listen(0, &error)) << error.toStdString();
    }

    void TearDown() override
    {
        m_Service.reset();
        TSimTest::TearDown();
    }

    static QByteArray Big()
    {
        QByteArray out;
        for (int i = 0; i < 200; ++i)
            out += QByteArray::number(i) + ',';
        return out;
    }

    std::unique_ptr<QTcpSocket> Connect()
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, m_Service->Port());
        EXPECT_TRUE(socket->waitForConnected(3000));
        return socket;
    }

    // Reads until want bytes came or the wait ran out.
    static QByteArray ReadBytes(QTcpSocket& socket, qsizetype want)
    {
        QByteArray got;
        while (got.size() < want && socket.waitForReadyRead(3000))
            got += socket.readAll();
        return got;
    }

    // The frame's side runs in its own thread: what it does after cutting a client lands a
    // moment after the client sees the cut.
    static bool WaitUntil(const std::function<bool()>& done)
    {
        for (int i = 0; i < 300 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    }

    std::atomic<int> m_Opened{0};
    std::atomic<int> m_Ended{0};
    std::atomic<bool> m_Attached{false};
    std::unique_ptr<TSimTcpService> m_Service;
};

TEST_F(SimTcpServiceTest, ANewClientEndsThePreviousSessionAndDetachesTheModule)
{
    auto first = Connect();
    first->write("hello");
    ASSERT_EQ(ReadBytes(*first, 2), QByteArray("ok"));
    EXPECT_TRUE(m_Attached.load());

    auto second = Connect();
    // The first client is cut by the server, not by anything it did.
    EXPECT_TRUE(first->state() == QAbstractSocket::UnconnectedState || first->waitForDisconnected(3000));
    EXPECT_TRUE(WaitUntil([&] { return m_Opened == 2 && m_Service->Connections() == 2; }));
    EXPECT_EQ(m_Ended.load(), 1);
    EXPECT_FALSE(m_Attached.load());

    second->write("again");
    ASSERT_EQ(ReadBytes(*second, 2), QByteArray("ok"));
    EXPECT_EQ(m_Service->Received(), (QStringList{QStringLiteral("hello"), QStringLiteral("again")}));

    m_Service->DropConnection();
    EXPECT_TRUE(second->state() == QAbstractSocket::UnconnectedState || second->waitForDisconnected(3000));
    EXPECT_EQ(m_Ended.load(), 2);
    EXPECT_FALSE(m_Attached.load());
}

TEST_F(SimTcpServiceTest, PiecesArriveWholeAndInOrderEvenWithAWholeWriteBehindThem)
{
    auto client = Connect();
    client->write("big");
    const QByteArray want = Big() + "<end>";
    EXPECT_EQ(ReadBytes(*client, want.size()), want);
}

} // namespace
