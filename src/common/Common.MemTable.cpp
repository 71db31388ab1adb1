/*
 * An in-memory dataset driven by a cursor. Fields are defined while the table is closed, rows are
 * owned by m_Rows in stored order, and m_View lists the rows the filter accepts, in that same
 * order, with m_Cur indexing the view. TField reads and writes the current row through the table,
 * which converts each value to the field's storage type and tracks the browse, edit and insert
 * states. Bound models hear resets, row changes and cursor moves through signals, which
 * DisableControls gathers into one batch. Tables are saved as JSON, and a load checks the whole
 * file before the table changes.
 */
#include "Common.MemTable.h"
#include "Common.Files.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLocale>

#include <cmath>
#include <limits>
#include <stdexcept>

// A stored row. id is its bookmark, taken from m_NextRowId as the row is added or loaded. visible
// records the filter's last verdict. values holds one slot per field, with an invalid QVariant for
// null.
struct TMemTable::TRow {
    quint64 id = 0;
    bool visible = true;
    std::vector<QVariant> values;
};

namespace {

// ActiveValue returns a reference, so the null it gives without a row must outlive every caller; a
// static fills that role.
const QVariant kNull;
// Written into every saved file and checked on load: a file with another name or version is
// refused.
const char* const kFormatName = "novaset-memtable";
constexpr int kFormatVersion = 1;
// Date-times in files are local time without an offset, always to the millisecond.
const char* const kDateTimeFormat = "yyyy-MM-ddTHH:mm:ss.zzz";

std::string Std(const QString& s) { return s.toStdString(); }

// Shortens a value for an error message to 40 characters plus "...", showing byte arrays as UTF-8
// text.
QString ShortText(const QVariant& v)
{
    QString s = v.metaType().id() == QMetaType::QByteArray ? QString::fromUtf8(v.toByteArray()) : v.toString();
    if (s.size() > 40)
        s = s.left(40) + QStringLiteral("...");
    return s;
}

// Always throws std::invalid_argument, naming the field, the shortened value and the type it could
// not become.
[[noreturn]] void BadValue(const QString& fieldName, const QVariant& v, const char* typeText)
{
    throw std::invalid_argument(Std(QStringLiteral("Field '%1': '%2' is not a valid %3 value")
                                        .arg(fieldName, ShortText(v), QLatin1String(typeText))));
}

// Every built-in integer type, char types included; Bool is not listed, and each converter handles
// it on its own.
bool IsIntegral(int id)
{
    switch (id) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Short: case QMetaType::UShort: case QMetaType::Long: case QMetaType::ULong:
    case QMetaType::Char: case QMetaType::SChar: case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool IsFloating(int id) { return id == QMetaType::Double || id == QMetaType::Float; }

// The kinds of value that text can be parsed from.
bool IsText(int id) { return id == QMetaType::QString || id == QMetaType::QByteArray || id == QMetaType::QChar; }

QString TextOf(const QVariant& v)
{
    return v.metaType().id() == QMetaType::QByteArray ? QString::fromUtf8(v.toByteArray()) : v.toString();
}

// 15 significant digits in the shortest form: 0.1 gives "0.1" and 1e20 gives "1e+20".
QString FormatFloat(double d) { return QString::number(d, 'g', 15); }

QString FormatDateTime(const QDateTime& dt)
{
    return dt.toString(dt.time().msec() ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")
                                        : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Date-times are kept in local time, the form the file writes, and only in the years the
// file's four-digit form can hold, so that whatever is stored can be saved and read back.
QDateTime StoredDateTime(const QDateTime& dt)
{
    if (!dt.isValid())
        return QDateTime();
    // A date-time in UTC or with an offset is moved to local time; one already local is kept as it
    // is.
    const QDateTime local = dt.timeSpec() == Qt::LocalTime ? dt : dt.toLocalTime();
    // An invalid result here makes Convert refuse the value, so a date-time outside years 1 to
    // 9999 is never stored.
    if (!local.isValid() || local.date().year() < 1 || local.date().year() > 9999)
        return QDateTime();
    return local;
}

// ISO 8601 with "T" or a space between date and time; an offset or "Z" is taken into account.
QDateTime ParseDateTime(QString s)
{
    // Qt's ISO parser needs "T" at index 10, so text in the form "yyyy-MM-dd HH:mm:ss" gets its
    // space replaced there.
    if (s.size() > 10 && s[10] == QLatin1Char(' '))
        s[10] = QLatin1Char('T');
    return StoredDateTime(QDateTime::fromString(s, Qt::ISODateWithMs));
}

// Brings a value to the storage form of a field type: int, QString, bool, double, QDateTime or
// QByteArray, or an invalid QVariant for null. Throws std::invalid_argument.
QVariant Convert(TFieldType type, int size, const QVariant& v, const QString& fieldName, bool cut)
{
    // A null or invalid input is null in every field type, and a null is never refused.
    if (!v.isValid() || v.isNull())
        return QVariant();
    const int id = v.metaType().id();
    switch (type) {
    case TFieldType::ftInteger: {
        if (id == QMetaType::Int)
            return v;
        if (id == QMetaType::Bool)
            return int(v.toBool());
        // Unsigned input is range-checked as unsigned, so a huge quint64 cannot wrap to a negative
        // number that would pass the signed test.
        if (id == QMetaType::ULongLong || id == QMetaType::ULong || id == QMetaType::UInt) {
            const qulonglong n = v.toULongLong();
            if (n <= qulonglong(std::numeric_limits<int>::max()))
                return int(n);
            BadValue(fieldName, v, "integer");
        }
        if (IsIntegral(id)) {
            const qlonglong n = v.toLongLong();
            if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max())
                return int(n);
            BadValue(fieldName, v, "integer");
        }
        if (IsFloating(id)) {
            const double d = v.toDouble();
            // Only whole, finite doubles in int range are accepted: 3.0 gives 3, while 3.5 and NaN
            // are refused, never rounded.
            if (std::isfinite(d) && d == std::trunc(d) && d >= std::numeric_limits<int>::min()
                && d <= std::numeric_limits<int>::max())
                return int(d);
            BadValue(fieldName, v, "integer");
        }
        if (IsText(id)) {
            // Text that is empty after trimming is null; otherwise only a whole decimal number
            // passes, so " 42 " gives 42 and "4.2" is refused.
            const QString s = TextOf(v).trimmed();
            if (s.isEmpty())
                return QVariant();
            bool ok = false;
            const int n = s.toInt(&ok, 10);
            if (ok)
                return n;
        }
        BadValue(fieldName, v, "integer");
    }
    case TFieldType::ftString: {
        QString s;
        if (id == QMetaType::QString)
            s = v.toString();
        else if (id == QMetaType::QByteArray)
            s = QString::fromUtf8(v.toByteArray());
        else if (id == QMetaType::Bool)
            s = v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        else if (IsFloating(id))
            s = FormatFloat(v.toDouble());
        else if (id == QMetaType::QDateTime)
            s = FormatDateTime(v.toDateTime());
        else if (v.canConvert<QString>())
            s = v.toString();
        else
            BadValue(fieldName, v, "text");
        // cut truncates to size UTF-16 units; without cut, or with size 0, the text is kept whole.
        // With size 3, "abcdef" becomes "abc", or "ab" when index 2 starts a surrogate pair.
        if (cut && size > 0 && s.size() > size) {
            int n = size;
            if (s.at(n - 1).isHighSurrogate())
                --n;   // never leave half a character behind
            s.truncate(n);
        }
        return s;
    }
    case TFieldType::ftBoolean: {
        if (id == QMetaType::Bool)
            return v;
        // Any non-zero integer or float is true.
        if (IsIntegral(id))
            return v.toLongLong() != 0;
        if (IsFloating(id))
            return v.toDouble() != 0.0;
        if (IsText(id)) {
            const QString s = TextOf(v).trimmed();
            if (s.isEmpty())
                return QVariant();
            // Only "1", "0", "true" and "false" (in any case) are read; text such as "yes" is
            // refused.
            if (s == QLatin1String("1") || s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
                return true;
            if (s == QLatin1String("0") || s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
                return false;
        }
        BadValue(fieldName, v, "boolean");
    }
    case TFieldType::ftFloat: {
        if (id == QMetaType::Double)
            return v;
        if (IsFloating(id) || IsIntegral(id))
            return v.toDouble();
        if (id == QMetaType::Bool)
            return v.toBool() ? 1.0 : 0.0;
        if (IsText(id)) {
            QString s = TextOf(v).trimmed();
            if (s.isEmpty())
                return QVariant();
            // A decimal comma is read as a point in the C locale, so "3,5" gives 3.5; "1,234.5"
            // becomes "1.234.5" and is refused.
            s.replace(QLatin1Char(','), QLatin1Char('.'));
            bool ok = false;
            const double d = QLocale::c().toDouble(s, &ok);
            if (ok)
                return d;
        }
        BadValue(fieldName, v, "floating-point");
    }
    case TFieldType::ftDateTime: {
        if (id == QMetaType::QDateTime || id == QMetaType::QDate) {
            // A date alone becomes midnight local time on that day.
            const QDateTime given = id == QMetaType::QDate ? v.toDate().startOfDay() : v.toDateTime();
            // A QDateTime that is itself invalid is stored as null rather than refused.
            if (!given.isValid())
                return QVariant();
            const QDateTime dt = StoredDateTime(given);
            if (dt.isValid())
                return dt;
        }
        if (IsText(id)) {
            const QString s = TextOf(v).trimmed();
            if (s.isEmpty())
                return QVariant();
            const QDateTime dt = ParseDateTime(s);
            if (dt.isValid())
                return dt;
        }
        BadValue(fieldName, v, "date-time");
    }
    // A string blob is stored as its UTF-8 bytes; every other type is refused.
    case TFieldType::ftBlob:
        if (id == QMetaType::QByteArray)
            return v;
        if (id == QMetaType::QString)
            return v.toString().toUtf8();
        BadValue(fieldName, v, "binary");
    }
    // Reached only for a type value outside the enumeration.
    BadValue(fieldName, v, "field");
}

// Two nulls are equal and a null never equals a value; otherwise QVariant equality decides.
// SetFieldValue uses this to skip writes that change nothing.
bool SameValue(const QVariant& a, const QVariant& b)
{
    if (a.isValid() != b.isValid())
        return false;
    return !a.isValid() || a == b;
}

// These names are written into files, and TypeFromName reads them back.
const char* TypeName(TFieldType type)
{
    switch (type) {
    case TFieldType::ftInteger: return "integer";
    case TFieldType::ftString: return "string";
    case TFieldType::ftBoolean: return "boolean";
    case TFieldType::ftFloat: return "float";
    case TFieldType::ftDateTime: return "datetime";
    case TFieldType::ftBlob: return "blob";
    }
    return "";
}

// An exact, case-sensitive match against TypeName; an unknown name leaves *type untouched.
bool TypeFromName(const QString& name, TFieldType* type)
{
    static const TFieldType all[] = {TFieldType::ftInteger, TFieldType::ftString, TFieldType::ftBoolean,
                                     TFieldType::ftFloat, TFieldType::ftDateTime, TFieldType::ftBlob};
    for (TFieldType t : all)
        if (name == QLatin1String(TypeName(t))) {
            *type = t;
            return true;
        }
    return false;
}

// QJsonDocument writes only arrays and objects, so a single value is written inside an array and
// the brackets are cut off; a string comes out quoted and escaped.
QByteArray JsonText(const QJsonValue& v)
{
    const QByteArray a = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return a.mid(1, a.size() - 2);
}

// NaN and infinities have no JSON form and are written as null; blobs are written as base64 text.
QJsonValue ToJson(TFieldType type, const QVariant& v)
{
    if (!v.isValid())
        return QJsonValue(QJsonValue::Null);
    switch (type) {
    case TFieldType::ftInteger: return v.toInt();
    case TFieldType::ftString: return v.toString();
    case TFieldType::ftBoolean: return v.toBool();
    case TFieldType::ftFloat: {
        const double d = v.toDouble();
        return std::isfinite(d) ? QJsonValue(d) : QJsonValue(QJsonValue::Null);
    }
    case TFieldType::ftDateTime:
        // Moved to local time again, so the file text matches what ParseDateTime stores on reading
        // it back.
        return v.toDateTime().toLocalTime().toString(QString::fromLatin1(kDateTimeFormat));
    case TFieldType::ftBlob: return QString::fromLatin1(v.toByteArray().toBase64());
    }
    return QJsonValue(QJsonValue::Null);
}

// Malformed files raise this type; LoadFromStream prefixes the table name and LoadFromFile the
// file name.
struct TLoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void LoadFail(const QString& text) { throw TLoadError(Std(text)); }

bool JsonInt(const QJsonValue& v, int* out)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d != std::trunc(d) || d < std::numeric_limits<int>::min()
        || d > std::numeric_limits<int>::max())
        return false;
    *out = int(d);
    return true;
}

// A file value in the column's declared type.
QVariant FromJson(TFieldType type, const QJsonValue& v)
{
    // Stricter than Convert about JSON kinds: the number 1 in a string column or the text "1" in
    // an integer column is refused.
    if (v.isNull())
        return QVariant();
    switch (type) {
    case TFieldType::ftInteger: {
        int n = 0;
        if (JsonInt(v, &n))
            return n;
        break;
    }
    case TFieldType::ftString:
        if (v.isString())
            return v.toString();
        break;
    case TFieldType::ftBoolean:
        if (v.isBool())
            return v.toBool();
        break;
    case TFieldType::ftFloat:
        if (v.isDouble() && std::isfinite(v.toDouble()))
            return v.toDouble();
        break;
    case TFieldType::ftDateTime:
        if (v.isString()) {
            const QDateTime dt = ParseDateTime(v.toString());
            if (dt.isValid())
                return dt;
        }
        break;
    case TFieldType::ftBlob:
        if (v.isString()) {
            // Any character that is not base64 aborts the decoding rather than being skipped.
            const auto r = QByteArray::fromBase64Encoding(v.toString().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
            if (r.decodingStatus == QByteArray::Base64DecodingStatus::Ok)
                return r.decoded;
        }
        break;
    }
    // The message shows the JSON text of the value, cut to 40 characters.
    throw std::invalid_argument(Std(QStringLiteral("%1 is not a valid %2 value")
                                        .arg(QString::fromUtf8(JsonText(v)).left(40),
                                             QLatin1String(TypeName(type)))));
}

}   // namespace

// ---------------------------------------------------------------------------------------------
// TField

TField::TField(TMemTable* table, const QString& name, TFieldType type, int size, int tag, int index)
    : m_Table(table), m_Name(name), m_Type(type), m_Size(size), m_Tag(tag), m_Index(index)
{
}

// While OnFilterRecord runs, IsNull, Value and every reader see the row being judged; otherwise
// they see the current row.
bool TField::IsNull() const { return !m_Table->ActiveValue(m_Index).isValid(); }

void TField::Clear() { m_Table->SetFieldValue(*this, QVariant()); }

QVariant TField::Value() const { return m_Table->ActiveValue(m_Index); }

void TField::SetValue(const QVariant& value) { m_Table->SetFieldValue(*this, value); }

// Converts as a write would, with truncation to the field size, without storing anything; throws
// the same std::invalid_argument.
QVariant TField::ConvertValue(const QVariant& value) const { return Convert(m_Type, m_Size, value, m_Name, true); }

QString TField::AsString() const
{
    const QVariant& v = m_Table->ActiveValue(m_Index);
    if (!v.isValid())
        return QString();
    switch (m_Type) {
    // Booleans and floats use the same text forms that Convert writes into a string field.
    case TFieldType::ftInteger: return QString::number(v.toInt());
    case TFieldType::ftString: return v.toString();
    case TFieldType::ftBoolean: return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case TFieldType::ftFloat: return FormatFloat(v.toDouble());
    case TFieldType::ftDateTime: return FormatDateTime(v.toDateTime());
    case TFieldType::ftBlob: return QString::fromUtf8(v.toByteArray());
    }
    return QString();
}

void TField::SetAsString(const QString& value) { SetValue(QVariant(value)); }

int TField::AsInteger() const
{
    const QVariant& v = m_Table->ActiveValue(m_Index);
    if (!v.isValid())
        return 0;
    if (m_Type == TFieldType::ftInteger)
        return v.toInt();
    if (m_Type == TFieldType::ftFloat) {
        // A float is rounded to the nearest integer, halves away from zero: 2.5 gives 3 and -2.5
        // gives -3. A value out of int range throws.
        const double d = std::round(v.toDouble());
        if (std::isfinite(d) && d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max())
            return int(d);
        BadValue(m_Name, v, "integer");
    }
    // A date-time has no integer form here and always throws.
    if (m_Type == TFieldType::ftDateTime)
        BadValue(m_Name, v, "integer");
    // Other types go through Convert without truncation: a string "42" gives 42, "x" throws, and a
    // boolean gives 0 or 1.
    return Convert(TFieldType::ftInteger, 0, v, m_Name, false).toInt();
}

void TField::SetAsInteger(int value) { SetValue(QVariant(value)); }

bool TField::AsBoolean() const
{
    const QVariant& v = m_Table->ActiveValue(m_Index);
    if (!v.isValid())
        return false;
    if (m_Type == TFieldType::ftBoolean)
        return v.toBool();
    if (m_Type == TFieldType::ftDateTime)
        BadValue(m_Name, v, "boolean");
    // A string reads as in Convert ("true" or "1" give true); an integer or float is true when
    // non-zero; text of any other form throws.
    return Convert(TFieldType::ftBoolean, 0, v, m_Name, false).toBool();
}

void TField::SetAsBoolean(bool value) { SetValue(QVariant(value)); }

double TField::AsFloat() const
{
    const QVariant& v = m_Table->ActiveValue(m_Index);
    if (!v.isValid())
        return 0.0;
    if (m_Type == TFieldType::ftFloat)
        return v.toDouble();
    if (m_Type == TFieldType::ftDateTime)
        BadValue(m_Name, v, "floating-point");
    return Convert(TFieldType::ftFloat, 0, v, m_Name, false).toDouble();
}

void TField::SetAsFloat(double value) { SetValue(QVariant(value)); }

QDateTime TField::AsDateTime() const
{
    const QVariant& v = m_Table->ActiveValue(m_Index);
    if (!v.isValid())
        return QDateTime();
    if (m_Type == TFieldType::ftDateTime)
        return v.toDateTime();
    // A string is parsed as ISO text; any other type throws.
    return Convert(TFieldType::ftDateTime, 0, v, m_Name, false).toDateTime();
}

void TField::SetAsDateTime(const QDateTime& value) { SetValue(QVariant(value)); }

QByteArray TField::AsBytes() const
{
    const QVariant& v = m_Table->ActiveValue(m_Index);
    if (!v.isValid())
        return QByteArray();
    if (m_Type == TFieldType::ftBlob)
        return v.toByteArray();
    // Fields other than blobs give the UTF-8 bytes of their AsString text.
    return AsString().toUtf8();
}

void TField::SetAsBytes(const QByteArray& value) { SetValue(QVariant(value)); }

// ---------------------------------------------------------------------------------------------
// TMemTable: fields and life cycle

TMemTable::TMemTable(const QString& name, QObject* parent) : QObject(parent), m_Name(name)
{
    setObjectName(name);
}

TMemTable::~TMemTable()
{
    // Bound models see the table go empty before it goes away.
    if (!m_BatchResetOpen)
        emit AboutToBeReset();
    // Closing the batch here lets the Reset below pair with whichever AboutToBeReset went out,
    // this one or the batch's.
    m_BatchResetOpen = false;
    DropAllRows();
    m_FieldIndex.clear();
    m_FieldExact.clear();
    m_FieldList.clear();
    m_FieldStore.clear();
    emit Reset();
}

TField& TMemTable::AddField(const QString& name, TFieldType type, int size, int tag)
{
    // Fields can change only while the table is closed, because every row holds exactly one value
    // slot per field.
    if (Active())
        throw std::logic_error(Std(QStringLiteral("%1: field '%2' cannot be added while the table is open")
                                       .arg(m_Name, name)));
    if (name.isEmpty())
        throw std::invalid_argument(Std(m_Name + QStringLiteral(": a field needs a name")));
    if (size < 0)
        throw std::invalid_argument(Std(QStringLiteral("%1: field '%2' has a negative size").arg(m_Name, name)));
    // The case-folded name is the uniqueness key, so "Name" and "NAME" cannot both exist.
    const QString key = name.toCaseFolded();
    if (m_FieldIndex.contains(key))
        throw std::invalid_argument(Std(QStringLiteral("%1: duplicate field '%2'").arg(m_Name, name)));
    // Wrapped in a reset so bound models read the new column set.
    BeginReset();
    // The index is the current count, so each field's index is its position in m_FieldList.
    // m_FieldStore owns the fields, while the list and both hashes hold plain pointers to them.
    m_FieldStore.push_back(std::unique_ptr<TField>(new TField(this, name, type, size, tag, FieldCount())));
    TField* f = m_FieldStore.back().get();
    m_FieldList.push_back(f);
    m_FieldIndex.insert(key, f);
    m_FieldExact.insert(name, f);
    EndReset();
    return *f;
}

void TMemTable::ClearFields()
{
    // Every TField is destroyed below, so references from AddField or FieldByName must not be used
    // afterwards.
    if (Active())
        throw std::logic_error(Std(m_Name + QStringLiteral(": fields cannot be removed while the table is open")));
    BeginReset();
    m_FieldIndex.clear();
    m_FieldExact.clear();
    m_FieldList.clear();
    m_FieldStore.clear();
    EndReset();
}

TField* TMemTable::FindField(const QString& name) const
{
    // Code names fields as they were defined; only other spellings pay for case folding.
    if (TField* f = m_FieldExact.value(name, nullptr))
        return f;
    // A name that differs from the defined one only in case is found through the folded index.
    return m_FieldIndex.value(name.toCaseFolded(), nullptr);
}

TField& TMemTable::FieldByName(const QString& name) const
{
    if (TField* f = FindField(name))
        return *f;
    throw std::out_of_range(Std(QStringLiteral("Field '%1' not found in table '%2'").arg(name, m_Name)));
}

// Copies only the field definitions with their read-only and visible flags: no rows, no tags
// beyond the stored one, no OnValidate or OnChange handlers. Throws like ClearFields when this
// table is open.
void TMemTable::CopyStructureFrom(const TMemTable& other)
{
    if (&other == this)
        return;
    ClearFields();
    for (const TField* src : other.m_FieldList) {
        TField& f = AddField(src->FieldName(), src->DataType(), src->Size(), src->Tag());
        f.SetReadOnly(src->ReadOnly());
        f.SetVisible(src->Visible());
    }
}

// Opens with no rows, the cursor at -1 and Eof and Bof both set. Bound models hear of the state
// change, or have it queued while controls are disabled, before AfterOpen and then AfterScroll
// run.
void TMemTable::Open()
{
    if (Active())
        return;
    BeginReset();
    DropAllRows();
    m_Eof = m_Bof = true;
    m_State = TDataSetState::dsBrowse;
    EndReset();
    if (Notifying())
        emit StateChanged(m_State);
    else
        m_StateChangedWhileDisabled = true;
    if (AfterOpen)
        AfterOpen(*this);
    if (AfterScroll)
        AfterScroll(*this);
}

void TMemTable::Close()
{
    if (!Active())
        return;
    BeginReset();
    DropAllRows();
    m_EditBackup.clear();
    m_Modified = false;
    m_Eof = m_Bof = true;
    m_State = TDataSetState::dsInactive;
    EndReset();
    if (Notifying())
        emit StateChanged(m_State);
    else
        m_StateChangedWhileDisabled = true;
}

void TMemTable::EmptyTable()
{
    // On a closed table this only opens it.
    if (!Active()) {
        Open();
        return;
    }
    // Rows and any pending edit or insert are dropped without Post; AfterScroll runs only if a row
    // had been current.
    const bool hadRow = CurrentRow() != nullptr;
    BeginReset();
    DropAllRows();
    m_EditBackup.clear();
    m_Modified = false;
    m_Eof = m_Bof = true;
    EndReset();
    SetState(TDataSetState::dsBrowse);
    if (hadRow && AfterScroll)
        AfterScroll(*this);
}

// The view and m_RowBeforeInsert hold raw pointers into m_Rows, so both are cleared with the rows.
void TMemTable::DropAllRows()
{
    m_View.clear();
    m_Rows.clear();
    m_Cur = -1;
    m_RowBeforeInsert = nullptr;
}

void TMemTable::CheckActive(const char* operation) const
{
    if (!Active())
        throw std::logic_error(Std(QStringLiteral("%1: cannot %2 a closed table").arg(m_Name, QLatin1String(operation))));
}

void TMemTable::SetState(TDataSetState state)
{
    if (m_State == state)
        return;
    m_State = state;
    if (Notifying())
        emit StateChanged(state);
    else
        m_StateChangedWhileDisabled = true;
}

// ---------------------------------------------------------------------------------------------
// Notifications

void TMemTable::BatchChange()
{
    // While controls are disabled, every change bound models cannot follow step by step joins one
    // batch: AboutToBeReset is sent once, and EnableControls sends the matching Reset.
    if (!m_BatchResetOpen) {
        m_BatchResetOpen = true;
        emit AboutToBeReset();
    }
}

// Pairs with EndReset. When notifying, AboutToBeReset goes out now, then Reset and CurrentChanged
// in EndReset; while disabled, the change joins the batch.
void TMemTable::BeginReset()
{
    if (Notifying())
        emit AboutToBeReset();
    else
        BatchChange();
}

void TMemTable::EndReset()
{
    if (Notifying()) {
        emit Reset();
        emit CurrentChanged(m_Cur);
    } else {
        // The Reset is left to EnableControls, which sends the cursor notice after it.
        m_CursorMovedWhileDisabled = true;
    }
}

void TMemTable::NotifyCurrent()
{
    if (Notifying())
        emit CurrentChanged(m_Cur);
    else
        m_CursorMovedWhileDisabled = true;
}

void TMemTable::DisableControls() { ++m_DisableCount; }

void TMemTable::EnableControls()
{
    // Only the call that brings the count back to zero flushes; a call when the count is already
    // zero is ignored.
    if (m_DisableCount == 0 || --m_DisableCount > 0)
        return;
    if (m_BatchResetOpen) {
        m_BatchResetOpen = false;
        // A reset can move any row, so the cursor notice always follows it. The order is Reset,
        // then CurrentChanged, then StateChanged, so models rebuild before they read the cursor
        // and the state.
        m_CursorMovedWhileDisabled = true;
        emit Reset();
    }
    if (m_CursorMovedWhileDisabled) {
        m_CursorMovedWhileDisabled = false;
        emit CurrentChanged(m_Cur);
    }
    if (m_StateChangedWhileDisabled) {
        m_StateChangedWhileDisabled = false;
        emit StateChanged(m_State);
    }
}

// ---------------------------------------------------------------------------------------------
// Field values

const QVariant& TMemTable::ActiveValue(int fieldIndex) const
{
    // m_FilterRow is set only while Accepts runs the filter handler.
    const TRow* row = m_FilterRow ? m_FilterRow : CurrentRow();
    // With no row, or an index past the row's slots, the result is the static null.
    if (!row || fieldIndex < 0 || size_t(fieldIndex) >= row->values.size())
        return kNull;
    return row->values[size_t(fieldIndex)];
}

void TMemTable::SetFieldValue(TField& field, const QVariant& value)
{
    // A filter handler judges rows; a write from it would change a row that is not current and is
    // refused.
    if (m_FilterRow)
        throw std::logic_error(Std(QStringLiteral("%1.%2: values cannot change while the filter judges a row")
                                       .arg(m_Name, field.m_Name)));
    if (m_State != TDataSetState::dsInsert && m_State != TDataSetState::dsEdit)
        throw std::logic_error(Std(QStringLiteral("%1.%2: dataset not in edit or insert mode").arg(m_Name, field.m_Name)));
    TRow* row = CurrentRow();
    if (!row)   // only inside a row-removal notice
        throw std::logic_error(Std(QStringLiteral("%1.%2: no current row").arg(m_Name, field.m_Name)));
    // Convert throws before anything changes, so a bad value leaves the row and m_Modified as they
    // were.
    QVariant converted = Convert(field.m_Type, field.m_Size, value, field.m_Name, true);
    // Writing the value already held does nothing: no validation, no notice, no OnChange, and
    // m_Modified stays as it was.
    if (SameValue(row->values[size_t(field.m_Index)], converted))
        return;
    // OnValidate sees the converted value before it is stored; throwing from it rejects the write.
    if (field.OnValidate)
        field.OnValidate(field, converted);
    QVariant& slot = row->values[size_t(field.m_Index)];
    slot = std::move(converted);
    m_Modified = true;
    // Bound models hear of the single changed cell, or the change joins the batch while they are
    // disabled.
    if (Notifying())
        emit RowChanged(m_Cur, field.m_Index);
    else
        BatchChange();
    // Nothing of this frame is used after the handler: it may set other fields, post or move.
    if (field.OnChange)
        field.OnChange(field);
}

// ---------------------------------------------------------------------------------------------
// Navigation

void TMemTable::MoveTo(int pos, bool eof, bool bof, bool scrollEvent)
{
    // Eof and Bof are forced on for an empty view. CurrentChanged is sent only when the position
    // changes, while AfterScroll follows scrollEvent alone.
    const bool changed = pos != m_Cur;
    m_Cur = pos;
    m_Eof = eof || m_View.empty();
    m_Bof = bof || m_View.empty();
    if (changed)
        NotifyCurrent();
    if (scrollEvent && AfterScroll)
        AfterScroll(*this);
}

void TMemTable::First()
{
    CheckActive("move in");
    CheckBrowseMode();
    // A pending edit or insert is posted first; on an empty view the cursor goes to -1.
    MoveTo(m_View.empty() ? -1 : 0, false, true, true);
}

void TMemTable::Last()
{
    CheckActive("move in");
    CheckBrowseMode();
    // On an empty view RecordCount() - 1 is -1, so the cursor goes to no row with Eof set.
    MoveTo(RecordCount() - 1, true, false, true);
}

void TMemTable::Next()
{
    CheckActive("move in");
    CheckBrowseMode();
    // At the last row, or with no current row, only Eof is set: no cursor notice and no
    // AfterScroll.
    if (m_Cur < 0 || m_Cur + 1 >= RecordCount()) {
        m_Eof = true;
        return;
    }
    MoveTo(m_Cur + 1, false, false, true);
}

void TMemTable::Prior()
{
    CheckActive("move in");
    CheckBrowseMode();
    // At the first row, or with no current row, only Bof is set, as Next does for Eof.
    if (m_Cur <= 0) {
        m_Bof = true;
        return;
    }
    MoveTo(m_Cur - 1, false, false, true);
}

void TMemTable::MoveBy(int distance)
{
    CheckActive("move in");
    // A zero distance returns before the post, so a pending edit stays open.
    if (distance == 0)
        return;
    CheckBrowseMode();
    if (m_View.empty()) {
        m_Eof = m_Bof = true;
        return;
    }
    // Summed in 64 bits so a huge distance cannot overflow. From row 3 of 10, MoveBy(20) wants 23,
    // lands on 9 and sets Eof; MoveBy(-20) lands on 0 and sets Bof.
    const qint64 wanted = qint64(m_Cur) + distance;
    const int last = RecordCount() - 1;
    const int target = int(qBound(qint64(0), wanted, qint64(last)));
    const bool eof = wanted > last, bof = wanted < 0;
    // Already at the clamped target, so only the flags are set and nothing is signalled.
    if (target == m_Cur) {
        m_Eof = m_Eof || eof;
        m_Bof = m_Bof || bof;
        return;
    }
    MoveTo(target, eof, bof, true);
}

void TMemTable::SetRecNo(int recNo)
{
    CheckActive("move in");
    CheckBrowseMode();
    if (m_View.empty())
        return;
    // RecNo counts from 1 and is clamped: 0 goes to the first row and anything past the end to the
    // last. Eof and Bof are cleared.
    const int target = qBound(1, recNo, RecordCount()) - 1;
    if (target != m_Cur)
        MoveTo(target, false, false, true);
}

// ---------------------------------------------------------------------------------------------
// Editing

void TMemTable::CheckBrowseMode()
{
    // Moves, locates, filter changes and new inserts all post a pending edit first, so BeforePost
    // and the filter may run, and throw, from inside those calls.
    if (m_State == TDataSetState::dsInsert || m_State == TDataSetState::dsEdit)
        Post();
}

void TMemTable::Append() { BeginInsertAppend(true); }

void TMemTable::Insert() { BeginInsertAppend(false); }

// Insert puts the new row before the current one in both the view and m_Rows; Append, or Insert
// with no current row, puts it last. Either way the view keeps the order of m_Rows.
void TMemTable::BeginInsertAppend(bool append)
{
    CheckActive(append ? "append to" : "insert into");
    CheckBrowseMode();

    auto row = std::make_unique<TRow>();
    row->id = m_NextRowId++;
    row->values.resize(m_FieldList.size());
    TRow* raw = row.get();
    int viewPos = RecordCount();
    size_t rowsPos = m_Rows.size();
    if (!append && m_Cur >= 0) {
        viewPos = m_Cur;
        // The current row's position in m_Rows is found by search, because hidden rows make view
        // and stored positions differ.
        rowsPos = size_t(RowIndex(m_View[size_t(m_Cur)]));
    }
    // Cancel returns to this row if it is still visible.
    m_RowBeforeInsert = CurrentRow();

    if (Notifying())
        emit RowsAboutToBeInserted(viewPos, viewPos);
    else
        BatchChange();
    // m_Rows holds unique_ptr, so inserting does not move any TRow, and the raw pointers in the
    // view stay valid.
    m_Rows.insert(m_Rows.begin() + qsizetype(rowsPos), std::move(row));
    m_View.insert(m_View.begin() + viewPos, raw);
    if (Notifying())
        emit RowsInserted(viewPos, viewPos);

    m_Cur = viewPos;
    m_Eof = m_Bof = false;
    m_EditBackup.clear();
    SetState(TDataSetState::dsInsert);
    NotifyCurrent();
    // If OnNewRecord throws, the insert is cancelled, and the new row is gone again before the
    // exception leaves.
    if (OnNewRecord) {
        try {
            OnNewRecord(*this);
        } catch (...) {
            Cancel();
            throw;
        }
    }
    // Values set by OnNewRecord count as defaults, so the new row starts unmodified.
    m_Modified = false;
    if (AfterScroll)
        AfterScroll(*this);
}

void TMemTable::Edit()
{
    CheckActive("edit");
    if (m_State == TDataSetState::dsInsert || m_State == TDataSetState::dsEdit)
        return;
    // Editing an empty table starts an insert instead; while already editing or inserting, the
    // call does nothing.
    if (m_View.empty()) {
        Insert();
        return;
    }
    if (!CurrentRow())   // only inside a row-removal notice
        throw std::logic_error(Std(m_Name + QStringLiteral(": no current row to edit")));
    // The copy of the values is what Cancel restores.
    m_EditBackup = CurrentRow()->values;
    m_Modified = false;
    SetState(TDataSetState::dsEdit);
}

bool TMemTable::Accepts(TRow* row)
{
    // With no filter, or no filter handler, every row passes.
    if (!m_Filtered || !OnFilterRecord)
        return true;
    // The guard restores m_FilterRow even when the handler throws, and it restores the previous
    // value, not null, so a nested call unwinds correctly.
    struct TRestore {
        TRow*& slot;
        TRow* saved;
        ~TRestore() { slot = saved; }
    } restore{m_FilterRow, m_FilterRow};
    m_FilterRow = row;
    return OnFilterRecord(*this);
}

void TMemTable::Post()
{
    CheckActive("post to");
    if (m_State != TDataSetState::dsInsert && m_State != TDataSetState::dsEdit)
        return;
    // BeforePost may throw to keep the row in edit mode, or post or cancel the row itself.
    if (BeforePost) {
        BeforePost(*this);
        if (m_State != TDataSetState::dsInsert && m_State != TDataSetState::dsEdit)
            return;   // the handler settled the row itself
    }
    // The filter judges the row before the state leaves edit mode. A rejected row stays stored
    // with visible false but leaves the view.
    const bool accepted = Accepts(CurrentRow());
    m_EditBackup.clear();
    m_RowBeforeInsert = nullptr;
    m_Modified = false;
    SetState(TDataSetState::dsBrowse);
    // The cursor moves only for a rejected row, so AfterScroll follows AfterPost only then.
    if (!accepted)
        HideCurrent();
    if (AfterPost)
        AfterPost(*this);
    if (!accepted && AfterScroll)
        AfterScroll(*this);
}

void TMemTable::Cancel()
{
    // Cancel needs no open table and does nothing outside edit and insert. From edit it restores
    // the saved values and sends one RowChanged with field -1 for the whole row.
    if (m_State == TDataSetState::dsEdit) {
        CurrentRow()->values = std::move(m_EditBackup);
        m_EditBackup.clear();
        m_Modified = false;
        SetState(TDataSetState::dsBrowse);
        if (Notifying())
            emit RowChanged(m_Cur, -1);
        else
            BatchChange();
        return;
    }
    if (m_State != TDataSetState::dsInsert)
        return;
    // The cancelled new row is destroyed. The cursor returns to the row current before Insert if
    // that row is still visible.
    TRow* back = m_RowBeforeInsert;
    const int pos = m_Cur;
    m_Modified = false;
    RemoveViewRow(pos, true);
    int target = -1;
    for (size_t i = 0; back && i < m_View.size(); ++i)
        if (m_View[i] == back)
            target = int(i);
    if (target < 0)
        target = qMin(pos, RecordCount() - 1);
    m_Cur = target;
    m_Eof = m_Bof = m_View.empty();
    SetState(TDataSetState::dsBrowse);
    NotifyCurrent();
    if (AfterScroll)
        AfterScroll(*this);
}

void TMemTable::Delete()
{
    CheckActive("delete from");
    // Deleting an unposted new row means cancelling it.
    if (m_State == TDataSetState::dsInsert) {
        Cancel();
        return;
    }
    if (m_View.empty())
        throw std::logic_error(Std(m_Name + QStringLiteral(": cannot delete from an empty table")));
    // Pending changes of an edit are dropped without Post before the row is destroyed.
    if (m_State == TDataSetState::dsEdit) {
        m_EditBackup.clear();
        m_Modified = false;
        SetState(TDataSetState::dsBrowse);
    }
    const int pos = m_Cur;
    RemoveViewRow(pos, true);
    const int count = RecordCount();
    // The cursor keeps its position, which is now the next row. Deleting the last row moves to the
    // new last row and sets Eof; deleting the only row leaves -1.
    MoveTo(pos < count ? pos : count - 1, pos >= count, false, true);
}

// The row leaves the view but stays in m_Rows with visible false, so Refilter can bring it back.
// No AfterScroll is sent here, because Post sends it.
void TMemTable::HideCurrent()
{
    const int pos = m_Cur;
    m_View[size_t(pos)]->visible = false;
    RemoveViewRow(pos, false);
    const int count = RecordCount();
    MoveTo(pos < count ? pos : count - 1, pos >= count, false, false);
}

void TMemTable::RemoveViewRow(int pos, bool destroy)
{
    TRow* row = m_View[size_t(pos)];
    if (Notifying())
        emit RowsAboutToBeRemoved(pos, pos);
    else
        BatchChange();
    m_View.erase(m_View.begin() + pos);
    m_Cur = -2;   // no current row until the caller picks one; also forces its current-row notice
    // m_RowBeforeInsert must not be left pointing at a row that is destroyed or hidden.
    if (m_RowBeforeInsert == row)
        m_RowBeforeInsert = nullptr;
    // The row was found in the view before this point; once erased from m_Rows it is destroyed, so
    // the pointer is not used after this.
    if (destroy)
        m_Rows.erase(m_Rows.begin() + RowIndex(row));
    if (Notifying())
        emit RowsRemoved(pos, pos);
}

// A linear search; -1 when the row is not held.
int TMemTable::RowIndex(const TRow* row) const
{
    for (size_t i = 0; i < m_Rows.size(); ++i)
        if (m_Rows[i].get() == row)
            return int(i);
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Locate, filter, bookmarks

bool TMemTable::Locate(const QString& fieldName, const QVariant& value, bool caseInsensitive)
{
    CheckActive("locate in");
    CheckBrowseMode();
    const TField& field = FieldByName(fieldName);
    QVariant key;
    try {
        // The key is converted without truncation, so a text key longer than the field size is
        // compared whole and matches no stored value.
        key = Convert(field.m_Type, 0, value, field.m_Name, false);
    } catch (const std::invalid_argument&) {
        // A key that cannot be a value of the field type matches nothing: the result is false and
        // the cursor stays where it was.
        return false;
    }
    const bool text = field.m_Type == TFieldType::ftString;
    // In a string field an empty key also matches null; a null key matches only null in every
    // field type.
    const bool emptyText = text && key.isValid() && key.toString().isEmpty();
    const size_t fi = size_t(field.m_Index);
    for (size_t i = 0; i < m_View.size(); ++i) {
        const QVariant& v = m_View[i]->values[fi];
        bool match;
        if (!v.isValid())
            match = !key.isValid() || emptyText;
        else if (!key.isValid())
            match = false;
        else if (text)
            match = v.toString().compare(key.toString(), caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
        else
            match = v == key;
        if (match) {
            // The first match in view order becomes current.
            MoveTo(int(i), false, false, true);
            return true;
        }
    }
    return false;
}

void TMemTable::SetFiltered(bool filtered)
{
    if (filtered == m_Filtered)
        return;
    // On a closed table only the flag changes.
    if (Active())
        CheckBrowseMode();
    m_Filtered = filtered;
    if (Active())
        RebuildView(true);
}

void TMemTable::Refilter()
{
    // Judges every stored row again after the filter's condition has changed, so hidden rows can
    // come back.
    if (!Active())
        return;
    CheckBrowseMode();
    RebuildView(true);
}

void TMemTable::RebuildView(bool keepCurrent)
{
    // Judge first: a filter that throws leaves the table as it was.
    std::vector<char> visible(m_Rows.size());
    // A char vector rather than vector<bool>, one verdict per stored row.
    for (size_t i = 0; i < m_Rows.size(); ++i)
        visible[i] = Accepts(m_Rows[i].get());

    // Without keepCurrent, the cursor goes to the first visible row.
    TRow* cur = keepCurrent ? CurrentRow() : nullptr;
    BeginReset();
    m_View.clear();
    m_View.reserve(m_Rows.size());
    int newCur = -1;
    bool afterCur = false;
    for (size_t i = 0; i < m_Rows.size(); ++i) {
        TRow* row = m_Rows[i].get();
        row->visible = visible[i];
        if (row == cur)
            afterCur = true;
        if (!row->visible)
            continue;
        if (newCur < 0 && afterCur)
            newCur = int(m_View.size());   // the row itself, or the first visible one after it
        m_View.push_back(row);
    }
    // With no visible row at or after the old current one, the last visible row is chosen if a row
    // was current, else the first. With rows A, B and C, B current, and B and C rejected, A
    // becomes current.
    if (newCur < 0)
        newCur = m_View.empty() ? -1 : (cur ? int(m_View.size()) - 1 : 0);
    m_Cur = newCur;
    m_Eof = m_Bof = m_View.empty();
    EndReset();
    // AfterScroll runs only when a different row is now current.
    if (CurrentRow() != cur && AfterScroll)
        AfterScroll(*this);
}

TBookmark TMemTable::GetBookmark() const
{
    const TRow* row = CurrentRow();
    // 0 stands for no current row; RowOfBookmark treats it as naming no row.
    return row ? row->id : 0;
}

bool TMemTable::BookmarkValid(TBookmark bookmark) const { return RowOfBookmark(bookmark) >= 0; }

void TMemTable::GotoBookmark(TBookmark bookmark)
{
    CheckActive("move in");
    CheckBrowseMode();
    const int pos = RowOfBookmark(bookmark);
    if (pos < 0)
        throw std::out_of_range(Std(QStringLiteral("%1: bookmark %2 names no visible row").arg(m_Name).arg(bookmark)));
    MoveTo(pos, false, false, true);
}

// Only the view is searched, so the bookmark of a hidden or deleted row is invalid here.
int TMemTable::RowOfBookmark(TBookmark bookmark) const
{
    if (bookmark == 0)
        return -1;
    for (size_t i = 0; i < m_View.size(); ++i)
        if (m_View[i]->id == bookmark)
            return int(i);
    return -1;
}

// Every stored row, hidden ones included, in stored order.
std::vector<TBookmark> TMemTable::AllBookmarks() const
{
    std::vector<TBookmark> out;
    out.reserve(m_Rows.size());
    for (const auto& row : m_Rows)
        out.push_back(row->id);
    return out;
}

// Reads hidden rows too; an unknown bookmark or field gives null.
QVariant TMemTable::BookmarkValue(TBookmark bookmark, int fieldIndex) const
{
    if (bookmark == 0 || fieldIndex < 0 || fieldIndex >= FieldCount())
        return QVariant();
    for (const auto& row : m_Rows)
        if (row->id == bookmark)
            return row->values[size_t(fieldIndex)];
    return QVariant();
}

// View positions as bound models count them; out of range gives 0.
TBookmark TMemTable::RowBookmark(int row) const
{
    return row >= 0 && row < RecordCount() ? m_View[size_t(row)]->id : 0;
}

QVariant TMemTable::RowValue(int row, int fieldIndex) const
{
    if (row < 0 || row >= RecordCount() || fieldIndex < 0 || fieldIndex >= FieldCount())
        return QVariant();
    return m_View[size_t(row)]->values[size_t(fieldIndex)];
}

// ---------------------------------------------------------------------------------------------
// Files

QByteArray TMemTable::SaveToStream() const
{
    // Written by hand, one field and one row per line, as valid JSON. Every stored row is saved,
    // hidden ones included, so the filter does not change the file.
    QByteArray out;
    // A rough guess of 16 bytes per value and per row, to avoid regrowth.
    out.reserve(128 + int(m_Rows.size()) * 16 * (FieldCount() + 1));
    out += "{\"format\":\"";
    out += kFormatName;
    out += "\",\"version\":" + QByteArray::number(kFormatVersion) + ",\n\"fields\":[";
    for (const TField* f : m_FieldList) {
        // The field with index 0 comes first, so it gets no comma before it.
        out += f->Index() ? ",\n" : "\n";
        out += "{\"name\":" + JsonText(f->FieldName()) + ",\"type\":\"" + TypeName(f->DataType())
            + "\",\"size\":" + QByteArray::number(f->Size()) + ",\"tag\":" + QByteArray::number(f->Tag()) + "}";
    }
    out += "],\n\"rows\":[";
    bool first = true;
    for (const auto& row : m_Rows) {
        QJsonArray values;
        for (const TField* f : m_FieldList)
            values.append(ToJson(f->DataType(), row->values[size_t(f->Index())]));
        out += first ? "\n" : ",\n";
        out += QJsonDocument(values).toJson(QJsonDocument::Compact);
        first = false;
    }
    out += "\n]}\n";
    return out;
}

void TMemTable::SaveToFile(const QString& fileName) const
{
    Files::WriteFileReplacing(fileName, SaveToStream());
}

void TMemTable::LoadFromFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        // A file that cannot be opened or read empties the table before throwing, as a damaged
        // file does.
        EmptyTable();
        throw std::runtime_error(Std(QStringLiteral("Cannot read '%1': %2").arg(fileName, file.errorString())));
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        EmptyTable();
        throw std::runtime_error(Std(QStringLiteral("Cannot read '%1': %2").arg(fileName, file.errorString())));
    }
    try {
        LoadFromStream(data);
    } catch (const std::runtime_error& e) {
        // Runtime errors get the file name as a prefix; LoadFromStream has already turned every
        // failure into one.
        throw std::runtime_error(Std(fileName) + ": " + e.what());
    }
}

void TMemTable::LoadFromStream(const QByteArray& data)
{
    try {
        LoadRows(data);
    } catch (const std::exception& e) {
        // Never half-loaded: whatever the file got to, the table is empty now.
        EmptyTable();
        throw std::runtime_error(Std(m_Name) + ": " + e.what());
    }
}

// Works in two phases. It parses and checks everything into local structures, which can fail
// without touching the table, then it replaces the rows (and, if needed, the fields) within one
// reset.
void TMemTable::LoadRows(const QByteArray& data)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        LoadFail(QStringLiteral("not a table file (%1 at offset %2)").arg(parseError.errorString()).arg(parseError.offset));
    if (!doc.isObject())
        LoadFail(QStringLiteral("not a table file"));
    const QJsonObject root = doc.object();
    if (root.value(QLatin1String("format")).toString() != QLatin1String(kFormatName))
        LoadFail(QStringLiteral("not a table file (format name missing)"));
    int version = 0;
    if (!JsonInt(root.value(QLatin1String("version")), &version) || version != kFormatVersion)
        LoadFail(QStringLiteral("unsupported table file version"));

    struct TColumn {
        QString name;
        TFieldType type;
        int size;
        int tag;
        int target;   // field index in the table, -1 when skipped
    };
    const QJsonValue fieldsValue = root.value(QLatin1String("fields"));
    if (!fieldsValue.isArray())
        LoadFail(QStringLiteral("the field list is missing"));
    const QJsonArray fields = fieldsValue.toArray();
    // A table with no fields takes the file's fields. One with fields keeps them and maps file
    // columns by name: it skips columns it lacks, and its own fields the file lacks stay null.
    const bool createFields = m_FieldList.empty();
    std::vector<TColumn> columns;
    QHash<QString, int> seen;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QJsonObject f = fields.at(i).toObject();
        // A missing size or tag is 0; the type placeholder is replaced below or the load fails.
        TColumn c{f.value(QLatin1String("name")).toString(), TFieldType::ftInteger, 0, 0, -1};
        if (c.name.isEmpty())
            LoadFail(QStringLiteral("field %1 has no name").arg(i + 1));
        if (!TypeFromName(f.value(QLatin1String("type")).toString(), &c.type))
            LoadFail(QStringLiteral("field '%1' has an unknown type").arg(c.name));
        // A size, when present, must be a whole int that is not negative.
        if ((f.contains(QLatin1String("size")) && !JsonInt(f.value(QLatin1String("size")), &c.size)) || c.size < 0)
            LoadFail(QStringLiteral("field '%1' has an invalid size").arg(c.name));
        if (f.contains(QLatin1String("tag")) && !JsonInt(f.value(QLatin1String("tag")), &c.tag))
            LoadFail(QStringLiteral("field '%1' has an invalid tag").arg(c.name));
        const QString key = c.name.toCaseFolded();
        // Names must be unique ignoring case, as AddField requires.
        if (seen.contains(key))
            LoadFail(QStringLiteral("field '%1' appears twice").arg(c.name));
        seen.insert(key, int(i));
        if (createFields)
            c.target = int(i);
        else if (const TField* target = FindField(c.name))
            c.target = target->Index();
        columns.push_back(c);
    }

    const QJsonValue rowsValue = root.value(QLatin1String("rows"));
    if (!rowsValue.isArray())
        LoadFail(QStringLiteral("the row list is missing"));
    const QJsonArray rows = rowsValue.toArray();
    // Rows get one slot per table field, the file's fields when they are being created.
    const size_t width = createFields ? columns.size() : m_FieldList.size();
    std::vector<std::unique_ptr<TRow>> loaded;
    loaded.reserve(size_t(rows.size()));
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QJsonValue rowValue = rows.at(r);
        const QJsonArray values = rowValue.toArray();
        // Each row must be an array with exactly one value per file column; a value that is not an
        // array reads as empty and fails the same test.
        if (!rowValue.isArray() || values.size() != qsizetype(columns.size()))
            LoadFail(QStringLiteral("row %1 does not hold %2 values").arg(r + 1).arg(columns.size()));
        auto row = std::make_unique<TRow>();
        row->values.resize(width);
        for (size_t c = 0; c < columns.size(); ++c) {
            const TColumn& col = columns[c];
            try {
                // Columns the table does not take are still checked: a damaged file is refused
                // whichever table reads it.
                const QVariant value = FromJson(col.type, values.at(qsizetype(c)));
                if (col.target < 0)
                    continue;
                // Values are converted to the table's field type and size, so a file string column
                // read into an integer field must hold whole numbers, and long text is cut to the
                // field size.
                const TFieldType type = createFields ? col.type : m_FieldList[size_t(col.target)]->DataType();
                const int size = createFields ? col.size : m_FieldList[size_t(col.target)]->Size();
                row->values[size_t(col.target)] = Convert(type, size, value, col.name, true);
            } catch (const std::invalid_argument& e) {
                // The error names the row, counted from 1, and the file column.
                LoadFail(QStringLiteral("row %1, field '%2': %3").arg(r + 1).arg(col.name, QString::fromStdString(e.what())));
            }
        }
        loaded.push_back(std::move(row));
    }

