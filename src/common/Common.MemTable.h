#pragma once
// The in-memory table every data module keeps its rows in: typed fields, one current row with
// browse, insert and edit states, a filter callback, bookmarks and per-field change handlers.
// Grids and editors follow it through the signals below (TMemTableModel turns them into item
// model notifications).
//
// Everything here runs on the user-interface thread; nothing is locked.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class TMemTable;

enum class TFieldType { ftInteger, ftString, ftBoolean, ftFloat, ftDateTime, ftBlob };
enum class TDataSetState { dsInactive, dsBrowse, dsInsert, dsEdit };

// Identifies a row, not a position: it survives inserts, deletes of other rows and filter
// changes, and is never reused for another row of the same table.
using TBookmark = quint64;   // 0 = none

class TField {
public:
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    const QString& FieldName() const { return m_Name; }
    TFieldType DataType() const { return m_Type; }
    int Size() const { return m_Size; }   // maximum length of a text field; 0 = unlimited
    int Tag() const { return m_Tag; }
    void SetTag(int tag) { m_Tag = tag; }
    int Index() const { return m_Index; }
    TMemTable& DataSet() const { return *m_Table; }

    // Reading works in every state; with no current row (closed or empty table) every field
    // reads null. Writing needs the table in insert or edit state and throws std::logic_error
    // otherwise; a value that does not convert to the field's type throws
    // std::invalid_argument and leaves the field as it was.
    bool IsNull() const;
    void Clear();

    // Null reads as an invalid QVariant; otherwise int, QString, bool, double, QDateTime or
    // QByteArray by type.
    QVariant Value() const;
    void SetValue(const QVariant& value);
    // The value as this field would store it (text cut to Size()), without storing it;
    // std::invalid_argument when it does not convert.
    QVariant ConvertValue(const QVariant& value) const;

    // Text form: integers in decimal, booleans "True"/"False", floats with "." and up to 15
    // significant digits, date-times "yyyy-MM-dd HH:mm:ss[.zzz]", blobs as UTF-8; null gives
    // "". Setting text: text fields are cut to Size(); for the other types empty text is null,
    // integers are plain decimal, booleans "1"/"0"/"true"/"false" in any case, floats accept
    // "." or "," as the decimal separator, date-times ISO 8601 with "T" or a space.
    // Date-times are stored in local time (the same instant) and only in the years 1 to 9999.
    QString AsString() const;
    void SetAsString(const QString& value);
    int AsInteger() const;   // null 0; a text that is no integer throws std::invalid_argument
    void SetAsInteger(int value);
    bool AsBoolean() const;  // null false
    void SetAsBoolean(bool value);
    double AsFloat() const;  // null 0
    void SetAsFloat(double value);
    QDateTime AsDateTime() const;   // null gives an invalid QDateTime
    void SetAsDateTime(const QDateTime& value);
    QByteArray AsBytes() const;
    void SetAsBytes(const QByteArray& value);

    // Protects the field from bound grids and editors (TMemTableModel refuses to edit it);
    // code may still assign it, as the data modules fill such fields themselves.
    bool ReadOnly() const { return m_ReadOnly; }
    void SetReadOnly(bool readOnly) { m_ReadOnly = readOnly; }
    // A hidden field is an internal one: writers of exported table files leave it out.
    bool Visible() const { return m_Visible; }
    void SetVisible(bool visible) { m_Visible = visible; }

    // Runs after the value of the current row really changed: not on an assignment of the
    // value the field already holds, not when Cancel restores the old values, not while rows
    // are loaded from a file. A handler may set other fields of the same row.
    std::function<void(TField&)> OnChange;
    // Runs before a new value is stored, with the value as the field would store it (text
    // already cut to Size()); throwing refuses the value and the field keeps its old one. The
    // same occasions as OnChange: not for the value the field already holds, not on Cancel,
    // not while rows are loaded from a file. It must not change the table.
    std::function<void(const TField&, const QVariant& value)> OnValidate;

private:
    friend class TMemTable;
    TField(TMemTable* table, const QString& name, TFieldType type, int size, int tag, int index);

    TMemTable* m_Table;
    QString m_Name;
    TFieldType m_Type;
    int m_Size;
    int m_Tag;
    int m_Index;
    bool m_ReadOnly = false;
    bool m_Visible = true;
};

class TMemTable : public QObject {
    Q_OBJECT
public:
    explicit TMemTable(const QString& name, QObject* parent = nullptr);
    ~TMemTable() override;

    const QString& Name() const { return m_Name; }

