// Writes a PNG of every page of the main window, connected to the simulated module with its
// tables read and its events queried, and of the review before writing with a few changes
// listed, into the folder given (docs/screenshots by `make screenshots`, which runs this under
// Xvfb).

#include "CfgDM.h"
#include "FieldEdit.h"
#include "HelpTopics.h"
#include "IncfDM.h"
#include "StatusDM.h"
#include "UiHarness.h"
#include "WriteReviewDlg.h"

#include <QPixmap>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString folder = args.size() > 1 ? args[1] : QStringLiteral("docs/screenshots");
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
        return 2;
    }
    TUiHarness harness;
    QString error;
    if (!harness.Start(QString(), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const auto settle = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    settle(300);
    harness.Window().grab().save(QDir(folder).filePath(QStringLiteral("00-start.png")));
    if (!harness.ConnectAndRead(QStringLiteral("9876"))) {
        std::fprintf(stderr, "connect and read did not finish\n");
        return 1;
    }
    const int events = int(harness.Module().Rows(QStringLiteral("EVQM")).size());
    if (!harness.QueryEvents(std::max(1, events))) {
        std::fprintf(stderr, "the events were not read\n");
        return 1;
    }
    // The status snapshot, as Query of status asks for it, and a little life in the values.
    harness.Modules().Status->GetStatus();
    PumpUntil([&] { return harness.LinkIdle() && harness.Modules().Status->mdModuleStatus2()->RecordCount() > 1; }, 20000);
    harness.Module().SetStatus(QStringLiteral("PWR"), QStringLiteral("12150"));
    harness.Module().EmitDebug(QStringLiteral("MSG"), QStringLiteral("GPRS connected"));
    settle(500);
    int index = 1;
    for (TPage page : harness.VisiblePages()) {
        harness.Window().ChangePage(page);
        settle(400);
        const QString name = QStringLiteral("%1-%2.png").arg(index++, 2, 10, QLatin1Char('0')).arg(HelpTopicOfPage(PageName(page)));
        const QString file = QDir(folder).filePath(name);
        if (!harness.Window().grab().save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
        std::printf("%s\n", qPrintable(file));
    }

    // The review before writing, with what a person typically changes: an input renamed, the
    // APN and a server's port changed.
    harness.Window().ChangePage(pgInputs);
    TMemTable* incf = harness.Modules().Incf->mdIncf();
    if (incf->Locate(QStringLiteral("UID"), QStringLiteral("INCF000002")) && harness.Modules().Incf->ModifyIncf()) {
        incf->FieldByName(QStringLiteral("NAME")).SetAsString(QStringLiteral("Back door"));
        harness.Modules().Incf->PostIncf(ssModified);
    }
    WriteField(*harness.Modules().Cfg->mdCfg(), QStringLiteral("GPRS:APN1.APN"), QStringLiteral("internet.example"));
    WriteField(*harness.Modules().Cfg->mdCfg(), QStringLiteral("REM:IPR1.PORT"), 2021);
    TfrmWriteReviewDlg review(*harness.Modules().Main, &harness.Window());
    review.show();
    settle(500);
    const QString file = QDir(folder).filePath(QStringLiteral("write-review.png"));
    if (review.Preview().IsEmpty() || !review.grab().save(file)) {
        std::fprintf(stderr, "cannot write %s (%lld changes listed)\n", qPrintable(file), static_cast<long long>(review.Preview().Lines().size()));
        return 1;
    }
    std::printf("%s\n", qPrintable(file));
    review.close();
    return 0;
}
