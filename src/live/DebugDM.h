#pragma once
// The module's live diagnostic messages ("DEBUG", "MSG", "GSMA" on the information stream): kept
// in a table for the debug page, at most the latest 1000, and each copied as a plain line into
// a file log of its own (daily files named "..._module.log").
//
// User-interface thread only; the file log writes from its own thread.

#include "BaseDM.h"
#include "Common.Logger.h"

#include <QDateTime>
#include <QString>

#include <memory>

class TdmDebug : public TdmBase {
    Q_OBJECT
public:
    static constexpr int MaxRows = 1000;

    // logFolder: where the module logger writes; empty: the application's "Logs" folder, and
    // no module logger at all when there is no application manager either.
    explicit TdmDebug(QObject* parent = nullptr, const QString& logFolder = QString());
    ~TdmDebug() override;
    static TdmDebug* Instance();

    TMemTable* mdDebug() const { return m_Debug.get(); }
    TMemTable* mdDebugTypes() const { return m_DebugTypes.get(); }
    TLogger* ModuleLogger() const { return m_Logger.get(); }

    void Localize() override;
    void Init() override;
    void AddRecord(const QString&) override {}
    void GetModifications(QStringList&) override {}

    // One message. kindId below 0: the kind follows from the tag; an invalid arrival time: now.
    // Unlimited keeps every message (no bound of the list).
    void ReceiveDebugInformation(const QString& tag, const QString& information, bool unlimited = false,
                                 int kindId = -1, const QDateTime& arrived = QDateTime());

    // The kind of a tag (0 "DEBUG", 1 "MSG", 2 "GSMA"); 0 for any other tag.
    int KindOf(const QString& tag) const;
    // The number in parentheses at the start of a message, 0 without one; and the text after it.
    static int Identifier(const QString& information);
    static QString EventText(const QString& information);

private:
    std::unique_ptr<TMemTable> m_Debug;
    std::unique_ptr<TMemTable> m_DebugTypes;
    std::unique_ptr<TLogger> m_Logger;
};