    // Fields: defined while the table is closed; names are unique ignoring letter case.
    TField& AddField(const QString& name, TFieldType type, int size = 0, int tag = 0);
    void ClearFields();
    TField* FindField(const QString& name) const;
    TField& FieldByName(const QString& name) const;   // std::out_of_range when missing
    const std::vector<TField*>& Fields() const { return m_FieldList; }
    int FieldCount() const { return int(m_FieldList.size()); }
    void CopyStructureFrom(const TMemTable& other);   // fields only, while closed

    // Open on a closed table gives an empty table in browse state (an open table stays as it
    // is); Close drops every row and a pending edit; EmptyTable drops every row of an open
    // table, or opens a closed one.
    void Open();
    void Close();
    bool Active() const { return m_State != TDataSetState::dsInactive; }
    void EmptyTable();
    TDataSetState State() const { return m_State; }

    // Positions count the rows the filter shows (a row being inserted included).
    int RecordCount() const { return int(m_View.size()); }
    int TotalRecordCount() const { return int(m_Rows.size()); }   // hidden rows included
    int RecNo() const { return m_Cur >= 0 ? m_Cur + 1 : 0; }   // 1-based, 0 when empty
    bool IsEmpty() const { return m_View.empty(); }
    // Eof: a move went past the last row (Next at the last row, Last, deleting or hiding the
    // last row) or the table is empty; Bof likewise at the front. So
    // `First(); while (!Eof()) { ...; Next(); }` visits every row, also when the body deletes
    // the row instead of moving on.
    bool Eof() const { return m_Eof; }
    bool Bof() const { return m_Bof; }

    // Every move first posts a pending insert or edit. They throw std::logic_error on a
    // closed table.
    void First();
    void Last();
    void Next();
    void Prior();
    void MoveBy(int distance);
    void SetRecNo(int recNo);   // clamped to the visible rows

    // Append adds the new row at the end, Insert before the current row; both post a pending
    // edit first, then run OnNewRecord with the new row current and every field null.
    void Append();
    void Insert();
    // Edit of an empty table inserts a row; in insert or edit state it does nothing.
    void Edit();
    // Post in browse state does nothing. BeforePost may throw to refuse the row; the table
    // then stays in its state. A posted row the filter no longer accepts is hidden and the
    // next visible row (or the previous one at the end) becomes current.
    void Post();
    // Cancel of an insert removes the new row and goes back to the row current before it;
    // Cancel of an edit restores the old values without running OnChange.
    void Cancel();
    // Removes the current row (an insert is cancelled); the next row becomes current, at the
    // end the previous one with Eof set. std::logic_error on an empty table.
    void Delete();
    void CheckBrowseMode();   // posts a pending insert or edit
    bool Modified() const { return m_Modified; }   // a field changed since Edit/Append/Insert

    // Moves to the first visible row whose field equals the value (null finds null; text
    // compares ignoring case on request). Not found or not convertible: stays, false.
    bool Locate(const QString& fieldName, const QVariant& value, bool caseInsensitive = false);

    // The filter shows a row when OnFilterRecord accepts it, called with that row current for
    // reading. Rows are judged when the filter is switched on, on Refilter, when a row is
    // posted and when rows are loaded; a row being edited stays current until it is posted.
    // Switching keeps the current row when it stays visible.
    bool Filtered() const { return m_Filtered; }
    void SetFiltered(bool filtered);
    void Refilter();   // judges every row again, e.g. after OnFilterRecord changed
    std::function<bool(TMemTable&)> OnFilterRecord;

    // A bookmark is valid while its row exists and is visible. GotoBookmark of an invalid one
    // throws std::out_of_range. Freeing is a formality kept for callers that pair it.
    TBookmark GetBookmark() const;
    bool BookmarkValid(TBookmark bookmark) const;
    void GotoBookmark(TBookmark bookmark);
    void FreeBookmark(TBookmark) {}

    std::function<void(TMemTable&)> OnNewRecord;
    std::function<void(TMemTable&)> BeforePost;
    std::function<void(TMemTable&)> AfterPost;
    std::function<void(TMemTable&)> AfterScroll;   // after the current row changed
    std::function<void(TMemTable&)> AfterOpen;

    // While the counter is above 0 no per-row signal goes out; the first change opens one
    // reset (AboutToBeReset), the EnableControls that brings the counter back to 0 closes it
    // (Reset) and reports the current row and state once.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return m_DisableCount > 0; }

