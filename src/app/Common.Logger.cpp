/*
 * Collects log lines from any thread into a shared buffer and writes them from one background
 * thread, each line to a file named for the day it was logged on, or to one fixed file. Callers go
 * through Log or LogSimple to TCore::AddLine, which appends under m_CriticalSection. The writer in
 * TCore::Execute swaps the buffer out about once a second, or at once when FlushNow asks, and
 * Flush groups the lines by day for Write. TCore is held by a shared_ptr that the thread also
 * owns, so a writer detached at shutdown keeps its buffer, file and clock alive. The destructor
 * stops the writer, waits a bounded time and then writes whatever came in late.
 */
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
// Read by LogMessage from any thread without a lock; set by SetProgram and cleared by the
// destructor of the logger it points to.
std::atomic<TLogger*> g_Program{nullptr};

// Returns the enumerator's own spelling. FormatLine cuts off the "lt" and keeps six characters, so
// ltWarning shows as "Warnin". A value outside the enum falls through to "ltInfo".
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

// State shared by the calling threads and the writer thread. m_Path, m_FileName, m_FileNamePrefix
// and m_ApplicationVersion are written only in the constructor and are read without a lock. Once
// the writer runs, it alone touches m_TimeToFlush, m_TimeOfOpen and m_FileStream.
struct TLogger::TCore {
    struct TLine {
        QDate Day;      // the day it was logged on: the file it belongs in
        QString Text;
    };

    QString m_Path;
    QString m_FileName;
    QString m_FileNamePrefix;
    mutable std::mutex m_CriticalSection;   // guards m_Buffer, the switches and the wake-up state
    std::condition_variable m_Wake;
    std::condition_variable m_Flushed;
    bool m_DoTerminate = false;
    bool m_Terminated = false;
    bool m_FlushRequested = false;
    // Counts the requested flushes that have finished; FlushNow waits for it to pass the value it
    // saw plus one.
    quint64 m_FlushGeneration = 0;
    // Time of the next timed flush. The constructor sets it ten seconds ahead, and each flush
    // moves it one second past that flush.
    QDateTime m_TimeToFlush;
    QDate m_TimeOfOpen;                     // the day of the open file's lines
    QList<TLine> m_Buffer;
    std::unique_ptr<QFile> m_FileStream;    // touched only by the writer (or after it ended)
    bool m_LogDebug = true;
    bool m_ExpertMode = false;
    QString m_ApplicationVersion;
    mutable std::mutex m_ClockLock;
    std::function<QDateTime()> m_Clock;
    std::function<void()> m_WriteHook;        // under m_CriticalSection
    std::function<void()> m_ActiveWriteHook;  // the writer's copy

    // The clock has its own lock and is read before m_CriticalSection is taken or after it is
    // released, so a replaced clock never runs while lines are being buffered.
    QDateTime Now() const
    {
        std::lock_guard lock(m_ClockLock);
        return m_Clock ? m_Clock() : QDateTime::currentDateTime();
    }

    // With a fixed name, every day maps to the path plus that name. Otherwise the name is the day
    // as yyyyMMdd, then "_" and the prefix if one is set, then ".log". For example, prefix "Tool"
    // gives "<path>YYYYMMDD_Tool.log" and an empty prefix gives "<path>YYYYMMDD.log".
    QString FileNameFor(const QDate& day) const
    {
        if (!m_FileName.isEmpty())
            return m_Path + m_FileName;
        QString name = m_Path + day.toString(QStringLiteral("yyyyMMdd"));
        if (!m_FileNamePrefix.isEmpty())
            name += QLatin1Char('_') + m_FileNamePrefix;
        return name + QStringLiteral(".log");
    }

    // The day stored with the line decides its file. Once more than MaxBufferedLines (0x80000,
    // i.e. 524288) lines are waiting, they are dropped for one marker line, so the buffer then
    // holds the marker and the new line.
    void AddLine(const QString& line)
    {
        const QDateTime now = Now();
        std::lock_guard lock(m_CriticalSection);
        if (m_Buffer.size() > MaxBufferedLines) {
            // The disk has stopped taking lines: keep memory bounded and say so in the file.
            m_Buffer.clear();
            m_Buffer << TLine{now.date(), now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QStringLiteral(" TLog.Buffer.Clear...")};
        }
        m_Buffer << TLine{now.date(), line};
    }

