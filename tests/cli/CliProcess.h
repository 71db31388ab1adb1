#pragma once
// Runs the built novaset program as a process in a temporary home, as a script would.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QHostAddress>
#include <QRegularExpression>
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

    // The port a server of novaset-sim named in its announcement ("QIV server on
    // 127.0.0.1:PORT ..."); servers started with PORT "free" take whatever port is free. 0: none.
    static quint16 AnnouncedPort(const QByteArray& printed, const char* announcement)
    {
        const QRegularExpression line(QRegularExpression::escape(QLatin1String(announcement))
                                      + QStringLiteral(" on 127\\.0\\.0\\.1:(\\d+)"));
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(printed));
        return m.hasMatch() ? quint16(m.captured(1).toUInt()) : 0;
    }

    // Starts novaset-sim with these arguments and reads what it prints until the whole line with
    // the banner text shows that its servers listen; what it printed so far is handed back.
    static ::testing::AssertionResult StartSimulator(QProcess& sim, const QStringList& arguments, const char* banner,
                                                     QByteArray* printed = nullptr, int timeoutMs = 5000)
    {
        sim.start(QStringLiteral(NOVASET_BUILD_DIR "/novaset-sim"), arguments);
        if (!sim.waitForStarted())
            return ::testing::AssertionFailure() << "novaset-sim did not start: " << sim.errorString().toStdString();
        QByteArray out;
        const auto bannerLine = [&] {
            const qsizetype at = out.indexOf(banner);
            return at >= 0 && out.indexOf('\n', at) > at;
        };
        while (!bannerLine() && sim.waitForReadyRead(timeoutMs))
            out += sim.readAllStandardOutput();
        if (printed)
            *printed = out;
        if (!bannerLine())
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
