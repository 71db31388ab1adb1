#include "Common.Logger.h"

#include "ApplicationManager.h"
#include "Common.AES.h"
#include "Common.IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSysInfo>
#include <atomic>
#include <execinfo.h>

namespace {
std::atomic<TLogger*> g_Program{nullptr};

const char* LevelName(TLogType t)
{
    switch (t) {
    case ltInfo: return "ltInfo";
    case ltWarning: return "ltWarning";
    case ltError: return "ltError";
    case ltDebug: return "ltDebug";
    case ltEvent: return "ltEvent";
    }
    return "ltInfo";
}
} // namespace

TLogger* TLogger::Program() { return g_Program.load(); }
void TLogger::SetProgram(TLogger* logger) { g_Program.store(logger); }

TLogger::TLogger(const QString& path, const QString& fileName, const QString& fileNamePrefix,
                 const QString& configurationFileName)
    : m_Path(path), m_FileName(fileName), m_FileNamePrefix(fileNamePrefix)
{
    if (!m_Path.isEmpty() && !m_Path.endsWith(QLatin1Char('/')))
        m_Path += QLatin1Char('/');
    if (auto* m = TApplicationManager::Instance())
        m_ApplicationVersion = m->m_Full;
    if (!configurationFileName.isEmpty() && QFileInfo::exists(configurationFileName)) {
        const TIniFile ini(configurationFileName);
        m_LogDebug = ini.ReadInteger(QStringLiteral("Debug"), QStringLiteral("Logging"), 1) == 1;
        m_ExpertMode = ini.ReadInteger(QStringLiteral("Debug"), QStringLiteral("Expert.Mode"), 0) == 1;
    }
    m_TimeToFlush = Now().addSecs(10);
    LogBanner();
    m_Thread = std::thread([this] { Execute(); });
}

TLogger::~TLogger()
{
    {
        std::lock_guard lock(m_CriticalSection);
        m_DoTerminate = true;
    }
    m_Wake.notify_all();
    // The writer ends its round within a moment; a stuck disk must not hang shutdown forever,
    // but joining is required to free the thread safely, so the wait is unbounded in theory
    // only: the writer holds no lock while it writes.
    if (m_Thread.joinable())
        m_Thread.join();
    Flush();
    CloseFile();
    if (g_Program.load() == this)
        g_Program.store(nullptr);
}

QDateTime TLogger::Now() const
{
    std::lock_guard lock(m_ClockLock);
    return m_Clock ? m_Clock() : QDateTime::currentDateTime();
}

void TLogger::SetClock(std::function<QDateTime()> clock)
{
    std::lock_guard lock(m_ClockLock);
    m_Clock = std::move(clock);
}

QString TLogger::CurrentFileName() const
{
    if (!m_FileName.isEmpty())
        return m_Path + m_FileName;
    QString name = m_Path + Now().date().toString(QStringLiteral("yyyyMMdd"));
    if (!m_FileNamePrefix.isEmpty())
        name += QLatin1Char('_') + m_FileNamePrefix;
    return name + QStringLiteral(".log");
}

QString TLogger::FormatLine(const QTime& time, TLogType logType, const QString& sender, const QString& text)
{
    const QString level = (QString::fromLatin1(LevelName(logType)) + QString(26, QLatin1Char(' '))).mid(2, 6);
    const QString senderColumn = (sender + QString(86, QLatin1Char(' '))).left(45);
    QString body = text;
    body.replace(QStringLiteral("\n\r"), QStringLiteral("\\r\\n"));
    return time.toString(QStringLiteral("hh:mm:ss:zzz")) + QStringLiteral(" | ") + level + QStringLiteral(" | ")
           + senderColumn + QStringLiteral(" | ") + body;
}

void TLogger::Log(TLogType logType, const QString& sender, const QString& text)
{
    QString body = text;
    if (logType == ltDebug) {
        bool logDebug, expert;
        {
            std::lock_guard lock(m_CriticalSection);
            logDebug = m_LogDebug;
            expert = m_ExpertMode;
        }
        if (!logDebug)
            return;
        if (!expert)
            body = QStringLiteral("@@ ") + QString::fromLatin1(TEncryptionAES::EncryptStringECBAES(text.toLatin1()));
    }
    AddLine(FormatLine(Now().time(), logType, sender, body));
}

void TLogger::LogSimple(const QString& text)
{
    AddLine(Now().time().toString(QStringLiteral("hh:mm:ss:zzz")) + QStringLiteral(" | ") + text);
}

void TLogger::AddLine(const QString& line)
{
    std::lock_guard lock(m_CriticalSection);
    if (m_Buffer.size() > MaxBufferedLines) {
        // The disk has stopped taking lines: keep memory bounded and say so in the file.
        m_Buffer.clear();
        m_Buffer << Now().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QStringLiteral(" TLog.Buffer.Clear...");
    }
    m_Buffer << line;
}

void TLogger::SetParameters(bool expertMode, bool logDebug)
{
    std::lock_guard lock(m_CriticalSection);
    m_ExpertMode = expertMode;
    m_LogDebug = logDebug;
}

