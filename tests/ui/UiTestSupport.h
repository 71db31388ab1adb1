#pragma once
// Widget tests: a QApplication on the offscreen platform, a recorder that answers the message
// dialog, and the real main window over the real data modules with the simulator's module
// behind the USB connector.

#include "ApplicationManager.h"
#include "Common.Messages.h"
#include "Connection.Manager.h"
#include "DataModules.h"
#include "Main.h"
#include "MainDM.h"
#include "MessageDlg.h"
#include "QtWidgetTestApplication.h"
#include "Settings.h"
#include "TestEnvironment.h"
#include "link/LinkSimFixture.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTimer>

#include <deque>

// Answers every message dialog that opens: the next queued answer, else the default (No for a
// question, OK for the rest). Records what was shown.
class TMessageRecorder : public QObject {
public:
    struct TShown {
        TMessageType Type;
        QString Text;
    };
    TMessageRecorder()
    {
        m_Timer.setInterval(5);
        QObject::connect(&m_Timer, &QTimer::timeout, this, [this] { Tick(); });
        m_Timer.start();
    }
    void Answer(int result) { m_Answers.push_back(result); }
    const std::vector<TShown>& Shown() const { return m_Shown; }
    QStringList Texts() const
    {
        QStringList out;
        for (const TShown& s : m_Shown)
            out << s.Text;
        return out;
    }
    // Word wrapping only inserts line breaks, so the text is found with the breaks left out.
    bool Contains(const QString& text) const
    {
        const auto flat = [](QString t) { return t.remove(QLatin1Char('\r')).remove(QLatin1Char('\n')); };
        return flat(Texts().join(QString())).contains(flat(text));
    }
    void Clear() { m_Shown.clear(); }

private:
    void Tick()
    {
        if (!TfrmMessageDlg::IsShowing())
            return;
        TfrmMessageDlg* dlg = TfrmMessageDlg::Instance();
        m_Shown.push_back({dlg->MessageType(), dlg->Text()});
        int answer = dlg->MessageType() == mtQuestion ? TfrmMessageDlg::mrNo : TfrmMessageDlg::mrCancel;
        if (!m_Answers.empty()) {
            answer = m_Answers.front();
            m_Answers.pop_front();
        }
        if (answer == TfrmMessageDlg::mrYes)
            dlg->YesButton()->click();
        else if (answer == TfrmMessageDlg::mrNo && dlg->MessageType() == mtQuestion)
            dlg->NoButton()->click();
        else
            dlg->done(answer);
    }
    QTimer m_Timer;
    std::deque<int> m_Answers;
    std::vector<TShown> m_Shown;
};

// The whole program but the entry sequence: installation, application manager, data modules,
// connection manager on the simulated module, and the main window after its creation.
class MainWindowTest : public ::testing::Test {
protected:
    void Start(const char* overrides = "{}", const std::function<void()>& beforeWindow = {})
    {
        inst.InstallDataFiles();
        // The help texts of the pages, as the build installs them.
        const QDir help(QStringLiteral(NOVASET_TEST_DATA) + "/Localization/1033");
        QDir().mkpath(inst.ExeFolder() + "/Localization/1033");
        for (const QString& f : help.entryList({"*.rtf"}, QDir::Files))
            TTestInstallation::Copy(help.filePath(f), inst.ExeFolder() + "/Localization/1033/" + f);
        manager = std::make_unique<TApplicationManager>(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"), inst.Environment());
        TSimScenario scenario;
        QString error;
        ASSERT_TRUE(MakeFastScenario(overrides, &scenario, &error)) << error.toStdString();
        module = std::make_unique<TSimModule>(scenario);
        window = new TfrmMain();
        modules = std::make_unique<TDataModules>();
        link = std::make_unique<TConnectionManager>([this](TConnectionMode mode) -> std::shared_ptr<TConnector> {
            if (mode != cmUSB)
                return networkConnectors ? networkConnectors(mode) : nullptr;
            return std::make_shared<THIDConnector>(std::make_unique<TDeviceRef>(module->Device()));
        });
        link->Start();
        modules->ConnectLink(*link);
        // Writes go straight on; the review before writing has tests of its own, which turn it on.
        modules->Main->Settings()->SetValue("REVIEW_BEFORE_WRITE", false);
        if (beforeWindow)
            beforeWindow();
        window->DoAfterCreated(*modules, link.get());
        manager->m_InitPhase = false;
        window->show();
        QApplication::processEvents();
    }

    void TearDown() override
    {
        if (window) {
            window->close();
            delete window;
        }
        window = nullptr;
        if (link)
            link->DoBeforeDestroy();
        link.reset();
        TUiHandOver::BeginShutdown();
        modules.reset();
        TUiHandOver::EndShutdown();
        module.reset();
        manager.reset();
    }

    TSettings& Settings() { return *modules->Main->Settings(); }

    bool ConnectAndRead(const char* password = "9876")
    {
        Settings().SetValue("ADMIN_PASSWORD", QString::fromLatin1(password));
        window->Connect();
        return PumpUntil([&] {
            return window->Connected() && !link->Connecting() && link->ProgressbarTransferMode() == tmNone
                   && Settings().AsInteger("READ_WRITE_OPERATION_STATUS") == 0 && !link->DataSlot()->HasJob()
                   && !window->Held();
        }, 20000);
    }

    TLogCapture capture;
    TTestInstallation inst;
    std::unique_ptr<TApplicationManager> manager;
    std::unique_ptr<TSimModule> module;
    std::unique_ptr<TDataModules> modules;
    std::unique_ptr<TConnectionManager> link;
    TfrmMain* window = nullptr;
    // The connectors of the network modes, for the tests that serve the module over one.
    std::function<std::shared_ptr<TConnector>(TConnectionMode)> networkConnectors;
};
