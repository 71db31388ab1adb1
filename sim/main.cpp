// novaset-sim: runs a simulated module from a scenario file and lets a person talk to it.
//
//   novaset-sim [scenario.json] [--log]
//
// Every line typed on standard input goes to the module over its in-process USB device (cut
// into frames and reports exactly as a client does) and the replies are printed as they come
// back; information-stream messages are printed as they arrive. Lines starting with "!" drive
// the simulator itself (see "!help"). The network server sides come with their transports.

#include "Sim.LinkCodec.h"
#include "Sim.Module.h"
#include "Sim.Scenario.h"

#include <QCoreApplication>
#include <QStringList>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex g_Print;

void Print(const QString& text)
{
    std::lock_guard<std::mutex> lock(g_Print);
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString Visible(const QByteArray& bytes)
{
    QString s = QString::fromUtf8(bytes);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n   "));
    s.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return s;
}

const char* kHelp =
    "Commands are sent as typed, e.g.  PROP => ID:UID?   or   INCF::::[+0,4]::{<__INDEXL()?><()?>}\n"
    "Simulator controls:\n"
    "  !login               log in with the scenario's super-administrator digest\n"
    "  !input N on|off      input N turns active or back to normal\n"
    "  !event TABLE UID CODE   an event of a configured row, e.g. !event EVCFG EVCFG00003 1602\n"
    "  !deliver EVENT CH STATE   delivery outcome on channel 1 or 2\n"
    "  !action UID STATE    state of an action row\n"
    "  !status KEY VALUE    a status value changes\n"
    "  !debug TAG TEXT      a debug line (DEBUG, MSG, GSMA, GSMB)\n"
    "  !unplug | !plug | !drop MS   the cable\n"
    "  !journal             commands received so far\n"
    "  !rows TABLE          the table as the module holds it\n"
    "  !quit";

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString file;
    bool log = false;
    for (const QString& a : app.arguments().mid(1)) {
        if (a == QLatin1String("--log"))
            log = true;
        else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            Print(QStringLiteral("novaset-sim [scenario.json] [--log]\n") + QString::fromLatin1(kHelp));
            return 0;
        } else
            file = a;
    }
    if (file.isEmpty())
        file = TSimScenario::DefaultFile();

    TSimScenario scenario;
    QString error;
    if (!TSimScenario::FromFile(file, &scenario, &error)) {
        std::fprintf(stderr, "novaset-sim: %s\n", error.toUtf8().constData());
        return 2;
    }
    TSimModule module(scenario);
    for (const QString& e : module.LoadErrors())
        std::fprintf(stderr, "novaset-sim: scenario: %s\n", e.toUtf8().constData());
    if (log)
        module.SetLogHandler([](const QString& line) { Print(QStringLiteral("   [sim] ") + line); });

    THIDDevice* device = module.Device();
    Print(QStringLiteral("Module %1 (%2), firmware %3, scenario %4. Type !help.")
              .arg(scenario.Uid, module.Property(QStringLiteral("Version:HW_Description")), scenario.Firmware, file));

    // The client side: one reader thread like a connector's, frames found with the module's own
    // codec (the frame format is the same in both directions).
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        TSimFrameDecoder decoder;
        QByteArray data;
        QByteArray info;
        uint8_t report[THIDDevice::ReportSize];
        while (!stop) {
            if (!device->IsOpen()) {
                if (!device->Open()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    continue;
                }
                decoder.Reset();
                Print(QStringLiteral("** device open"));
            }
            const int n = device->Read(report, sizeof report, 200);
            if (n < 0 && stop)
                break;
            if (n < 0) {
                Print(QStringLiteral("** device lost (%1: %2)").arg(device->ErrorCode()).arg(device->ErrorText()));
                device->Close();
                continue;
            }
            if (n == 0)
                continue;
            QList<TSimFrameDecoder::TFrame> frames;
            decoder.FeedReport(report, n, &frames);
            for (const auto& f : frames)
                (f.Channel == TSimHIDDevice::DataChannel ? data : info) += f.Payload;
            for (qsizetype end; (end = info.indexOf('\x03')) >= 0;) {
                if (end > 0)
                    Print(QStringLiteral("[10] ") + QString::fromUtf8(info.left(end)));
                info.remove(0, end + 1);
            }
            for (;;) {
                const qsizetype ok = data.indexOf("\r\nOK\r\n");
                const qsizetype err = data.indexOf("\r\nERROR\r\n");
                if (ok < 0 && err < 0)
                    break;
                if (ok >= 0 && (err < 0 || ok < err)) {
                    Print(QStringLiteral("<< ") + Visible(data.left(ok)) + QStringLiteral("\n<< OK"));
                    data.remove(0, ok + 6);
                } else {
                    Print(QStringLiteral("<< ERROR"));
                    data.remove(0, err + 9);
                }
            }
        }
    });

    TSimFrameEncoder encoder;
    std::string raw;
    while (std::getline(std::cin, raw)) {
        const QString line = QString::fromUtf8(raw.c_str()).trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1Char('!'))) {
            const QStringList w = line.mid(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            const QString cmd = w.value(0);
            if (cmd == QLatin1String("quit"))
                break;
            if (cmd == QLatin1String("help"))
                Print(QString::fromLatin1(kHelp));
            else if (cmd == QLatin1String("login")) {
                const QByteArray l = "PROP => PERM:AP2=" + module.SuperAdminDigest().toLatin1() + "\r\n";
                for (const QByteArray& r : TSimFrameEncoder::Reports(encoder.Frames(6, l)))
                    device->Write(reinterpret_cast<const uint8_t*>(r.constData()), int(r.size()));
            } else if (cmd == QLatin1String("input") && w.size() == 3)
                Print(QStringLiteral("** event ") + module.TriggerInput(w[1].toInt(), w[2] == QLatin1String("on")));
            else if (cmd == QLatin1String("event") && w.size() == 4)
                Print(QStringLiteral("** event ") + module.RaiseEvent(w[1], w[2], w[3]));
            else if (cmd == QLatin1String("deliver") && w.size() == 4)
                Print(module.SetDeliveryResult(w[1], w[2].toInt(), w[3]) ? QStringLiteral("** done") : QStringLiteral("** no such delivery"));
            else if (cmd == QLatin1String("action") && w.size() == 3)
                Print(module.SetActionResult(w[1], w[2]) ? QStringLiteral("** done") : QStringLiteral("** no such action"));
            else if (cmd == QLatin1String("status") && w.size() >= 2)
                module.SetStatus(w[1], w.mid(2).join(QLatin1Char(' ')));
            else if (cmd == QLatin1String("debug") && w.size() >= 2)
                module.EmitDebug(w[1], w.mid(2).join(QLatin1Char(' ')));
            else if (cmd == QLatin1String("unplug"))
                module.Unplug();
            else if (cmd == QLatin1String("plug"))
                module.Plug();
            else if (cmd == QLatin1String("drop") && w.size() == 2)
                module.DropLink(w[1].toInt());
            else if (cmd == QLatin1String("journal"))
                Print(module.Journal().join(QLatin1Char('\n')));
            else if (cmd == QLatin1String("rows") && w.size() == 2)
                for (const QStringList& r : module.Rows(w[1]))
                    Print(QStringLiteral("   ") + r.join(QStringLiteral(" | ")));
            else
                Print(QStringLiteral("** unknown control; !help lists them"));
            continue;
        }
        if (!device->IsOpen()) {
            Print(QStringLiteral("** device not open"));
            continue;
        }
        for (const QByteArray& r : TSimFrameEncoder::Reports(encoder.Frames(6, line.toUtf8() + "\r\n")))
            device->Write(reinterpret_cast<const uint8_t*>(r.constData()), int(r.size()));
    }
    // Give late replies a moment to show before leaving.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
    device->Close();
    reader.join();
    return 0;
}