    // Each round takes and clears the flush request under the lock, then flushes without the lock,
    // so callers can keep adding lines while the disk is written.
    void Execute()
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
                // Daily names only: when the date has moved on with a file still open, the file is
                // closed so the next Write opens the new day's name.
                if (m_FileStream && m_FileName.isEmpty() && now.date() > m_TimeOfOpen)
                    CloseFile();   // the next flush opens the new day's file
            } catch (...) {
                // A log that cannot be written has no one to tell; try again next round.
            }
            lock.lock();
            // The generation rises even when the flush threw, so a FlushNow waiter is released
            // either way.
            if (requested) {
                ++m_FlushGeneration;
                m_Flushed.notify_all();
            }
            // Wakes after at most a second, or at once on a stop or flush request. A request made
            // while the lock was released is seen by the predicate and is not lost.
            m_Wake.wait_for(lock, std::chrono::milliseconds(1000), [this] { return m_DoTerminate || m_FlushRequested; });
        }
        // Stopping: one last flush and close without the lock, then m_Terminated wakes both
        // FlushNow and the destructor.
        lock.unlock();
        try {
            Flush();
            CloseFile();
        } catch (...) {
        }
        lock.lock();
        m_Terminated = true;
        m_Flushed.notify_all();
    }

    // The whole buffer is swapped out under the lock so the file writes run unlocked. The hook is
    // copied at the same moment because SetWriteHook may replace it meanwhile.
    void Flush()
    {
        QList<TLine> lines;
        {
            std::lock_guard lock(m_CriticalSection);
            lines.swap(m_Buffer);
            m_ActiveWriteHook = m_WriteHook;
        }
        // Each line goes to the file of the day it was logged on, also when it is written after
        // midnight; lines of one day are written together.
        for (qsizetype first = 0; first < lines.size();) {
            const QDate day = lines[first].Day;
            QByteArray data;
            qsizetype end = first;
            // With a fixed file name the day test is bypassed and all lines form one group.
            // Example: lines of days D, D, D+1, D under daily names give three writes, of two
            // lines, one line and one line.
            for (; end < lines.size() && (lines[end].Day == day || !m_FileName.isEmpty()); ++end) {
                data += lines[end].Text.toUtf8();
                data += "\r\n";
            }
            Write(day, data);
            first = end;
        }
    }

    void Write(const QDate& day, const QByteArray& data)
    {
        // Daily names only: a group of another day closes the open file first. If a file cannot be
        // opened, that group's bytes are not kept, and the next call tries to open it again.
        if (m_FileStream && m_FileName.isEmpty() && day != m_TimeOfOpen)
            CloseFile();
        if (!m_FileStream) {
            const QString fileName = FileNameFor(day);
            // Creates missing folders, so an absent log folder does not stop the first write.
            QDir().mkpath(QFileInfo(fileName).absolutePath());
            auto f = std::make_unique<QFile>(fileName);
            if (!f->open(QIODevice::WriteOnly | QIODevice::Append))
                return;
            m_FileStream = std::move(f);
            m_TimeOfOpen = day;
        }
        if (m_ActiveWriteHook)
            m_ActiveWriteHook();
        m_FileStream->write(data);
        // Each group is pushed to the file at once, so a line is on disk within about a second of
        // its flush.
        m_FileStream->flush();
    }

    // Does nothing when no file is open; afterwards the next Write opens a file again.
    void CloseFile()
    {
        if (m_FileStream) {
            m_FileStream->flush();
            m_FileStream->close();
            m_FileStream.reset();
        }
    }
};

