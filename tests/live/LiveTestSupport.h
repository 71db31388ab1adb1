#pragma once
// What the unit tests of the live modules share: a settings record with its defaults, the
// program log captured, and a data slot stand-in that records the jobs it is given.

#include "Live.Link.h"
#include "Settings.h"
#include "link/LinkTestSupport.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <memory>

class LiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings = std::make_unique<TSettings>();
        settings->mdSettings()->Open();
        settings->mdSettings()->Append();
        settings->mdSettings()->Post();
        QLocale::setDefault(QLocale::c());
        TLiveLink& link = TLiveLink::Current();
        link.CreateJob = [this](const TJob& job) {
            ++offered;
            if (refuseJobs > 0) {
                --refuseJobs;
                return false;
            }
            jobs.push_back(job);
            return true;
        };
        link.ResultText = [this] { return std::exchange(resultText, QString()); };
        link.Result = [this] { return std::exchange(resultLines, QStringList()); };
        link.ConnectionMode = [this] { return mode; };
    }
    void TearDown() override
    {
        TLiveLink::Current() = TLiveLink();
        QLocale::setDefault(QLocale::system());
    }

    void Set(const char* field, const QVariant& value) { settings->SetValue(QLatin1String(field), value); }

    // Runs a recorded job's callback as the data slot would, with the given results.
    void Succeed(const TJob& job, const QString& text = QString(), const QStringList& lines = {})
    {
        resultText = text;
        resultLines = lines;
        ASSERT_TRUE(job.CallbackProcedure);
        job.CallbackProcedure();
    }

    TLogCapture log;
    std::unique_ptr<TSettings> settings;
    std::vector<TJob> jobs;
    int offered = 0;
    int refuseJobs = 0;
    QString resultText;
    QStringList resultLines;
    TConnectionMode mode = cmUSB;
};

// A table's content as one comparable value (every row, hidden ones too).
inline QByteArray Snapshot(const TMemTable& t) { return t.SaveToStream(); }

// One field of every visible row, as text.
inline QStringList Column(const TMemTable& t, const char* field)
{
    QStringList out;
    const int f = t.FieldByName(QLatin1String(field)).Index();
    for (int r = 0; r < t.RecordCount(); ++r)
        out << t.RowValue(r, f).toString();
    return out;
}