    // The file is UTF-8 JSON: {"format":"novaset-memtable","version":1,"fields":[{"name",
    // "type","size","tag"}...],"rows":[[...]...]}. Every row is saved, hidden ones too, as it
    // stands. Loading replaces the rows (opening the table when closed) without running any
    // handler but the filter; into a table with fields the columns are matched by name
    // ignoring case and unknown ones are skipped, into a table without fields the file's
    // fields are created. std::runtime_error on any I/O or format error, with the table left
    // empty.
    void SaveToFile(const QString& fileName) const;
    void LoadFromFile(const QString& fileName);
    QByteArray SaveToStream() const;
    void LoadFromStream(const QByteArray& data);

    // Read access by visible row for models, without moving the current row.
    QVariant RowValue(int row, int fieldIndex) const;
    TBookmark RowBookmark(int row) const;
    int RowOfBookmark(TBookmark bookmark) const;   // visible row or -1
    // Every row in table order, the ones the filter hides included, and a value of any of
    // them (invalid when the table has no such row): for copies of a whole table.
    std::vector<TBookmark> AllBookmarks() const;
    QVariant BookmarkValue(TBookmark bookmark, int fieldIndex) const;

signals:
    // Visible-row structure and content. Insert and remove come in pairs around the change;
    // none of them is sent while controls are disabled.
    void RowsAboutToBeInserted(int first, int last);
    void RowsInserted(int first, int last);
    void RowsAboutToBeRemoved(int first, int last);
    void RowsRemoved(int first, int last);
    void RowChanged(int row, int fieldIndex);   // fieldIndex -1: the whole row
    // Everything may have changed: open, close, empty, filter, load, fields, a batch.
    void AboutToBeReset();
    void Reset();
    // For bound editors: the current row moved (row = RecNo() - 1) and the state changed.
    void CurrentChanged(int row);
    void StateChanged(TDataSetState state);

private:
    friend class TField;
    struct TRow;

    TRow* CurrentRow() const { return m_Cur >= 0 && size_t(m_Cur) < m_View.size() ? m_View[size_t(m_Cur)] : nullptr; }
    const QVariant& ActiveValue(int fieldIndex) const;
    void SetFieldValue(TField& field, const QVariant& value);

    void CheckActive(const char* operation) const;
    void BeginInsertAppend(bool append);
    void MoveTo(int pos, bool eof, bool bof, bool scrollEvent);
    bool Accepts(TRow* row);
    void RebuildView(bool keepCurrent);
    void HideCurrent();
    void RemoveViewRow(int pos, bool destroy);
    void DropAllRows();
    int RowIndex(const TRow* row) const;
    TRow* FindRow(TBookmark bookmark) const;
    void LoadRows(const QByteArray& data);

    // Notification helpers that honour DisableControls.
    bool Notifying() const { return m_DisableCount == 0; }
    void BatchChange();
    void BeginReset();
    void EndReset();
    void NotifyCurrent();
    void SetState(TDataSetState state);

    QString m_Name;
    std::vector<std::unique_ptr<TField>> m_FieldStore;
    std::vector<TField*> m_FieldList;
    QHash<QString, TField*> m_FieldIndex;   // case-folded name
    QHash<QString, TField*> m_FieldExact;   // name as defined

    std::vector<std::unique_ptr<TRow>> m_Rows;   // every row in table order
    std::vector<TRow*> m_View;                   // the visible rows in the same order
    int m_Cur = -1;                              // position in m_View
    quint64 m_NextRowId = 1;

    TDataSetState m_State = TDataSetState::dsInactive;
    bool m_Eof = true;
    bool m_Bof = true;
    bool m_Modified = false;
    std::vector<QVariant> m_EditBackup;       // values of the row before Edit
    TRow* m_RowBeforeInsert = nullptr;        // current row before Append/Insert

    bool m_Filtered = false;
    TRow* m_FilterRow = nullptr;              // row the filter callback is judging

    int m_DisableCount = 0;
    bool m_BatchResetOpen = false;
    bool m_CursorMovedWhileDisabled = false;
    bool m_StateChangedWhileDisabled = false;
};

// Keeps the controls of a table disabled for a scope, so an exception in a bulk loop cannot
// leave the bound grids frozen.
class TDisableControlsGuard {
public:
    explicit TDisableControlsGuard(TMemTable& table) : m_Table(table) { m_Table.DisableControls(); }
    ~TDisableControlsGuard() { m_Table.EnableControls(); }
    TDisableControlsGuard(const TDisableControlsGuard&) = delete;
    TDisableControlsGuard& operator=(const TDisableControlsGuard&) = delete;

private:
    TMemTable& m_Table;
};
