#pragma once
// A dry run of the write: the lines a write would send now, each with the table, row and fields
// it carries, the module's values (as last read or written) beside the tool's, and the commands
// the module would receive. The lines come from the main controller's WriteLines, that is from
// the table modules' own writers, so the review shows exactly what the write sends. A change can
// be undone (its fields go back to the module's values) or all of them; the preview is then
// built again. No widgets: the window's review dialog and a command-line dry run share it.
//
// User-interface thread only, like the tables.

#include "WriteLines.h"

#include <QList>
#include <QString>
#include <QStringList>

class TdmMain;

// One row of the review: a field a line changes, or the whole row of a reset, an addition or a
// deletion.
struct TWriteChange {
    int Line = -1;                 // index into TWritePreview::Lines()
    TWriteLine::TKind Kind = TWriteLine::wkAdd;
    QString Table;                 // the module's table
    QString Row;                   // row identifier or property key
    QString RowName;               // the row's "NAME", when it has one
    QString Field;                 // empty for a whole-row entry
    QString Old;                   // the module's value as last read or written
    bool HasOld = false;
    QString New;                   // the value the line sends
    bool HasNew = false;
};

class TWritePreview {
public:
    // The write as it stands now. Nothing changes; a value the command language cannot carry
    // leaves the preview without lines and its text in Error() (the write refuses it too).
    static TWritePreview Build(TdmMain& main);

    // Every table on the module is emptied first and every row sent again: after a package was
    // loaded, or when the configuration's fingerprint is not ours (FingerprintMismatch()).
    bool FullRewrite() const { return m_FullRewrite; }
    bool FingerprintMismatch() const { return m_FingerprintMismatch; }
    const QString& Error() const { return m_Error; }
    bool IsEmpty() const { return m_Lines.isEmpty(); }

    const TWriteLines& Lines() const { return m_Lines; }
    // The job lines, and the commands the module receives for them (without CR LF), in order.
    QStringList JobLines() const;
    QStringList Commands() const;
    // The module tables the lines touch, in sending order.
    QStringList Tables() const;
    // What each line changes, in line order.
    const QList<TWriteChange>& Changes() const { return m_Changes; }

    // Undo puts the tables back to the module's values: a field of a changed row or property,
    // a whole changed row (field empty), an added row removed, a deleted row brought back. A
    // full rewrite has nothing to undo short of reading the module again. Each undo changes the
    // tables, after which this preview is out of date: build it again.
    bool CanUndo(int line) const;
    bool Undo(int line, const QString& field = QString());
    // Every change undone; the number of lines undone.
    int UndoAll();

private:
    explicit TWritePreview(TdmMain& main) : m_Main(&main) {}
    void Describe(int index);
    bool ReadValue(const TWriteLine& line, const QString& field, QVariant* value) const;
    bool UndoModify(const TWriteLine& line, const QString& field);

    TdmMain* m_Main;
    bool m_FullRewrite = false;
    bool m_FingerprintMismatch = false;
    QString m_Error;
    TWriteLines m_Lines;
    QList<TWriteChange> m_Changes;
};
