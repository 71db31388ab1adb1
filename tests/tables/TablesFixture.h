/*
 * Shared scaffolding for the configuration table tests. TablesTest sets up a test installation
 * with its data files plus two more files copied next to the executable, an application manager, a
 * settings record holding one posted row, and a read-failure handler that counts into
 * readFailures. TearDown removes the handler and the program logger before destroying the objects
 * they refer to. TTableSet owns all eleven modules and runs Init, FillTables, Localize and
 * GetModifications over them, each in its own fixed order. The static helpers build reply rows and
 * ETX-separated job lines, and edit or read single fields of a TMemTable.
 */
#pragma once
// An installation with the program's data files, the settings record and every configuration
// table module, as the main controller holds them.

#include "AppidsDM.h"
#include "ApplicationManager.h"
#include "CfgDM.h"
#include "Common.Logger.h"
#include "DBHelper.h"
#include "EvcfgDM.h"
#include "EvcfgexDM.h"
#include "HmusrDM.h"
#include "HmusrgDM.h"
#include "IncfDM.h"
#include "InevDM.h"
#include "RemoteMonitoringDM.h"
#include "Settings.h"
#include "SrvevDM.h"
#include "TestEnvironment.h"
#include "UevcfgDM.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <memory>

// Readable QString output in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
// Each element is quoted and followed by a space, so {"a","b"} prints as {"a" "b" }.
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '{';
    for (const QString& s : l)
        *os << '"' << s.toStdString() << "\" ";
    *os << '}';
}

// The modules in the order the main controller creates and initialises them.
struct TTableSet {
    // Members are constructed in declaration order, so Inev and Hmusr must stay below Incf, Hmusrg
    // and Uevcfg; otherwise their constructors would receive objects not yet built.
    TdmCfg Cfg;
    TdmRemoteMonitoring Monitoring;
    TdmIncf Incf;
    TdmInev Inev{Incf};
    TdmEvcfg Evcfg;
    TdmUevcfg Uevcfg;
    TdmSrvev Srvev;
    TdmEvcfgex Evcfgex;
    TdmHmusrg Hmusrg;
    TdmHmusr Hmusr{Hmusrg, Uevcfg};
    TdmAppids Appids;

    void Init()
    {
        // The guard lives until Init returns, so it spans all eleven Init calls.
        TInitPhaseGuard init;
        for (TdmBase* m : std::initializer_list<TdmBase*>{&Cfg, &Monitoring, &Incf, &Inev, &Evcfg, &Uevcfg, &Srvev,
                                                          &Evcfgex, &Hmusrg, &Hmusr, &Appids})
            m->Init();
    }
    void FillTables()
    {
        // Only eight modules take default rows; Cfg, Monitoring and Appids are left out. Hmusrg is
        // filled before Hmusr, unlike the Init order.
        for (TdmBase* m : std::initializer_list<TdmBase*>{&Incf, &Inev, &Hmusrg, &Evcfg, &Uevcfg, &Srvev, &Evcfgex, &Hmusr})
            m->FillDataset(ssNone);
    }
    void Localize()
    {
        for (TdmBase* m : std::initializer_list<TdmBase*>{&Cfg, &Monitoring, &Incf, &Inev, &Evcfg, &Uevcfg, &Srvev,
                                                          &Evcfgex, &Hmusrg, &Hmusr, &Appids})
            m->Localize();
    }
    // The write lines in the main controller's order.
    QStringList WriteLines()
    {
        QStringList todos;
        // Ten modules, without Srvev: Monitoring comes first and Cfg last. CycleTest checks the
        // lines by position, so reordering this list changes which line is which.
        for (TdmBase* m : std::initializer_list<TdmBase*>{&Monitoring, &Evcfg, &Hmusrg, &Hmusr, &Incf, &Inev, &Uevcfg,
                                                          &Evcfgex, &Appids, &Cfg})
            m->GetModifications(todos);
        return todos;
    }
};

class TablesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        inst.InstallDataFiles();
        const QString data = QStringLiteral(NOVASET_TEST_DATA);
        TTestInstallation::Copy(data + QStringLiteral("/devoDERodezeza.ccl"), inst.ExeFolder() + QStringLiteral("/devoDERodezeza.ccl"));
        TTestInstallation::Copy(data + QStringLiteral("/devoDERodezeza.mdc"), inst.ExeFolder() + QStringLiteral("/devoDERodezeza.mdc"));
        manager = std::make_unique<TApplicationManager>(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"), inst.Environment());
        manager->m_InitPhase = false;
        settings = std::make_unique<TSettings>();
        // Open, Append and Post leave the settings dataset with one posted record, which Set and
        // the tests' AsBoolean checks read and write.
        settings->mdSettings()->Open();
        settings->mdSettings()->Append();
        settings->mdSettings()->Post();
        // The handler captures this, so TearDown clears it before the fixture is destroyed.
        TdmBase::SetReadFailureHandler([this] { ++readFailures; });
    }

    void TearDown() override
    {
        // The handler and the program logger are unhooked before the logger object is reset, so
        // nothing is left pointing at a destroyed logger.
        TdmBase::SetReadFailureHandler(nullptr);
        TLogger::SetProgram(nullptr);
        logger.reset();
        settings.reset();
        manager.reset();
    }

    // The program log in a file of its own, for the tests that look at failure lines.
    void StartLogger()
    {
        logger = std::make_unique<TLogger>(inst.Root() + QStringLiteral("/logs"), QStringLiteral("program.log"), QString(), QString());
        TLogger::SetProgram(logger.get());
    }
    QString LogText()
    {
        // Flushing first makes buffered lines reach the file before it is read.
        logger->FlushNow();
        return QString::fromUtf8(TTestInstallation::ReadFile(logger->CurrentFileName()));
    }

    void Set(const char* field, const QVariant& value) { settings->SetValue(QLatin1String(field), value); }
    // Reply rows arrive while a read is running.
    void BeginRead() { Set("READ_WRITE_OPERATION_STATUS", 2); }
    void EndRead() { Set("READ_WRITE_OPERATION_STATUS", 0); }

    // A reply row: the row index, then the columns.
    static QString Row(std::initializer_list<QString> columns, int index = 0)
    {
        // For example, Row({"A", "B"}, 3) gives "<3><A><B>".
        QString text = QStringLiteral("<%1>").arg(index);
        for (const QString& c : columns)
            text += QLatin1Char('<') + c + QLatin1Char('>');
        return text;
    }
    // A job line with its fields separated by ETX.
    static QString Line(std::initializer_list<QString> fields)
    {
        QStringList parts(fields);
        // For example, Line({"PROP", "X=1"}) gives "PROP", then ETX, then "X=1".
        return parts.join(QChar(TDBHelper::ETX));
    }

    static void EditField(TMemTable& t, const QString& field, const QVariant& value)
    {
        // Edit and Post wrap the change only when the table is browsing. A table already in edit
        // or insert state gets the value and keeps its state, which Dispatch in the cycle test
        // relies on.
        const bool browsing = t.State() == TDataSetState::dsBrowse;
        if (browsing)
            t.Edit();
        t.FieldByName(field).SetValue(value);
        if (browsing)
            t.Post();
    }
    static QVariant Value(const TMemTable& t, const QString& field) { return t.FieldByName(field).Value(); }
    static QString Text(const TMemTable& t, const QString& field) { return t.FieldByName(field).AsString(); }

    TTestInstallation inst;
    std::unique_ptr<TApplicationManager> manager;
    std::unique_ptr<TSettings> settings;
    std::unique_ptr<TLogger> logger;
    int readFailures = 0;
};
