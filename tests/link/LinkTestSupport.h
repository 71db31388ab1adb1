#pragma once
// Shared pieces of the link tests: a log that tests can read back, a stand-in for the
// connection manager, a connector whose "module" is a function, and event-loop pumping for
// callbacks that must run on the user-interface (test main) thread.

#include "Common.Logger.h"
#include "Common.UiHandOver.h"
#include "Connection.Connector.h"
#include "Connection.Slot.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// Captures the program log in a temporary file, debug lines in the clear.
class TLogCapture {
public:
    TLogCapture() : m_Logger(m_Dir.path(), QStringLiteral("test.log"), QString(), QString())
    {
        m_Logger.SetParameters(true, true);
        TLogger::SetProgram(&m_Logger);
    }
    ~TLogCapture() { TLogger::SetProgram(nullptr); }

    QStringList Lines()
    {
        m_Logger.FlushNow();
        QFile f(m_Logger.CurrentFileName());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    int Count(const QString& needle) { return Lines().filter(needle).size(); }

private:
    QTemporaryDir m_Dir;
    TLogger m_Logger;
};

// Pumps the test thread's events (job callbacks run there) until pred holds or the time is up.
inline bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// The parts of the connection manager the slots look at.
class TFakeHost : public TConnectionHost {
public:
    std::shared_ptr<TConnector> CurrentConnector() override
    {
        std::lock_guard lock(m_Lock);
        return m_Connector;
    }
    bool IsModuleConnected() override
    {
        if (m_ConnectedOverride >= 0)
            return m_ConnectedOverride == 1;
        std::shared_ptr<TConnector> c = CurrentConnector();
        return c && c->IsConnected();
    }
    TConnectionMode ConnectionMode() override { return m_Mode; }

    void SetConnector(std::shared_ptr<TConnector> connector)
    {
        std::lock_guard lock(m_Lock);
        m_Connector = std::move(connector);
    }
    void SetMode(TConnectionMode mode) { m_Mode = mode; }
    // -1: follow the connector; 0/1: report not connected / connected.
    void OverrideConnected(int value) { m_ConnectedOverride = value; }

private:
    std::mutex m_Lock;
    std::shared_ptr<TConnector> m_Connector;
    std::atomic<TConnectionMode> m_Mode{cmUSB};
    std::atomic<int> m_ConnectedOverride{-1};
};

// A connector whose module is a function: every write is recorded and handed to Respond, which
// may deliver replies at once (Deliver) or later from another thread.
class TScriptedConnector : public TConnector {
public:
    std::function<void(TScriptedConnector&, const QByteArray&)> Respond;

    bool GetIsConnected() override { return m_Connected.load(); }
    void SetConnected(bool value) { m_Connected = value; }
    void Write(uint16_t index, const QByteArray& data) override
    {
        {
            std::lock_guard lock(m_Lock);
            m_Written << QString::fromUtf8(data);
        }
        if (Respond)
            Respond(*this, data);
    }
    void Deliver(const QByteArray& bytes, uint16_t index = DataChannelIndex) { DispatcheOnReceiveEvent(index, bytes); }
    QStringList Written() const
    {
        std::lock_guard lock(m_Lock);
        return m_Written;
    }
    void ClearWritten()
    {
        std::lock_guard lock(m_Lock);
        m_Written.clear();
    }
    TConnectionMode Mode() const override { return m_Mode; }
    void SetMode(TConnectionMode mode) { m_Mode = mode; }

private:
    mutable std::mutex m_Lock;
    QStringList m_Written;
    std::atomic<bool> m_Connected{true};
    TConnectionMode m_Mode = cmUSB;
};

inline QByteArray Ok(const QByteArray& text) { return text + "\r\nOK\r\n"; }
inline QByteArray ErrorReply() { return QByteArrayLiteral("\r\nERROR\r\n"); }
