/*
 * Saves in-memory tables as tab-separated text files and loads them back, either replacing every
 * row or merging rows by a key field. It also imports semicolon-separated key-value files. Saving
 * builds the header and each row with the same field test, escapes every value, writes the whole
 * text in one step, and restores the cursor afterwards. Both tab-file loaders share ReadLines,
 * MapColumns and AssignLine. When one fails, it empties the table through LoadFailed and rethrows;
 * it deletes the file only after a successful load. The key-value import reports each line to the
 * import log and returns a result code rather than throwing.
 */
#include "TableFiles.h"

#include "Common.Files.h"
#include "Common.Logger.h"
#include "Common.MemTable.h"
#include "Common.Messages.h"
#include "Common.Zip.h"
#include "DBHelper.h"
#include "ImportLogDM.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

#include <functional>
#include <stdexcept>
#include <vector>

namespace {
const QChar kTab(0x09);
// Readers also accept this format without the seconds.
const QString kDateTimeFormat = QStringLiteral("yyyy.MM.dd. HH:mm:ss");

// The header and every data row use this same test, so each value stays under its own field name.
bool Written(const TField& f) { return f.Visible() && f.FieldName().compare(QLatin1String("RecId"), Qt::CaseInsensitive) != 0; }

QString TextForm(const TField& f)
{
    if (f.IsNull())
        return QString();
    if (f.DataType() == TFieldType::ftDateTime)
        return f.AsDateTime().toString(kDateTimeFormat);
    return f.AsString();
}

// One line: a tab after every written field except the table's last field.
QString BuildLine(const TMemTable& table, const std::function<QString(const TField&)>& value)
{
    QString line;
    const auto& fields = table.Fields();
    for (size_t i = 0; i < fields.size(); ++i) {
        const TField& f = *fields[i];
        if (!Written(f))
            continue;
        line += value(f);
        // i counts every field, hidden ones included, so the check looks at the table's last field
        // and not the last written one: with fields A, B and a hidden C, a row becomes "a\tb\t".
        if (i + 1 < fields.size())
            line += kTab;
    }
    return line;
}

// The lines of a table file without the byte-order mark and the line ends; empty when the
// file does not exist.
QStringList ReadLines(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Cannot read %1: %2").arg(fileName, f.errorString()).toStdString());
    QByteArray bytes = f.readAll();
    // Drops a UTF-8 byte-order mark so that it does not become part of the first field name.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // Splitting on LF and then chopping a trailing CR reads CRLF and LF files alike.
    QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    for (QString& l : lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    // The CRLF after the last row leaves one empty element, which is removed so it is not loaded
    // as an empty row; only that one element is removed.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void AssignValue(TField& field, const QString& raw)
{
    switch (field.DataType()) {
    case TFieldType::ftDateTime: {
        // An empty text gives a null date-time, which matches how TextForm writes a null.
        if (raw.isEmpty()) {
            field.Clear();
            return;
        }
        const QString text = TTableFiles::Unescape(raw);
        QDateTime t = QDateTime::fromString(text, kDateTimeFormat);
        if (!t.isValid())
            t = QDateTime::fromString(text, QStringLiteral("yyyy.MM.dd. HH:mm"));
        if (!t.isValid())
            throw std::invalid_argument(QStringLiteral("'%1' is not a valid date and time").arg(text.left(40)).toStdString());
        field.SetAsDateTime(t);
        return;
    }
    case TFieldType::ftFloat: {
        if (raw.isEmpty()) {
            // An empty float becomes 0, not null.
            field.SetAsFloat(0);
            return;
        }
        // Either decimal separator is accepted, whatever the reading user's locale.
        QString text = raw;
        // "1,5" becomes "1.5" and then 1.5. Text with a thousands separator, such as "1,234.5",
        // becomes "1.234.5", which fails to parse.
        text.replace(QLatin1Char(','), QLatin1Char('.'));
        bool ok = false;
        const double value = text.trimmed().toDouble(&ok);
        if (!ok)
            throw std::invalid_argument(QStringLiteral("'%1' is not a valid floating point value").arg(raw.left(40)).toStdString());
        field.SetAsFloat(value);
        return;
    }
    default:
        // Every other field type gets the unescaped text, and the field converts it.
        field.SetAsString(TTableFiles::Unescape(raw));
    }
}

struct TColumn {
    QString Name;
    TField* Field = nullptr;   // null: skipped
};

std::vector<TColumn> MapColumns(TMemTable& table, const QStringList& header, const QString& exceptions,
                                const QString& sender)
{
    // Wrapping both the list and each name in commas makes the test match whole names only: with
    // exceptions "UID,NAME", a header "NAM" looks for ",NAM," and is not skipped. Names in the
    // list must not have spaces around the commas.
    const QString list = QLatin1Char(',') + exceptions + QLatin1Char(',');
    std::vector<TColumn> columns;
    for (const QString& name : header) {
        TColumn c{name, nullptr};
        if (!list.contains(QLatin1Char(',') + name + QLatin1Char(','), Qt::CaseInsensitive)) {
            c.Field = table.FindField(name);
            // An unknown column is logged and skipped; it does not stop the load.
            if (!c.Field)
                LogMessage(ltWarning, sender, QStringLiteral("Field %1 not found in %2").arg(name, table.Name()));
        }
        // Every header column is kept, even a skipped one, so column i still pairs with value i of
        // each line.
        columns.push_back(c);
    }
    return columns;
}

void AssignLine(const std::vector<TColumn>& columns, const QStringList& values, int lineNo)
{
    if (values.size() < qsizetype(columns.size()))
        throw std::invalid_argument(QStringLiteral("Line %1 has %2 values, the header %3")
                                        .arg(lineNo + 1).arg(values.size()).arg(columns.size()).toStdString());
    for (size_t i = 0; i < columns.size(); ++i) {
        if (!columns[i].Field)
            continue;
        try {
            AssignValue(*columns[i].Field, values[qsizetype(i)]);
        } catch (const TUnsafeValueError&) {
            throw;   // already names the table and the field for the user
        } catch (const std::invalid_argument& e) {
            // Adds the line and the column name to the conversion error.
            throw std::invalid_argument(QStringLiteral("Line %1, field %2: %3")
                                            .arg(lineNo + 1).arg(columns[i].Name, QString::fromLocal8Bit(e.what()))
                                            .toStdString());
        }
    }
}

// Leaves the table empty and passes the error on.
[[noreturn]] void LoadFailed(TMemTable& table, const QString& sender, const std::exception& e)
{
    table.Close();
    table.Open();
    LogMessage(ltError, sender, QString::fromLocal8Bit(e.what()));
    throw;
}

void DeleteLoaded(const QString& fileName, bool deleteAfterLoaded)
{
    // Runs only after a load succeeded. A file that cannot be removed is only logged as a warning.
    if (deleteAfterLoaded && !QFile::remove(fileName))
        LogMessage(ltWarning, QStringLiteral("LoadMemdataFromFile"), QStringLiteral("Cannot delete ") + fileName);
}
} // namespace

QString TTableFiles::Escape(QString value)
{
    // Text that already contains 0x05, 0x06 or 0x07 is read back as a tab, CR or LF, so such
    // values do not survive a round trip.
    value.replace(QChar(0x09), QChar(0x05));
    value.replace(QChar(0x0D), QChar(0x06));
    value.replace(QChar(0x0A), QChar(0x07));
    return value;
}

QString TTableFiles::Unescape(QString value)
{
    value.replace(QChar(0x05), QChar(0x09));
    value.replace(QChar(0x06), QChar(0x0D));
    value.replace(QChar(0x07), QChar(0x0A));
    return value;
}

void TTableFiles::SaveMemdataToFile(TMemTable& table, const QString& fileName, TZipWriter* archive)
{
    const QString sender = QStringLiteral("SaveMemdataToFile");
    // Lists at debug level the hidden fields that are left out, except RecId.
    for (const TField* f : table.Fields())
        if (!f->Visible() && f->FieldName().compare(QLatin1String("RecId"), Qt::CaseInsensitive) != 0)
            LogMessage(ltDebug, sender, QStringLiteral("Skipped field = ") + f->FieldName());

    // The file starts with the UTF-8 byte-order mark, which ReadLines strips again.
    QByteArray text("\xEF\xBB\xBF");
    text += BuildLine(table, [](const TField& f) { return f.FieldName(); }).toUtf8() + "\r\n";
    if (table.Active()) {
        table.CheckBrowseMode();
        TDisableControlsGuard frozen(table);
        // A bookmark of 0 stands for an empty table, where there is no position to restore; the
        // position is restored whether the loop finishes or throws.
        const TBookmark current = table.IsEmpty() ? 0 : table.GetBookmark();
        try {
            for (table.First(); !table.Eof(); table.Next())
                text += BuildLine(table, [](const TField& f) { return Escape(TextForm(f)); }).toUtf8() + "\r\n";
        } catch (...) {
            if (current && table.BookmarkValid(current))
                table.GotoBookmark(current);
            throw;
        }
        if (current && table.BookmarkValid(current))
            table.GotoBookmark(current);
        table.FreeBookmark(current);
    }

    // The whole text is built in memory and written in one call, so a failure while building rows
    // writes nothing.
    Files::WriteFileReplacing(fileName, text);
    if (archive) {
        archive->AddFile(fileName);
        // With an archive, the file exists on disk only long enough to be added to it.
        QFile::remove(fileName);
    }
}

void TTableFiles::LoadMemdataFromFile(TMemTable& table, const QString& fileName, const QString& exceptions,
                                      bool deleteAfterLoaded)
{
    // A missing file leaves the table untouched and deletes nothing.
    if (!QFile::exists(fileName))
        return;
    const QString sender = QStringLiteral("LoadMemdataFromFile");
    TDisableControlsGuard frozen(table);
    try {
        const QStringList lines = ReadLines(fileName);
        // An empty file gives a header with one empty name and no data lines, so the load ends
        // with an empty table.
        const std::vector<TColumn> columns = MapColumns(table, lines.value(0).split(kTab), exceptions, sender);
        table.Close();
        table.Open();
        // Starts at 1 to skip the header. n is passed on so that error messages count lines of the
        // file.
        for (int n = 1; n < lines.size(); ++n) {
            table.Append();
            AssignLine(columns, lines[n].split(kTab), n);
            table.Post();
        }
    } catch (const std::exception& e) {
        LoadFailed(table, sender, e);
    }
    DeleteLoaded(fileName, deleteAfterLoaded);
}

void TTableFiles::LoadMemdataFromFileForUpdate(TMemTable& table, const QString& fileName, const QString& keyField,
                                               const QString& exceptions, bool deleteAfterLoaded)
{
    if (!QFile::exists(fileName))
        return;
    const QString sender = QStringLiteral("LoadMemdataFromFileForUpdate");
    TDisableControlsGuard frozen(table);
    // The filter state is saved so it can be restored on both the success path and the failure
    // path.
    const bool wasFiltered = table.Filtered();
    try {
        const QStringList lines = ReadLines(fileName);
        const QStringList header = lines.value(0).split(kTab);
        const std::vector<TColumn> columns = MapColumns(table, header, exceptions, sender);
        // The key column is matched case-sensitively, and a missing key falls back to column 0:
        // with the header "NAME\tUID", "UID" gives 1 but "uid" gives -1, which becomes 0.
        const int keyColumn = qMax(0, int(header.lastIndexOf(keyField)));
        if (!table.Active())
            table.Open();
        table.CheckBrowseMode();
        // With the filter off, Locate also finds rows the filter hides, so those rows are updated
        // instead of being appended twice.
        table.SetFiltered(false);
        for (int n = 1; n < lines.size(); ++n) {
            const QStringList values = lines[n].split(kTab);
            // The key is unescaped so it compares equal to the stored, unescaped value. A line too
            // short for the key column gives an empty key.
            const QString key = Unescape(values.value(keyColumn));
            // Found and appended rows both then receive every mapped column, the key included.
            if (table.Locate(keyField, key)) {
                table.Edit();
            } else {
                table.Append();
                LogMessage(ltWarning, sender, QStringLiteral("%1 = %2 not found in %3").arg(keyField, key, table.Name()));
            }
            AssignLine(columns, values, n);
            table.Post();
        }
        table.SetFiltered(wasFiltered);
    } catch (const std::exception& e) {
        table.Close();
        table.Open();
        // The filter is restored before LoadFailed rethrows.
        table.SetFiltered(wasFiltered);
        LoadFailed(table, sender, e);
    }
    DeleteLoaded(fileName, deleteAfterLoaded);
}

namespace {
// Its own type lets the catch below tell an unreadable file (result 1) from any other error
// (result 2).
class TFileOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

void ImportLog(const QString& text, TImportLogType type)
{
    // Without an import-log module, the entry is dropped.
    if (auto* log = TdmImportLog::Instance())
        log->AddToImportLog(text, type);
}

QString LineReport(const char* constant, int n, const QString& line)
{
    // Example: "NotImportedLine" with n = 3 gives the localized text, then ": #3 | ", then the
    // line.
    return Msg(QLatin1String(constant)) + QStringLiteral(": #%1 | ").arg(n) + line;
}
} // namespace

int TTableFiles::LoadMemdataFromKeyValueFile(TMemTable& table, const QString& fileName, const QString& keyField,
                                             const TFieldInfos& fields)
{
    if (!QFile::exists(fileName))
        return 0;
    const QString sender = QStringLiteral("LoadMemdataFromKeyValueFile");
    int result = 0;
    // n and line are declared outside the try so the outer handler can report the line it was on.
    int n = 0;
    QString line;
    try {
        QFile f(fileName);
        if (!f.open(QIODevice::ReadOnly))
            throw TFileOpenError(QStringLiteral("Cannot read %1: %2").arg(fileName, f.errorString()).toStdString());
        QByteArray bytes = f.readAll();
        if (bytes.startsWith("\xEF\xBB\xBF"))
            bytes.remove(0, 3);
        // The file is decoded as strict UTF-8 first; if any byte is invalid, the whole file is
        // decoded again with the local 8-bit encoding.
        QStringDecoder utf8(QStringDecoder::Utf8);
        QString text = utf8.decode(bytes);
        // Files saved by older spreadsheet programs are in the system's encoding.
        if (utf8.hasError())
            text = QString::fromLocal8Bit(bytes);
        // Unlike ReadLines, a trailing empty line is kept here; the loop skips empty lines
        // instead.
        QStringList lines = text.split(QLatin1Char('\n'));
        for (QString& l : lines)
            if (l.endsWith(QLatin1Char('\r')))
                l.chop(1);

        table.CheckBrowseMode();
        TDisableControlsGuard frozen(table);
        const TBookmark current = table.IsEmpty() ? 0 : table.GetBookmark();
        const bool translations = table.Name() == QLatin1String("mdTranslations");
        // STATUS is optional: a null here means no status is written.
        TField* status = table.FindField(QStringLiteral("STATUS"));
        std::vector<TField*> targets;
        for (const TFieldInfo& info : fields)
            targets.push_back(&table.FieldByName(info.Name));

        // Starts at 1 to skip the header line.
        for (n = 1; n < lines.size(); ++n) {
            line = lines[n];
            if (line.isEmpty())
                continue;
            // A position missing from a short line reads as an empty value through value().
            const QStringList values = line.split(QLatin1Char(';'));
            // The key is compared as written in the file, with no unescaping.
            const bool found = table.Locate(keyField, values.value(0));
            bool failed = false;
            QString refusal;   // why a guarded column refused a value
            try {
                if (found) {
                    bool editing = false;
                    for (size_t i = 0; i < targets.size(); ++i) {
                        const QString value = values.value(fields[qsizetype(i)].Index);
                        if (targets[i]->AsString() == value)
                            continue;
                        // A known row enters editing only at its first differing value, so an
                        // unchanged line leaves the table in browse mode and is neither posted nor
                        // logged.
                        if (!editing) {
                            table.Edit();
                            editing = true;
                            if (status) {
                                const TField* fromModule = table.FindField(QStringLiteral("FROM_MODULE"));
                                // A changed row of the translations table that has a true
                                // FROM_MODULE gets status 2; every other changed row gets 1.
                                status->SetAsInteger(translations && fromModule && fromModule->AsBoolean() ? 2 : 1);
                            }
                        }
                        targets[i]->SetAsString(value);
                    }
                } else {
                    table.Append();
                    if (status)
                        status->SetAsInteger(1);
                }
                // Stops at the first value that fails its expression, so only one failure is
                // logged per line.
                for (size_t i = 0; i < targets.size() && !failed; ++i) {
                    const TFieldInfo& info = fields[qsizetype(i)];
                    const QString value = values.value(info.Index);
                    if (targets[i]->AsString() == value)
                        continue;
                    // The match is unanchored and may be anywhere in the value; an empty
                    // expression accepts every value.
                    if (QRegularExpression(info.Regex).match(value).hasMatch()) {
                        targets[i]->SetAsString(value);
                    } else {
                        LogMessage(ltInfo, sender,
                                   QStringLiteral("Regular expression is not match: #%1 | %2 | %3").arg(n).arg(value, info.Regex));
                        failed = true;
                    }
                }
            } catch (const TUnsafeValueError& e) {
                // The line is refused like one that fails its expression; the rest goes on.
                refusal = e.Text();
                LogMessage(ltInfo, sender, QStringLiteral("#%1 | ").arg(n) + refusal);
                failed = true;
            }
            if (failed) {
                // Cancel discards both an edit and an appended row, so a failed line changes
                // nothing.
                table.Cancel();
                // The reason goes before the line: the log keeps only the first 100 characters.
                ImportLog(LineReport("NotImportedLine", n, refusal.isEmpty() ? line : refusal + QStringLiteral(" | ") + line),
                          iltError);
            } else if (table.State() != TDataSetState::dsBrowse) {
                table.Post();
                // A line whose key was already present is logged as a repetition warning; a new
                // key is logged as imported data.
                ImportLog(found ? LineReport("DataRepetition", n, line) : LineReport("ImportedData", n, line),
                          found ? iltWarning : iltDefault);
            }
        }
        // The cursor is restored only when the whole file was processed.
        if (current && table.BookmarkValid(current))
            table.GotoBookmark(current);
    } catch (const std::exception& e) {
        // An error stops the import. The open edit or insert is cancelled, but earlier lines stay
        // posted.
        if (table.State() == TDataSetState::dsInsert || table.State() == TDataSetState::dsEdit)
            table.Cancel();
        LogMessage(ltError, sender, QString::fromLocal8Bit(e.what()));
        ImportLog(LineReport("NotImportedLine", n, line), iltError);
        result = dynamic_cast<const TFileOpenError*>(&e) ? 1 : 2;
    }
    // The summary is written after an error too; a missing file returns before this point and
    // writes none.
    if (auto* log = TdmImportLog::Instance())
        log->AddSummaryToImportLog();
    return result;
}