TLogger::TLogger(const QString& path, const QString& fileName, const QString& fileNamePrefix,
                 const QString& configurationFileName)
    : m_Core(std::make_shared<TCore>())
{
    TCore& c = *m_Core;
    c.m_Path = path;
    c.m_FileName = fileName;
    c.m_FileNamePrefix = fileNamePrefix;
    // Adds the trailing slash so FileNameFor can append names directly; an empty path stays empty,
    // and names are then relative to the working directory.
    if (!c.m_Path.isEmpty() && !c.m_Path.endsWith(QLatin1Char('/')))
        c.m_Path += QLatin1Char('/');
    if (auto* m = TApplicationManager::Instance())
        c.m_ApplicationVersion = m->m_Full;
    // Without a configuration file, debug logging stays on and expert mode off. Each switch counts
    // as on only for the value 1.
    if (!configurationFileName.isEmpty() && QFileInfo::exists(configurationFileName)) {
        const TIniFile ini(configurationFileName);
        c.m_LogDebug = ini.ReadInteger(QStringLiteral("Debug"), QStringLiteral("Logging"), 1) == 1;
        c.m_ExpertMode = ini.ReadInteger(QStringLiteral("Debug"), QStringLiteral("Expert.Mode"), 0) == 1;
    }
    // The first timed flush is ten seconds away, so the banner buffered next reaches the file
    // then, or earlier through FlushNow.
    c.m_TimeToFlush = c.Now().addSecs(10);
    LogBanner();
    // The thread holds the core too, so a writer left behind at shutdown never outlives it.
    m_Thread = std::thread([core = m_Core] { core->Execute(); });
}

// Clears the program logger first, so LogMessage stops reaching this object. It then asks the
// writer to stop and waits up to StopWaitMs for m_Terminated. On time-out the thread is detached
// and keeps the core through its own shared_ptr.
TLogger::~TLogger()
{
    if (g_Program.load() == this)
        g_Program.store(nullptr);
    TCore& c = *m_Core;
    bool ended = false;
    {
        std::unique_lock lock(c.m_CriticalSection);
        c.m_DoTerminate = true;
        c.m_Wake.notify_all();
        // The writer writes what is buffered and ends; a disk that hangs must not hang the
        // program's shutdown with it.
        ended = c.m_Flushed.wait_for(lock, std::chrono::milliseconds(StopWaitMs), [&c] { return c.m_Terminated; });
    }
    if (!ended) {
        m_Thread.detach();
        return;
    }
    // After the join only this thread touches the core, so the lines logged late can be written
    // here.
    m_Thread.join();
    // Lines logged while the writer was ending.
    try {
        c.Flush();
        c.CloseFile();
    } catch (...) {
    }
}

void TLogger::SetClock(std::function<QDateTime()> clock)
{
    std::lock_guard lock(m_Core->m_ClockLock);
    m_Core->m_Clock = std::move(clock);
}

void TLogger::SetWriteHook(std::function<void()> hook)
{
    std::lock_guard lock(m_Core->m_CriticalSection);
    m_Core->m_WriteHook = std::move(hook);
}

bool TLogger::Terminated() const
{
    std::lock_guard lock(m_Core->m_CriticalSection);
    return m_Core->m_Terminated;
}

// These are set only in the constructor and are read without the lock.
const QString& TLogger::Path() const { return m_Core->m_Path; }
const QString& TLogger::FileName() const { return m_Core->m_FileName; }
const QString& TLogger::ApplicationVersion() const { return m_Core->m_ApplicationVersion; }

bool TLogger::LogDebug() const
{
    std::lock_guard lock(m_Core->m_CriticalSection);
    return m_Core->m_LogDebug;
}

bool TLogger::ExpertMode() const
{
    std::lock_guard lock(m_Core->m_CriticalSection);
    return m_Core->m_ExpertMode;
}

// Derived from the current clock, not from the open file, so right after midnight it can name a
// different file from the one the writer still holds.
QString TLogger::CurrentFileName() const { return m_Core->FileNameFor(m_Core->Now().date()); }

