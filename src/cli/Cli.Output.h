#pragma once
// What the headless program prints: readable text or JSON on standard output, one-line
// failures and the progress bar on standard error (the bar only when that is a terminal).

#include "Cli.Options.h"

#include <QJsonObject>
#include <QString>

class TCliOutput {
public:
    explicit TCliOutput(bool json);

    bool Json() const { return m_Json; }
    void Line(const QString& text);                 // text mode only
    void Document(const QJsonObject& object);       // json mode: one document
    void JsonLine(const QJsonObject& object);       // json mode: one line, flushed at once
    // One line on standard error, "novaset: " first; returns the code for the caller's return.
    int Fail(int code, const QString& text);
    void Note(const QString& text);                 // a warning or remark on standard error

    // The progress bar: shown while something runs, cleared by Done.
    void Progress(const QString& text, int position, int max);
    void ProgressDone();

private:
    bool m_Json;
    bool m_Terminal;
    bool m_BarShown = false;
    QString m_LastBar;
};

// A secret typed by the user: without echo from a terminal, else one line of standard input.
// False when there is nothing to read.
bool ReadSecret(const QString& prompt, QString* secret);
