// Table files arrive from outside (configuration packages, data files written by scripts).
// Whatever the bytes: loading either succeeds or throws std::runtime_error leaving the table
// open and empty, and a table that loaded saves to a file that loads back to the same text.

#include "Common.MemTable.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void Exercise(TMemTable& table, const QByteArray& bytes)
{
    try {
        table.LoadFromStream(bytes);
    } catch (const std::runtime_error&) {
        Check(table.Active() && table.TotalRecordCount() == 0 && table.State() == TDataSetState::dsBrowse);
        return;
    }
    for (table.First(); !table.Eof(); table.Next())
        for (TField* field : table.Fields())
            (void)field->AsString();

    const QByteArray saved = table.SaveToStream();
    TMemTable again(QStringLiteral("mdFuzzAgain"));
    try {
        again.LoadFromStream(saved);
    } catch (const std::runtime_error&) {
        std::abort();
    }
    Check(again.TotalRecordCount() == table.TotalRecordCount());
    Check(again.SaveToStream() == saved);
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    // A table that takes the file's own fields.
    TMemTable bare(QStringLiteral("mdFuzz"));
    Exercise(bare, bytes);

    // A table with fields of its own: columns map by name, values convert, a filter judges.
    TMemTable typed(QStringLiteral("mdFuzzTyped"));
    typed.AddField(QStringLiteral("ID"), TFieldType::ftInteger);
    typed.AddField(QStringLiteral("NAME"), TFieldType::ftString, 8);
    typed.AddField(QStringLiteral("FLAG"), TFieldType::ftBoolean);
    typed.AddField(QStringLiteral("RATE"), TFieldType::ftFloat);
    typed.AddField(QStringLiteral("STAMP"), TFieldType::ftDateTime);
    typed.AddField(QStringLiteral("DATA"), TFieldType::ftBlob);
    typed.OnFilterRecord = [](TMemTable& t) { return t.FieldByName(QStringLiteral("ID")).AsInteger() % 2 == 0; };
    typed.SetFiltered(true);
    Exercise(typed, bytes);
    return 0;
}
