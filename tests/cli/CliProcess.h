#pragma once
// Runs the built novaset program as a process in a temporary home, as a script would.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

struct TCliRun {
    int Code = -1;
    QString Out;
    QString Err;
};

class CliTest : public ::testing::Test {
protected:
    static QString Program() { return QStringLiteral(NOVASET_BUILD_DIR "/novaset"); }
    static QString Scenario(const char* name)
    {
        return QStringLiteral(NOVASET_SOURCE_DIR "/sim/scenarios/") + QLatin1String(name);
    }
    QString Home() const { return m_Home.path(); }
    QString File(const QString& name) const { return m_Home.filePath(name); }
    QString UserDataFolder() const { return Home() + QStringLiteral("/.local/share/VARN/novaSET PRO v1"); }

    // A free loopback port other than the ones given, for a server of novaset-sim.
    static quint16 FreeTcpPort(quint16 a = 0, quint16 b = 0, quint16 c = 0)
    {
        for (;;) {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            const quint16 port = probe.serverPort();
            if (port != a && port != b && port != c)
                return port;
        }
    }

    // Starts novaset-sim with these arguments and reads what it prints until the banner text
    // shows that its servers listen; what it printed so far is handed back.
    static ::testing::AssertionResult StartSimulator(QProcess& sim, const QStringList& arguments, const char* banner,
                                                     QByteArray* printed = nullptr, int timeoutMs = 5000)
    {
        sim.start(QStringLiteral(NOVASET_BUILD_DIR "/novaset-sim"), arguments);
        if (!sim.waitForStarted())
            return ::testing::AssertionFailure() << "novaset-sim did not start: " << sim.errorString().toStdString();
        QByteArray out;
        while (!out.contains(banner) && sim.waitForReadyRead(timeoutMs))
            out += sim.readAllStandardOutput();
        if (printed)
            *printed = out;
        if (!out.contains(banner))
            return ::testing::AssertionFailure() << "novaset-sim printed no \"" << banner << "\": " << out.toStdString()
                                                 << sim.readAllStandardError().toStdString();
        return ::testing::AssertionSuccess();
    }

    // password: NOVASET_PASSWORD, none when null.
    TCliRun Run(const QStringList& arguments, const char* password = "9876", const QString& program = Program(),
                const QByteArray& input = QByteArray())
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), Home());
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        env.remove(QStringLiteral("NOVASET_PASSWORD"));
        env.remove(QStringLiteral("NOVASET_DIRECTORY_PASSWORD"));
        env.insert(m_Environment);
        if (password)
            env.insert(QStringLiteral("NOVASET_PASSWORD"), QString::fromLatin1(password));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(Home());
        p.start(program, arguments);
        TCliRun r;
        if (!p.waitForStarted(10000)) {
            r.Err = QStringLiteral("cannot start ") + program;
            return r;
        }
        p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            r.Err = QStringLiteral("timed out");
            return r;
        }
        r.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        r.Out = QString::fromLocal8Bit(p.readAllStandardOutput());
        r.Err = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }

    QTemporaryDir m_Home;
    QProcessEnvironment m_Environment;   // added to every run's environment
};

inline std::ostream& operator<<(std::ostream& os, const TCliRun& r)
{
    return os << "exit " << r.Code << "\nstdout:\n" << r.Out.toStdString() << "\nstderr:\n" << r.Err.toStdString();
}
