#pragma once
// The line mode of the novaset-sim program: every line of its input goes to the module over the
// module's own USB device, cut into frames and reports as a client does, and everything the
// module sends back is printed (replies as "<< ...", information messages as "[10] ...").
//
// Lines run one at a time and in order: a command line waits for the device to be open, is
// sent, and the next line is taken only once the module has handled it and its reply has been
// printed. So a piped file behaves like a person typing: controls ("!input 1 on") act between
// the commands around them, and the program ends only after the last reply is out.

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <istream>
#include <mutex>
#include <thread>

class TSimModule;

class TSimConsole {
public:
    using TPrint = std::function<void(const QString&)>;

    // Starts the client's reader on the module's device; print receives one text per message.
    TSimConsole(TSimModule& module, TPrint print);
    ~TSimConsole();
    TSimConsole(const TSimConsole&) = delete;
    TSimConsole& operator=(const TSimConsole&) = delete;

    // How long a line may wait for the device to be open, and for the module to handle it and
    // its reply to be read. A module that never answers (a fault) costs this much per line.
    void SetTimeoutMs(int ms) { m_TimeoutMs = ms; }

    // Runs every line of input until it ends or "!quit"; returns when the last reply is printed.
    void Run(std::istream& input);

    // One line as typed; false for "!quit".
    bool RunLine(const QString& line);

    static const char* Help();

private:
    void ReaderLoop();
    bool WaitOpen();
    void SendCommand(const QString& line);
    // Until the module has handled every line it received and the client has read and printed
    // every report the module queued; false when the time ran out.
    bool WaitSettled();

    TSimModule& m_Module;
    TPrint m_Print;
    int m_TimeoutMs = 15000;

    std::mutex m_Mutex;                 // guards the fields below and the reader's decoding
    std::condition_variable m_Cv;
    bool m_Open = false;
    qint64 m_ReportsProcessed = 0;      // reports the reader has decoded and printed
    qint64 m_Replies = 0;               // "OK" and "ERROR" replies printed

    std::atomic<bool> m_Stop{false};
    std::thread m_Reader;               // last: started once everything above exists
};
