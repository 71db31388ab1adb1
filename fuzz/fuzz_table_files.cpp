// Table files (".mds", the members of a configuration package) through both readers, and
// semicolon-separated key-value files through the import. Whatever the bytes:
// - the replacing reader loads, or throws and leaves the table open and empty;
// - a table it loaded saves to a file that loads back to the same rows;
// - the merging reader merges by "UID", or throws and leaves the table open and empty;
// - the import takes or refuses each line and returns 0 or 2 (the file exists), the table back
//   in browse state, each line it took or refused in the import log.

#include "FuzzSupport.h"

#include "Common.MemTable.h"
#include "ImportLogDM.h"
#include "TableFiles.h"

#include <stdexcept>

namespace {

void DefineFields(TMemTable& t)
{
    t.AddField(QStringLiteral("STATUS"), TFieldType::ftInteger);
    t.AddField(QStringLiteral("UID"), TFieldType::ftString, 12);
    t.AddField(QStringLiteral("NAME"), TFieldType::ftString, 20);
    t.AddField(QStringLiteral("EN"), TFieldType::ftBoolean);
    t.AddField(QStringLiteral("RATE"), TFieldType::ftFloat);
    t.AddField(QStringLiteral("STAMP"), TFieldType::ftDateTime);
    t.AddField(QStringLiteral("CODE"), TFieldType::ftInteger);
    // The last field hidden: every line then ends with a tab.
    t.AddField(QStringLiteral("HIDDEN"), TFieldType::ftString, 4).SetVisible(false);
}

void Fill(TMemTable& t)
{
    t.Close();
    t.Open();
    for (const char* uid : {"UID000001", "UID000002"}) {
        t.Append();
        t.FieldByName(QStringLiteral("UID")).SetAsString(QLatin1String(uid));
        t.FieldByName(QStringLiteral("NAME")).SetAsString(QStringLiteral("row"));
        t.FieldByName(QStringLiteral("CODE")).SetAsInteger(7);
        t.Post();
    }
}

QStringList Rows(TMemTable& t)
{
    QStringList rows;
    for (t.First(); !t.Eof(); t.Next()) {
        QStringList values;
        for (const TField* f : t.Fields())
            if (f->Visible())
                // A file holds no null: a null is written as the empty text, which a text reads
                // back as and a floating-point number as 0.
                values << (f->IsNull() && f->DataType() == TFieldType::ftFloat ? QStringLiteral("0") : f->AsString());
        rows << values.join(QChar(0x1F));
    }
    return rows;
}

bool EmptyAndOpen(const TMemTable& t)
{
    return t.Active() && t.TotalRecordCount() == 0 && t.State() == TDataSetState::dsBrowse;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TdmImportLog* log = [] {
        FuzzApplication();
        auto* l = new TdmImportLog;
        l->Localize();
        return l;
    }();
    const QByteArray bytes = FuzzBytes(data, size);
    const QString file = FuzzFile(QStringLiteral("table.mds"), bytes);

    // Replacing reader, then the round trip of what it loaded.
    {
        TMemTable t(QStringLiteral("mdFuzzReplace"));
        DefineFields(t);
        Fill(t);
        bool loaded = true;
        try {
            TTableFiles::LoadMemdataFromFile(t, file, QStringLiteral("HIDDEN"), false);
        } catch (const std::exception&) {
            loaded = false;
            Check(EmptyAndOpen(t));
        }
        if (loaded) {
            Check(t.State() == TDataSetState::dsBrowse);
            const QStringList rows = Rows(t);
            const QString saved = FuzzFolder().filePath(QStringLiteral("saved.mds"));
            TTableFiles::SaveMemdataToFile(t, saved);
            TMemTable again(QStringLiteral("mdFuzzAgain"));
            DefineFields(again);
            again.Open();
            try {
                TTableFiles::LoadMemdataFromFile(again, saved, QString(), true);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "a saved table does not load back: %s\n", e.what());
                std::abort();
            }
            if (Rows(again) != rows) {
                std::fprintf(stderr, "loaded:\n%s\nsaved and loaded again:\n%s\n", qPrintable(rows.join(QLatin1Char('\n'))),
                             qPrintable(Rows(again).join(QLatin1Char('\n'))));
                std::abort();
            }
        }
    }

    // Merging reader, into rows that are there already.
    {
        TMemTable t(QStringLiteral("mdFuzzMerge"));
        DefineFields(t);
        Fill(t);
        try {
            TTableFiles::LoadMemdataFromFileForUpdate(t, file, QStringLiteral("UID"), QString(), false);
            Check(t.State() == TDataSetState::dsBrowse && t.TotalRecordCount() >= 2);
        } catch (const std::exception&) {
            Check(EmptyAndOpen(t));
        }
    }

    // Key-value import.
    {
        TMemTable t(QStringLiteral("mdFuzzImport"));
        DefineFields(t);
        Fill(t);
        log->Init();
        const TFieldInfos fields = {
            {QStringLiteral("NAME"), 1, QStringLiteral("^[A-Za-z ]{1,20}$")},
            {QStringLiteral("CODE"), 2, QStringLiteral("^[0-9]{1,5}$")},
            {QStringLiteral("EN"), 3, QStringLiteral("^(True|False)$")},
        };
        const int result = TTableFiles::LoadMemdataFromKeyValueFile(t, file, QStringLiteral("UID"), fields);
        Check(result == 0 || result == 2);
        Check(t.State() == TDataSetState::dsBrowse);
        // Every entry but the summary is a line's; the counters add up to them.
        const int entries = log->mdImportLog()->TotalRecordCount() - 1;
        Check(entries >= 0 && entries == log->m_SuccessCount + log->m_WarningCount + log->m_ErrorCount);
    }
    return 0;
}
