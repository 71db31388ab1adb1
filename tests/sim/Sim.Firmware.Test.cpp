// Firmware upload: blocks of chunks checked by digest, the finish and the restart that brings the
// module back with the new version, and every way an upload can go wrong.

#include "Test.SimFixture.h"

#include "Common.Base64.h"

#include <QElapsedTimer>

namespace {

// Copies the header, then fills every later index i with (i*37+11)&0xFF, so index 0 gets 11 and
// index 1 gets 48. left(size) cuts a header longer than size.
QByteArray Image(int size, const QByteArray& header = QByteArray())
{
    QByteArray image = header;
    for (int i = int(image.size()); i < size; ++i)
        image.append(char((i * 37 + 11) & 0xFF));
    return image.left(size);
}

// Builds "@fw@<number>@<base64>". Upload numbers the chunks 1 to 8 anew in every block.
QString ChunkLine(int number, const QByteArray& bytes)
{
    return QStringLiteral("@fw@%1@").arg(number) + QString::fromLatin1(TBase64Encoder::EncodeBytes(bytes));
}

}  // namespace

// Each test begins with a fresh default module and a superuser login.
class SimFirmware : public TSimTest {
protected:
    void SetUp() override
    {
        Start();
        LoginSuper();
    }

    // Sends an image as the upload job does: whole 256-byte chunks per 2048-byte block, then
    // the block check; stops at the first refused check. Returns whether FIN was accepted.
    bool Upload(const QByteArray& image)
    {
        if (!Set(QStringLiteral("FW:START"), QStringLiteral("1")))
            return false;
        for (qsizetype pos = 0; pos < image.size(); pos += 2048) {
            const QByteArray block = image.mid(pos, 2048);
            // Integer division drops a trailing partial chunk, so a 1000-byte block sends only 3
            // chunks (768 bytes). The spoilt-block cases show the module refuses such a block.
            for (int k = 0; k < block.size() / 256; ++k)
                m_Link->Send(ChunkLine(k + 1, block.mid(k * 256, 256)).toLatin1() + "\r\n");
            // The check is "<length>,<md5 of the block>", for example "2048,<hex digest>" for a
            // full block.
            const QString check = QStringLiteral("%1,%2").arg(block.size()).arg(THasherMD5::HashMD5(block.constData(), block.size()));
            if (!Set(QStringLiteral("FW:BMD5"), check))
                return false;
        }
        return Set(QStringLiteral("FW:FIN"), QStringLiteral("1"));
    }

