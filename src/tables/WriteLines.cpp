/*
 * Traces form a stack through g_Current: each trace links the one that was open before it, and
 * Note appends only to the innermost.
 */
#include "WriteLines.h"

namespace {
TWriteTrace* g_Current = nullptr;   // user-interface thread only
} // namespace

TWriteTrace::TWriteTrace() : m_Outer(g_Current) { g_Current = this; }

TWriteTrace::~TWriteTrace() { g_Current = m_Outer; }

bool TWriteTrace::Active() { return g_Current != nullptr; }

void TWriteTrace::Note(const TWriteLines& lines)
{
    if (g_Current)
        g_Current->m_Lines.append(lines);
}