// Fixed columns: time with milliseconds, a six-character level, the sender padded or cut to 45
// characters, then the text. Example: ltError with sender "Usb" gives "hh:mm:ss:zzz | Error  |
// Usb<42 spaces> | text". Only an LF followed by CR becomes the visible text \r\n; a CR LF pair,
// as LogError adds, stays a real line break.
QString TLogger::FormatLine(const QTime& time, TLogType logType, const QString& sender, const QString& text)
{
    const QString level = (QString::fromLatin1(LevelName(logType)) + QString(26, QLatin1Char(' '))).mid(2, 6);
    const QString senderColumn = (sender + QString(86, QLatin1Char(' '))).left(45);
    QString body = text;
    body.replace(QStringLiteral("\n\r"), QStringLiteral("\\r\\n"));
    return time.toString(QStringLiteral("hh:mm:ss:zzz")) + QStringLiteral(" | ") + level + QStringLiteral(" | ")
           + senderColumn + QStringLiteral(" | ") + body;
}

// Debug lines are dropped when debug logging is off. Outside expert mode their text goes through
// TEncryptionAES::EncryptStringECBAES and is marked "@@ ". Both switches are read in one locked
// step so a concurrent SetParameters is seen whole.
void TLogger::Log(TLogType logType, const QString& sender, const QString& text)
{
    QString body = text;
    if (logType == ltDebug) {
        bool logDebug, expert;
        {
            std::lock_guard lock(m_Core->m_CriticalSection);
            logDebug = m_Core->m_LogDebug;
            expert = m_Core->m_ExpertMode;
        }
        if (!logDebug)
            return;
        // UTF-8, so a protected line decrypts to every character it had.
        if (!expert)
            body = QStringLiteral("@@ ") + QString::fromLatin1(TEncryptionAES::EncryptStringECBAES(text.toUtf8()));
    }
    m_Core->AddLine(FormatLine(m_Core->Now().time(), logType, sender, body));
}

// Writes only the time and the text, with no level or sender columns.
void TLogger::LogSimple(const QString& text)
{
    m_Core->AddLine(m_Core->Now().time().toString(QStringLiteral("hh:mm:ss:zzz")) + QStringLiteral(" | ") + text);
}

void TLogger::SetParameters(bool expertMode, bool logDebug)
{
    std::lock_guard lock(m_Core->m_CriticalSection);
    m_Core->m_ExpertMode = expertMode;
    m_Core->m_LogDebug = logDebug;
}

// Returns at once if the writer has ended. Otherwise it raises a request and waits with no time
// limit until m_FlushGeneration reaches the value it saw plus one, or until the writer ends; for
// example, at generation 4 it waits for 5.
void TLogger::FlushNow()
{
    TCore& c = *m_Core;
    std::unique_lock lock(c.m_CriticalSection);
    if (c.m_Terminated)
        return;
    const quint64 target = c.m_FlushGeneration + 1;
    c.m_FlushRequested = true;
    c.m_Wake.notify_all();
    c.m_Flushed.wait(lock, [&] { return c.m_FlushGeneration >= target || c.m_Terminated; });
}

// Buffered through LogSimple before the writer thread exists; every line starts with "Start  | ".
// Fields taken from the application manager are left empty when no manager exists yet.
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
    LogSimple(start + QStringLiteral("Application version: ") + m_Core->m_ApplicationVersion);
    LogSimple(start + QStringLiteral("Application common: ") + (m ? m->m_CommonAppdataPath : QString()));
    LogSimple(start + QStringLiteral("Application local: ") + (m ? m->m_AppdataPath : QString()));
    LogSimple(start + QStringLiteral("System MAC address: ") + (m ? QString::fromLatin1(m->m_MacAddress) : QString()));
    LogSimple(start);
}

// Does nothing while no program logger is set.
void LogMessage(TLogType logType, const QString& sender, const QString& text)
{
    if (TLogger* l = TLogger::Program())
        l->Log(logType, sender, text);
}

void LogError(const QString& sender, const std::exception& e)
{
    // what() is decoded with the local 8-bit encoding.
    LogError(sender, QString::fromLocal8Bit(e.what()));
}

void LogError(const QString& sender, const QString& message)
{
    LogMessage(ltError, sender, message + QStringLiteral("\r\n") + StackText());
}

// Takes up to 32 frames, skips frame 0 (this function) and joins the rest with CR LF. If the
// symbols cannot be resolved, the text is empty.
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