    // Everything is read; from here on the table changes.
    const bool wasActive = Active();
    BeginReset();
    DropAllRows();
    m_EditBackup.clear();
    m_Modified = false;
    if (createFields) {
        for (const TColumn& c : columns) {
            m_FieldStore.push_back(std::unique_ptr<TField>(new TField(this, c.name, c.type, c.size, c.tag, FieldCount())));
            m_FieldList.push_back(m_FieldStore.back().get());
            m_FieldIndex.insert(c.name.toCaseFolded(), m_FieldList.back());
            m_FieldExact.insert(c.name, m_FieldList.back());
        }
    }
    m_Rows = std::move(loaded);
    // Ids come from the running counter, so a bookmark taken before the load does not name a
    // loaded row.
    for (auto& row : m_Rows)
        row->id = m_NextRowId++;
    // A filter that throws here leaves an open table with its fields but no rows, and
    // LoadFromStream then empties it again before rethrowing.
    try {
        for (auto& row : m_Rows)
            row->visible = Accepts(row.get());
    } catch (...) {
        m_Rows.clear();
        m_Eof = m_Bof = true;
        m_State = TDataSetState::dsBrowse;
        EndReset();
        throw;
    }
    for (auto& row : m_Rows)
        if (row->visible)
            m_View.push_back(row.get());
    // The first visible row becomes current, and Bof is always set.
    m_Cur = m_View.empty() ? -1 : 0;
    m_Eof = m_View.empty();
    m_Bof = true;
    const TDataSetState oldState = m_State;
    m_State = TDataSetState::dsBrowse;
    EndReset();
    // A state notice goes out only when the load changed the state, as when it opened a closed
    // table or dropped a pending edit.
    if (oldState != m_State) {
        if (Notifying())
            emit StateChanged(m_State);
        else
            m_StateChangedWhileDisabled = true;
    }
    // AfterOpen runs only when the load opened a closed table.
    if (!wasActive && AfterOpen)
        AfterOpen(*this);
    if (AfterScroll)
        AfterScroll(*this);
}
