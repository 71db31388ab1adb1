#include "Connection.DataSlot.h"

#include "Common.Logger.h"
#include "Common.Messages.h"
#include "Connection.Commands.h"
#include "Connection.DataSlot.Detail.h"

#include <QFile>
#include <QFileInfo>

// The firmware upload job: the image block by block with a digest check per block, then the
// wait for the module's restart.

using namespace Commands;
using namespace DataSlotDetail;

void TDataSlot::FirmwareUpload(TJob& job)
{
    static const QString Sender = QStringLiteral("FirmwareUpload (DataSlot)");
    QFile file(job.Todo);
    bool good = true;
    QString command;
    const qint64 size = QFileInfo(job.Todo).size();
    if (!file.open(QIODevice::ReadOnly)) {
        LogMessage(ltError, Sender, QStringLiteral("Cannot open ") + job.Todo);
        if (!job.SilentMode)
            SetMessage(mtError, Msg(QStringLiteral("WritingFailure")));
        FinishJob(job, false, true);
        return;
    }
    // The module checks every block against its digest, but chunk lines carry whole 256-byte
    // chunks only: a block with a partial chunk could never pass, so such a file is refused
    // before the module is told anything.
    if (size <= 0 || size % FirmwareChunkSize != 0) {
        LogMessage(ltError, Sender, QStringLiteral("Firmware file size %1 is not a whole number of %2-byte chunks: ")
                                        .arg(size)
                                        .arg(FirmwareChunkSize)
                                        + job.Todo);
        if (!job.SilentMode)
            SetMessage(mtError, Msg(QStringLiteral("FirmwareFileInvalid")));
        FinishJob(job, false, true);
        return;
    }

    SetProgressbar(job, tmWrite, job.ProgressbarText, true, 0, static_cast<int>(size));
    Debug(Sender, QStringLiteral("Upload new firmware.."));
    QString reply;
    command = PropertyCommand(QStringLiteral("FW:START=1"));
    Debug(Sender, command);
    good = Run(job.NoWaitJob, command, reply, false, true);
    int acknowledged = 0;
    while (!file.atEnd() && !Cancelled(job) && good) {
        try {
            const QByteArray block = file.read(FirmwareBlockSize);
            if (block.isEmpty())
                break;
            for (int k = 0; k < block.size() / FirmwareChunkSize && good && !Cancelled(job); ++k) {
                command = FirmwareChunkLine(k + 1, block.mid(k * FirmwareChunkSize, FirmwareChunkSize));
                Debug(Sender, QStringLiteral("Command = ") + command);
                good = WriteOnly(job, command);
            }
            if (!good || Cancelled(job))
                break;
            command = FirmwareBlockCheck(block);
            Debug(Sender, command);
            good = Run(job.NoWaitJob, command, reply, false, true);
            SetProgressbarPosition(job, acknowledged * FirmwareBlockSize);
            if (good)
                ++acknowledged;
        } catch (const std::exception& e) {
            LogError(Sender, QStringLiteral("(") + CommandForLog(command) + QStringLiteral(") -> ") + QString::fromLocal8Bit(e.what()));
            good = false;
        }
    }
    file.close();
    if (good && !Cancelled(job)) {
        command = PropertyCommand(QStringLiteral("FW:FIN=1"));
        Debug(Sender, command);
        good = Run(job.NoWaitJob, command, reply, false, true);
    }
    const bool cancelled = Cancelled(job);
    Debug(Sender, good && !cancelled ? QStringLiteral("Success.") : QStringLiteral("Failed."));
    if (!good && !cancelled) {
        LogMessage(ltError, Sender, QStringLiteral("Error, commald = ") + CommandForLog(command));
        if (!job.SilentMode) {
            ResetProgressbar(job);
            SetMessage(mtError, Msg(QStringLiteral("WritingFailure")));
        }
    } else if (good && !cancelled) {
        Debug(Sender, QStringLiteral("Show init progressbar"));
        SetProgressbar(job, tmInitialize2, Msg(QStringLiteral("ApplyFirmwareUpdate")), false, 0, 0);
        Debug(Sender, QStringLiteral("Waiting for restrat.."));
        const TClock::time_point until = TClock::now() + std::chrono::milliseconds(RestartWaitMs);
        // A module that restarts quickly may be back before anyone looks: a counted loss of
        // the link ends the wait as well.
        const std::shared_ptr<TConnector> connector = Host() ? Host()->CurrentConnector() : nullptr;
        const uint64_t losses = connector ? connector->LinkLosses() : 0;
        auto restarted = [&] {
            return !(Host() && Host()->IsModuleConnected()) || Cancelled(job) || (connector && connector->LinkLosses() != losses);
        };
        // The manager wakes the slot when the link drops; the short bound covers a manager that
        // does not.
        while (!restarted() && TClock::now() < until)
            WaitState(100, restarted);
        Debug(Sender, QStringLiteral("Finished."));
    }
    // The caller hears of an image the module took, after the restart wait.
    FinishJob(job, good, true);
}
