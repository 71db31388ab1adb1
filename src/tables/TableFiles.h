#pragma once
// Table files (".mds"): one configuration table as UTF-8 text with a byte-order mark, a header
// line of field names and one line per visible row, values separated by tabs. Inside a value
// tab, CR and LF become 0x05, 0x06 and 0x07 so that a value never breaks the line structure.
// A tab follows every written field but the table's last one, so a table whose last field is
// hidden ends each line with a tab; readers use values by position and ignore the rest.

#include <QList>
#include <QString>

class TMemTable;
class TZipWriter;

// A column of a key-value file: the target field, the value's position in a line (0 based) and
// the regular expression the value must match somewhere.
struct TFieldInfo {
    QString Name;
    int Index = 0;
    QString Regex;
};
using TFieldInfos = QList<TFieldInfo>;

class TTableFiles {
public:
    // Writes every field but the hidden ones, every visible row in table order. With an
    // archive the file goes into it and is deleted from the disk. std::runtime_error when the
    // file cannot be written.
    static void SaveMemdataToFile(TMemTable& table, const QString& fileName, TZipWriter* archive = nullptr);

    // Replaces the table's rows by the file's. exceptions: comma-separated field names not
    // loaded. A missing file loads nothing. A value that does not convert, a value a guarded
    // column refuses (TUnsafeValueError, passed on as it is, as it names table and field) or a
    // line with fewer values than the header leaves the table empty, logs and throws; the
    // file stays.
    static void LoadMemdataFromFile(TMemTable& table, const QString& fileName, const QString& exceptions,
                                    bool deleteAfterLoaded);

    // Merges the file's rows by the key field (exact comparison; rows the filter hides count
    // too): a known key updates its row, an unknown one appends a row with a warning. Failures
    // as above, the table is emptied here too.
    static void LoadMemdataFromFileForUpdate(TMemTable& table, const QString& fileName, const QString& keyField,
                                             const QString& exceptions, bool deleteAfterLoaded);

    // Updates the table from a semicolon-separated file whose first line is a header and whose
    // value 0 is the key; each line's outcome goes to the import log (when one exists), then a
    // summary. A line with a value that a guarded column refuses is left out like one failing
    // its expression, the refusal put in its log entry before the line. 0 done (also for a missing file),
    // 1 the file could not be read, 2 another error.
    static int LoadMemdataFromKeyValueFile(TMemTable& table, const QString& fileName, const QString& keyField,
                                           const TFieldInfos& fields);

    // The value encoding of a single field text, exposed for tests.
    static QString Escape(QString value);
    static QString Unescape(QString value);
};
