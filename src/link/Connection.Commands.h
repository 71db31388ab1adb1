#pragma once
// The module's command language: forming the commands the data slot sends, judging and taking
// apart the replies, and the job lines (fields separated by ETX) in which the table modules
// and the main controller hand work to the data slot.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace Commands {

inline const QString CRLF = QStringLiteral("\r\n");
inline const QChar ETX = QChar(0x03);
inline const QString ErrorText = QStringLiteral("#ERROR#");
inline const QString PropPrefix = QStringLiteral("PROP => ");
inline const QString SelectOperation = QStringLiteral("::{<__INDEXL()?><()?>}");
inline const QString ContinuedMarker = QStringLiteral("<cntd.>");

// Property keys the link itself uses.
inline const QString KeyHwDescription = QStringLiteral("Version:HW_Description");
inline const QString KeyUid = QStringLiteral("ID:UID");
inline const QString KeyFactoryFlag = QStringLiteral("VARN:FCFF");
inline const QString KeyFactoryConfig = QStringLiteral("VARN:FCFG");
inline const QString KeyStatus2 = QStringLiteral("REM:STS2");

// Splits keeping empty pieces: n separators give n + 1 pieces.
QStringList Split(const QString& text, QChar separator);
QStringList Split(const QString& text, const QString& separator);

// "PROP => " + item + CR LF, item being "key?" or "key=value".
QString PropertyCommand(const QString& item);
// The key a property query waits for: the command from its ninth character up to the first
// "?"; empty for set commands and anything that is not a property command.
QString ExpectedKey(const QString& command);
bool IsPropertyCommand(const QString& command);

QString RowCountCommand(const QString& table, const QString& filter);   // with a filter
QString StatusCountCommand(const QString& table);                       // table + "::STATEX"
QString CountCommand(const QString& table, const QString& filter);      // whichever fits
QString SelectCommand(const QString& table, const QString& filter, int start, int count);   // [+start,count]
QString SelectNewestCommand(const QString& table, const QString& filter, int back, int count); // [-back,count]
QString SelectAtCommand(const QString& table, const QString& filter, int count);            // [0,count]
QString ResetCommand(const QString& table);
QString AddCommand(const QString& table, const QString& row);
QString ModifyCommand(const QString& table, const QString& keyFilter, const QString& row);
QString DeleteCommand(const QString& table, const QString& keyFilter);
// The command a line of a write's job list sends ("ADD", "MOD", "DEL", "RESET" or "PROP",
// fields separated by ETX); empty for any other line.
QString TodoCommand(const QString& todoLine);
QString TableSwitchCommand(const QString& table, const QString& switchName, bool on);
QString FirmwareChunkLine(int number, const QByteArray& chunk);
QString FirmwareBlockCheck(const QByteArray& block);

// Reply of a row count ("__ROWCNT=n,__ROWMAX=m"). False when it cannot be read.
bool ParseRowCount(const QString& reply, int& count, int& capacity);
// Reply of a status count: the fifth line holds the rows, the third the capacity, each number
// starting two characters after the line's first "=".
bool ParseStatusCount(const QString& reply, int& count, int& capacity);

// Rows of a select reply (LF already removed): doubled CRs collapse, the pieces before the last
// are the rows. lastIndex is the row index of the last row (-1 without rows or when unreadable).
QStringList ReplyRows(const QString& reply, int* lastIndex = nullptr);
// The row index of one reply row: the number between its first "<" and first ">"; -1 if none.
int RowIndexOf(const QString& row);
// The values of a reply row: "<0><A><B>" gives "0", "A", "B".
QStringList RowValues(const QString& row);

// A reply as callers see it: every LF removed.
QString StripLineFeeds(const QString& reply);
bool IsErrorReply(const QString& reply);

} // namespace Commands