void TLogger::FlushNow()
{
    std::unique_lock lock(m_CriticalSection);
    if (m_Terminated)
        return;
    const quint64 target = m_FlushGeneration + 1;
    m_FlushRequested = true;
    m_Wake.notify_all();
    m_Flushed.wait(lock, [&] { return m_FlushGeneration >= target || m_Terminated; });
}

void TLogger::Execute()
{
    std::unique_lock lock(m_CriticalSection);
    while (!m_DoTerminate) {
        const bool requested = m_FlushRequested;
        m_FlushRequested = false;
        lock.unlock();
        try {
            const QDateTime now = Now();
            if (requested || now > m_TimeToFlush) {
                m_TimeToFlush = now.addSecs(1);
                Flush();
            }
            if (m_FileStream && now.date() > m_TimeOfOpen)
                CloseFile();   // the next flush opens the new day's file
        } catch (...) {
            // A log that cannot be written has no one to tell; try again next round.
        }
        lock.lock();
        if (requested) {
            ++m_FlushGeneration;
            m_Flushed.notify_all();
        }
        m_Wake.wait_for(lock, std::chrono::milliseconds(1000), [this] { return m_DoTerminate || m_FlushRequested; });
    }
    m_Terminated = true;
    m_Flushed.notify_all();
}

void TLogger::Flush()
{
    QStringList lines;
    QString fileName;
    {
        std::lock_guard lock(m_CriticalSection);
        lines.swap(m_Buffer);
    }
    if (lines.isEmpty())
        return;
    QByteArray data;
    for (const QString& l : lines) {
        data += l.toUtf8();
        data += "\r\n";
    }
    // A day change between two flushes closes the old file first, so every line lands in the
    // file of the day it was flushed on.
    if (m_FileStream && Now().date() > m_TimeOfOpen)
        CloseFile();
    if (!m_FileStream) {
        fileName = CurrentFileName();
        QDir().mkpath(QFileInfo(fileName).absolutePath());
        auto f = std::make_unique<QFile>(fileName);
        if (!f->open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        m_FileStream = std::move(f);
        m_TimeOfOpen = Now().date();
    }
    m_FileStream->write(data);
    m_FileStream->flush();
}

void TLogger::CloseFile()
{
    if (m_FileStream) {
        m_FileStream->flush();
        m_FileStream->close();
        m_FileStream.reset();
    }
}

void TLogger::LogBanner()
{
    static const char* picture[] = {
        "   _  _  ___ __   __ _    ___  ___ _____ ",
        "  | \\| |/ _ \\\\ \\ / //_\\  / __|| __|_   _|",
        "  | .` | (_) |\\ V // _ \\ \\__ \\| _|  | |  ",
        "  |_|\\_|\\___/  \\_//_/ \\_\\|___/|___| |_|  ",
    };
    const QString start = QStringLiteral("Start  | ");
    const QString separator = start + QString(60, QChar(0x2550));
    LogSimple(start);
    LogSimple(separator);
    for (const char* line : picture)
        LogSimple(start + QString::fromLatin1(line));
    LogSimple(separator);
    LogSimple(start);
    LogSimple(start + QStringLiteral("OS version: ") + QSysInfo::prettyProductName());
    const QLocale sys = QLocale::system();
    LogSimple(start + QStringLiteral("OS region: ") + QLocale::languageToString(sys.language()));
    const QStringList ui = sys.uiLanguages();
    if (ui.isEmpty())
        LogSimple(start + QStringLiteral("UI language definition failed: no user interface language"));
    else
        LogSimple(start + QStringLiteral("UI language: ") + ui.first());
    const auto* m = TApplicationManager::Instance();
    LogSimple(start + QStringLiteral("Application path: ") + (m ? m->ExePath() : QString()));
    LogSimple(start + QStringLiteral("Application version: ") + m_ApplicationVersion);
    LogSimple(start + QStringLiteral("Application common: ") + (m ? m->m_CommonAppdataPath : QString()));
    LogSimple(start + QStringLiteral("Application local: ") + (m ? m->m_AppdataPath : QString()));
    LogSimple(start + QStringLiteral("System MAC address: ") + (m ? QString::fromLatin1(m->m_MacAddress) : QString()));
    LogSimple(start);
}

void LogMessage(TLogType logType, const QString& sender, const QString& text)
{
    if (TLogger* l = TLogger::Program())
        l->Log(logType, sender, text);
}

void LogError(const QString& sender, const std::exception& e)
{
    LogError(sender, QString::fromLocal8Bit(e.what()));
}

void LogError(const QString& sender, const QString& message)
{
    LogMessage(ltError, sender, message + QStringLiteral("\r\n") + StackText());
}

QString StackText()
{
    void* frames[32];
    const int n = backtrace(frames, 32);
    char** symbols = backtrace_symbols(frames, n);
    QString out;
    for (int i = 1; i < n && symbols; ++i) {
        if (i > 1)
            out += QStringLiteral("\r\n");
        out += QString::fromLocal8Bit(symbols[i]);
    }
    free(symbols);
    return out;
}
