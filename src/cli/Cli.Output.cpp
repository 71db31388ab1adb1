/*
 * Writes everything the headless program prints: results go to standard output as text lines, one
 * indented JSON document or compact JSON lines, while failures, notes and the progress bar go to
 * standard error after a "novaset: " prefix. Every writer first calls ProgressDone, so a bar drawn
 * on the terminal is wiped before other text lands on its line, and each writer flushes at once so
 * the two streams keep their order. ReadSecret reads one line of standard input and turns terminal
 * echo off while the user types.
 */
#include "Cli.Output.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

// Whether standard error is a terminal is decided once, so redirecting it to a file or pipe turns
// the bar off for the whole run.
TCliOutput::TCliOutput(bool json) : m_Json(json), m_Terminal(::isatty(STDERR_FILENO) == 1) {}

void TCliOutput::Line(const QString& text)
{
    ProgressDone();
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void TCliOutput::Document(const QJsonObject& object)
{
    ProgressDone();
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Indented).constData(), stdout);
    std::fflush(stdout);
}

void TCliOutput::JsonLine(const QJsonObject& object)
{
    ProgressDone();
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int TCliOutput::Fail(int code, const QString& text)
{
    ProgressDone();
    // A usage error points to the help once, here; a message that names a better place to look
    // ("see novaset registry list") keeps that one instead.
    static const QRegularExpression ownHint(QStringLiteral("\\(see novaset [^()]*\\)$"));
    // For example, Fail(ecUsage, "unknown command x") prints "novaset: unknown command x (see
    // novaset --help)", while a text ending in "(see novaset registry list)" is printed unchanged;
    // other codes never get the hint.
    const QString line = code == ecUsage && !ownHint.match(text).hasMatch() ? text + QStringLiteral(" (see novaset --help)") : text;
    std::fprintf(stderr, "novaset: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    return code;
}

void TCliOutput::Note(const QString& text)
{
    ProgressDone();
    std::fprintf(stderr, "novaset: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

void TCliOutput::Progress(const QString& text, int position, int max)
{
    if (!m_Terminal)
        return;
    constexpr int width = 30;
    QString bar;
    if (max > 0) {
        // The position is clamped to 0..max and widened before multiplying, so large byte counts
        // do not overflow; position 150 of 300 gives 15 '#' and 50%. With max 0 only the text is
        // shown.
        const int filled = int(qint64(qBound(0, position, max)) * width / max);
        bar = QStringLiteral("[%1%2] %3% ").arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('.')))
                  .arg(int(qint64(qBound(0, position, max)) * 100 / max), 3);
    }
    const QString line = bar + text.left(60);
    // Skipping an identical line avoids rewriting the terminal on every tick.
    if (line == m_LastBar)
        return;
    m_LastBar = line;
    // Carriage return plus erase-to-end-of-line lets the new bar overwrite the old one without
    // leaving a tail of older characters.
    std::fprintf(stderr, "\r\033[K%s", line.toLocal8Bit().constData());
    std::fflush(stderr);
    m_BarShown = true;
}

void TCliOutput::ProgressDone()
{
    if (!m_BarShown)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_BarShown = false;
    // Forgetting the last bar makes the next Progress draw even when its text repeats.
    m_LastBar.clear();
}

bool ReadSecret(const QString& prompt, QString* secret)
{
    std::string line;
    if (::isatty(STDIN_FILENO) == 1) {
        std::fprintf(stderr, "%s", prompt.toLocal8Bit().constData());
        std::fflush(stderr);
        termios saved{};
        const bool haveTerm = ::tcgetattr(STDIN_FILENO, &saved) == 0;
        if (haveTerm) {
            termios quiet = saved;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
        // The saved terminal settings are restored whether or not the read succeeded.
        const bool got = bool(std::getline(std::cin, line));
        if (haveTerm)
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The user's Enter was not echoed, so the line is ended here.
        std::fputc('\n', stderr);
        if (!got)
            return false;
    } else if (!std::getline(std::cin, line)) {
        return false;
    }
    // Drops the carriage return of a line typed or piped with CRLF endings.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    *secret = QString::fromLocal8Bit(line.data(), qsizetype(line.size()));
    return true;
}
