#pragma once
// The diagnostic log: callers only format a line and append it to a buffer; a writer thread
// appends the buffer once a second to one file per calendar day, each line to the file of the
// day it was logged on.

#include <QDate>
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
    // How long destruction waits for the writer before leaving it behind.
    static constexpr int StopWaitMs = 3000;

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

    bool Terminated() const;
    const QString& Path() const;
    const QString& FileName() const;
    const QString& ApplicationVersion() const;
    bool LogDebug() const;
    bool ExpertMode() const;
    QString CurrentFileName() const;   // the file of today's lines

    // Wakes the writer and waits until everything logged so far is in the file. For callers
    // that must see the file (tests, a crash handler); the normal path never needs it.
    void FlushNow();

    // Clock of the logger (tests replace it to cross midnight).
    void SetClock(std::function<QDateTime()> clock);
    // Runs in the writer before each write to a file (tests use it to stand for a stuck disk).
    void SetWriteHook(std::function<void()> hook);

    static QString FormatLine(const QTime& time, TLogType logType, const QString& sender, const QString& text);

private:
    void LogBanner();

    // Everything the writer thread touches lives here, shared with that thread: should the
    // writer be stuck in a write at shutdown, the logger leaves it behind with what it uses.
    struct TCore;
    std::shared_ptr<TCore> m_Core;
    std::thread m_Thread;
};

// Logging to the program logger from anywhere; does nothing before the logger exists.
void LogMessage(TLogType logType, const QString& sender, const QString& text);
// An error as the convention wants it: message, CR LF, stack text.
void LogError(const QString& sender, const std::exception& e);
void LogError(const QString& sender, const QString& message);
QString StackText();