    // After the module went away, waits until its device can be opened again.
    bool Reconnect(int timeoutMs)
    {
        if (!m_Link->WaitReadError(timeoutMs))
            return false;
        EXPECT_EQ(m_Link->ReadError(), THIDDevice::ErrorDeviceNotConnected);
        // The failed handle is closed before polling Open every 20 ms, as in the faults fixture.
        m_Link->Close();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            if (m_Link->Open())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

TEST_F(SimFirmware, UploadRestartsTheModuleWithTheNewVersion)
{
    // 4096 bytes make two blocks of 8 chunks. The 15-byte header, NUL included, carries the
    // version that the module reports after its restart.
    const QByteArray image = Image(4096, QByteArray("NVFWV1.00.0.77\0", 15));
    // Clearing after login leaves only the upload in the journal. That gives 20 entries: START, 8
    // chunks, BMD5, 8 chunks, BMD5 and FIN.
    m_Module->ClearJournal();
    ASSERT_TRUE(Upload(image));
    // Chunk lines get no answer: nothing follows the FIN reply.
    EXPECT_FALSE(m_Link->NextReply(100).Received);

    const QStringList journal = m_Module->Journal();
    ASSERT_EQ(journal.size(), 20);
    EXPECT_EQ(journal.filter(QRegularExpression(QStringLiteral("^@fw@[1-8]@"))).size(), 16);
    // Index 9 is the first block check: START is at 0 and chunks 1 to 8 precede it.
    EXPECT_EQ(journal[9], QStringLiteral("PROP => FW:BMD5=2048,") + THasherMD5::HashMD5(image.constData(), 2048));
    EXPECT_EQ(journal.last(), QStringLiteral("PROP => FW:FIN=1"));

    ASSERT_TRUE(Reconnect(3000));
    EXPECT_EQ(m_Module->RestartCount(), 1);
    EXPECT_EQ(m_Module->UploadedFirmware(), image);
    EXPECT_EQ(m_Module->AccessLevel(), 0);
    const QString status = Ask(QStringLiteral("PROP => REM:STS1?")).Clean();
    // The version is the fourth field once '>' is stripped and the status is split on '<'. It is
    // readable before any login.
    EXPECT_EQ(QString(status).remove(QLatin1Char('>')).split(QLatin1Char('<')).value(3), QStringLiteral("V1.00.0.77"));
    LoginSuper();
    EXPECT_EQ(Value(QStringLiteral("DEVICE:VERSION.DETAIL")), QStringLiteral("V1.00.0.77"));
}

TEST_F(SimFirmware, ImageWithoutVersionHeaderGetsTheScenariosNextVersion)
{
    ASSERT_TRUE(Upload(Image(2048)));
    ASSERT_TRUE(Reconnect(3000));
    EXPECT_EQ(m_Module->FirmwareVersion(), QStringLiteral("V1.00.0.42"));
}

TEST_F(SimFirmware, SpoiltBlockIsRefusedAndNothingIsApplied)
{
    // One good 2048-byte block and its digest are the base from which each case spoils exactly one
    // thing.
    const QByteArray block = Image(2048);
    const QString md5 = THasherMD5::HashMD5(block.constData(), block.size());
    struct Case {
        const char* name;
        QStringList chunks;
        QString check;
    };
    QStringList good;
    for (int k = 0; k < 8; ++k)
        good << ChunkLine(k + 1, block.mid(k * 256, 256));
    QStringList swapped = good;
    swapped.swapItemsAt(0, 1);
    QStringList broken = good;
    broken[3] = QStringLiteral("@fw@4@not*base64");
    const QByteArray odd = Image(1000);
    QStringList partial;
    for (int k = 0; k < 3; ++k)
        partial << ChunkLine(k + 1, odd.mid(k * 256, 256));

    const Case cases[] = {
        {"wrong digest", good, QStringLiteral("2048,") + QString(md5).replace(0, 1, md5[0] == QLatin1Char('0') ? QStringLiteral("1") : QStringLiteral("0"))},
        {"wrong length", good, QStringLiteral("2047,") + md5},
        {"chunks out of order", swapped, QStringLiteral("2048,") + md5},
        {"chunk that does not decode", broken, QStringLiteral("2048,") + md5},
        {"block of 1000 bytes sent as whole chunks", partial, QStringLiteral("1000,") + THasherMD5::HashMD5(odd.constData(), odd.size())},
        {"no digest", good, QStringLiteral("2048")},
    };
    // Each case restarts the upload, sends its chunks, expects the check refused, and then FIN
    // refused because no block was accepted.
    for (const Case& c : cases) {
        ASSERT_TRUE(Set(QStringLiteral("FW:START"), QStringLiteral("1"))) << c.name;
        for (const QString& line : c.chunks)
            m_Link->Send(line.toLatin1() + "\r\n");
        EXPECT_FALSE(Set(QStringLiteral("FW:BMD5"), c.check)) << c.name;
        EXPECT_FALSE(Set(QStringLiteral("FW:FIN"), QStringLiteral("1"))) << c.name;
    }
    // After the pause there is still no restart, the version is unchanged and the module answers
    // normally.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(m_Module->RestartCount(), 0);
    EXPECT_EQ(m_Module->FirmwareVersion(), QStringLiteral("V1.00.0.41"));
    EXPECT_TRUE(Ask(QStringLiteral("PROP => ID:UID?")).Ok);
}

TEST_F(SimFirmware, ChunksAndChecksOutsideAnUploadAreIgnoredOrRefused)
{
    // A chunk outside an upload gets no reply, and a check or FIN there is refused. Even after
    // START, FIN fails until some block has been accepted.
    m_Link->Send(ChunkLine(1, Image(256)).toLatin1() + "\r\n");
    EXPECT_FALSE(m_Link->NextReply(150).Received);
    EXPECT_FALSE(Set(QStringLiteral("FW:BMD5"), QStringLiteral("256,") + THasherMD5::HashMD5(Image(256).constData(), 256)));
    EXPECT_FALSE(Set(QStringLiteral("FW:FIN"), QStringLiteral("1")));
    ASSERT_TRUE(Set(QStringLiteral("FW:START"), QStringLiteral("1")));
    EXPECT_FALSE(Set(QStringLiteral("FW:FIN"), QStringLiteral("1")));   // nothing received yet
}
