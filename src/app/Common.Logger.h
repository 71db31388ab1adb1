#pragma once
// The diagnostic log: callers only format a line and append it to a buffer; a writer thread
// appends the buffer to one file per calendar day once a second.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

enum TLogType { ltInfo = 0, ltWarning = 1, ltError = 2, ltDebug = 3, ltEvent = 4 };

class QFile;

class TLogger {
public:
    static constexpr int MaxBufferedLines = 0x80000;

    // path: folder of the files; fileName: fixed file name or empty for daily names
    // "YYYYMMDD_<prefix>.log"; configurationFileName: ini file with the "Debug" switches.
    TLogger(const QString& path, const QString& fileName, const QString& fileNamePrefix,
            const QString& configurationFileName);
    ~TLogger();
    TLogger(const TLogger&) = delete;
    TLogger& operator=(const TLogger&) = delete;

    // The program logger all units write to; null before the entry sequence creates it.
    static TLogger* Program();
    static void SetProgram(TLogger* logger);

    void Log(TLogType logType, const QString& sender, const QString& text);
    void LogSimple(const QString& text);
    void SetParameters(bool expertMode, bool logDebug);

    bool Terminated() const { return m_Terminated; }
    const QString& Path() const { return m_Path; }
    const QString& FileName() const { return m_FileName; }
    const QString& ApplicationVersion() const { return m_ApplicationVersion; }
    bool LogDebug() const { return m_LogDebug; }
    bool ExpertMode() const { return m_ExpertMode; }
    QString CurrentFileName() const;   // the file the next flush appends to

    // Wakes the writer and waits until everything logged so far is in the file. For callers
    // that must see the file (tests, a crash handler); the normal path never needs it.
    void FlushNow();

    // Clock of the logger (tests replace it to cross midnight).
    void SetClock(std::function<QDateTime()> clock);

    static QString FormatLine(const QTime& time, TLogType logType, const QString& sender, const QString& text);

private:
    void Execute();
    void AddLine(const QString& line);
    void Flush();
    void CloseFile();
    void LogBanner();
    QDateTime Now() const;

    QString m_Path;
    QString m_FileName;
    QString m_FileNamePrefix;
    mutable std::mutex m_CriticalSection;   // guards m_Buffer and the wake-up state
    std::condition_variable m_Wake;
    std::condition_variable m_Flushed;
    bool m_DoTerminate = false;
    bool m_Terminated = false;
    bool m_FlushRequested = false;
    quint64 m_FlushGeneration = 0;
    QDateTime m_TimeToFlush;
    QDate m_TimeOfOpen;
    QStringList m_Buffer;
    std::unique_ptr<QFile> m_FileStream;
    bool m_LogDebug = true;
    bool m_ExpertMode = false;
    QString m_ApplicationVersion;
    mutable std::mutex m_ClockLock;
    std::function<QDateTime()> m_Clock;
    std::thread m_Thread;
};

// Logging to the program logger from anywhere; does nothing before the logger exists.
void LogMessage(TLogType logType, const QString& sender, const QString& text);
// An error as the convention wants it: message, CR LF, stack text.
void LogError(const QString& sender, const std::exception& e);
void LogError(const QString& sender, const QString& message);
QString StackText();
