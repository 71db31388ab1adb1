// The faults a scenario asks for, applied around the execution of each received line.
#include "Sim.Module.h"
#include "Sim.Module.Text.h"

using namespace SimModuleText;

// Returns the first fault of the given type in m_Faults whose conditions all hold. It never counts
// a firing itself, so each caller increments Fired. A Times of zero or less means no limit; with
// Times 2 and Fired 2 the fault is passed over.
TSimModule::TFaultState* TSimModule::MatchFault(TSimFaultType type, const QString& line, const TSimCommand& cmd)
{
    for (TFaultState& f : m_Faults) {
        if (f.Fault.Type != type)
            continue;
        // A fault with AfterCommands 3 is passed over while m_Handled is below 3.
        if (m_Handled < f.Fault.AfterCommands)
            continue;
        if (f.Fault.Times > 0 && f.Fired >= f.Fault.Times)
            continue;
        if (!f.Fault.OnKey.isEmpty() && !line.contains(f.Fault.OnKey))
            continue;
        if (!f.Fault.Table.isEmpty() && cmd.Table != f.Fault.Table)
            continue;
        return &f;
    }
    return nullptr;
}

// Adds the extra of every KeyLatency entry whose key occurs in the line to the scenario's base
// latency, then a matching delay fault's DelayMs. A base of 50, one key worth 30 and a 100 ms
// delay give 180.
int TSimModule::LatencyFor(const TInbound& in)
{
    int ms = m_Scenario.LatencyMs;
    for (const auto& kl : m_Scenario.KeyLatency)
        if (in.Text.contains(kl.first))
            ms += kl.second;
    if (TFaultState* f = MatchFault(ftDelay, in.Text, in.Command)) {
        ++f->Fired;
        ms += f->Fault.DelayMs;
    }
    return ms;
}

void TSimModule::Handle(TInbound& in)
{
    const QString& line = in.Text;
    const TSimCommand& cmd = in.Command;

    // Drop and silence are checked before anything runs, so on the same line they win over every
    // other fault and the command is never executed.
    if (TFaultState* f = MatchFault(ftDrop, line, cmd)) {
        ++f->Fired;
        Log(QStringLiteral("fault: link dropped on '%1'").arg(Redact(line)));
        DoDrop(f->Fault.DownMs);
        return;
    }
    if (TFaultState* f = MatchFault(ftSilence, line, cmd)) {
        ++f->Fired;
        Log(QStringLiteral("fault: no answer to '%1'").arg(Redact(line)));
        return;
    }

    TReply reply;
    // An error fault outranks an overlong line and keeps Execute from running, so the command
    // changes nothing.
    if (TFaultState* f = MatchFault(ftError, line, cmd)) {
        ++f->Fired;
        reply.Ok = false;
        reply.Text = QStringLiteral("fault");
    } else if (in.TooLong) {
        reply.Ok = false;
        reply.Text = QStringLiteral("line too long");
    } else {
        reply = Execute(cmd);
        if (!reply.Ok && reply.Text.isEmpty())
            reply.Text = cmd.Error;
        // Reply faults rewrite only successful replies; a failure keeps its own text.
        if (TFaultState* f = reply.Ok ? MatchFault(ftReply, line, cmd) : nullptr) {
            ++f->Fired;
            reply.Text = f->Fault.Text;
        }
    }
    // Silent replies return before the remaining faults are matched, so those faults neither fire
    // nor count on them.
    if (reply.Silent)
        return;

    if (TFaultState* f = MatchFault(ftExtra, line, cmd)) {
        ++f->Fired;
        SendData((f->Fault.Text + OkMarker).toUtf8());
    }
    TSimSendOptions options;
    if (TFaultState* f = MatchFault(ftGarbage, line, cmd)) {
        ++f->Fired;
        options.GarbageBytes = f->Fault.Bytes;
    }
    if (TFaultState* f = MatchFault(ftBadCrc, line, cmd)) {
        ++f->Fired;
        options.CorruptFirst = f->Fault.Corrupt;
        options.InsertBadCrc = !f->Fault.Corrupt;
    }
    if (!reply.Ok)
        Log(QStringLiteral("-> ERROR (%1)").arg(reply.Text));
    else
        Log(QStringLiteral("-> ") + Redact(reply.Text.left(200)));
    SendReply(reply, options);
    // Matched after SendReply, so the reply already sent still reflects the events that are then
    // removed.
    if (TFaultState* f = MatchFault(ftVanish, line, cmd)) {
        ++f->Fired;
        Log(QStringLiteral("fault: %1 oldest events gone after '%2'").arg(f->Fault.Rows).arg(Redact(line)));
        for (int i = 0; i < f->Fault.Rows; ++i)
            RemoveOldestEvent();
    }
}
