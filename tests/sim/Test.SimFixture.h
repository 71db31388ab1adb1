#pragma once
// A simulated module from the shipped default scenario (or another), fast-link settings unless a
// test asks otherwise, and a client link opened on its device.

#include "Sim.Module.h"
#include "Sim.Scenario.h"
#include "Test.HostLink.h"

#include "Common.MD5.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

inline QJsonObject MergeJson(const QJsonObject& base, const QJsonObject& over)
{
    QJsonObject merged = base;
    for (auto it = over.begin(); it != over.end(); ++it) {
        if (it.value().isObject() && merged.value(it.key()).isObject())
            merged.insert(it.key(), MergeJson(merged.value(it.key()).toObject(), it.value().toObject()));
        else
            merged.insert(it.key(), it.value());
    }
    return merged;
}

class TSimTest : public ::testing::Test {
protected:
    // The default scenario with an instant link and no automatic deliveries, then the test's
    // own JSON on top (objects merged, everything else replaced).
    void Start(const char* overrides = "{}")
    {
        const QJsonObject fast = QJsonDocument::fromJson(R"({
            "base": "default.json",
            "link": {"latencyMs": 0, "reportsPerMs": 0},
            "autoDelivery": {"enabled": false},
            "timing": {"restartDelayMs": 30, "restartDownMs": 150, "firmwareApplyMs": 30, "operatorScanMs": 80}
        })").object();
        QJsonParseError pe;
        const QJsonDocument over = QJsonDocument::fromJson(QByteArray(overrides), &pe);
        ASSERT_EQ(pe.error, QJsonParseError::NoError) << overrides;
        const QByteArray json = QJsonDocument(MergeJson(fast, over.object())).toJson();
        TSimScenario scenario;
        QString error;
        ASSERT_TRUE(TSimScenario::FromJson(json, &scenario, &error)) << error.toStdString();
        StartScenario(scenario);
    }

    void StartScenario(const TSimScenario& scenario)
    {
        m_Link.reset();
        m_Module = std::make_unique<TSimModule>(scenario);
        ASSERT_TRUE(m_Module->LoadErrors().isEmpty()) << m_Module->LoadErrors().join(QLatin1Char('\n')).toStdString();
        m_Link = std::make_unique<THostLink>(m_Module->Device());
        ASSERT_TRUE(m_Link->Open());
    }

    void TearDown() override
    {
        m_Link.reset();
        m_Module.reset();
    }

    THostReply Ask(const QString& line, int timeoutMs = 3000) { return m_Link->Exchange(line, timeoutMs); }

    // The value part of a "key=value" property reply; fails the test on ERROR.
    QString Value(const QString& key)
    {
        const THostReply r = Ask(QStringLiteral("PROP => ") + key + QLatin1Char('?'));
        EXPECT_TRUE(r.Received && r.Ok) << key.toStdString();
        const QString prefix = key + QLatin1Char('=');
        EXPECT_TRUE(r.Clean().startsWith(prefix)) << r.Clean().toStdString();
        return r.Clean().mid(prefix.size());
    }

    bool Set(const QString& key, const QString& value)
    {
        const THostReply r = Ask(QStringLiteral("PROP => ") + key + QLatin1Char('=') + value);
        EXPECT_TRUE(r.Received) << key.toStdString();
        return r.Received && r.Ok;
    }

    void LoginSuper() { ASSERT_TRUE(Set(QStringLiteral("PERM:AP2"), THasherMD5::HashMD5(QStringLiteral("9876")))); }

    // All rows of a table as the client reads them in one go.
    QStringList SelectAll(const QString& table, const QString& filter = QString())
    {
        const THostReply r = Ask(table + QStringLiteral("::") + filter + QStringLiteral("::[*]::{<__INDEXL()?><()?>}"));
        EXPECT_TRUE(r.Received && r.Ok) << table.toStdString();
        return r.Rows();
    }

    // Row count of a table from its status-count reply (fifth line, two characters after '=').
    int StatusCountOf(const QString& table)
    {
        const THostReply r = Ask(table + QStringLiteral("::STATEX"));
        EXPECT_TRUE(r.Ok) << table.toStdString();
        const QString line = r.Clean().split(QLatin1Char('\r')).value(4);
        return line.mid(line.indexOf(QLatin1Char('=')) + 2).toInt();
    }

    // A reply row split the way the table readers do: every ">" removed, the leading "<"
    // dropped, split at "<"; value 0 is the row index.
    static QStringList Values(const QString& row)
    {
        return QString(row).remove(QLatin1Char('>')).mid(1).split(QLatin1Char('<'));
    }

    std::unique_ptr<TSimModule> m_Module;
    std::unique_ptr<THostLink> m_Link;
};
