// The in-memory table under the patterns the data modules drive it with: record states and
// their errors, auto-post, the deleted-rows filter with the bulk loops that switch it off and
// come back by bookmark, change handlers (also re-entrant ones), the table file, and the item
// model under Qt's model tester.

#include "Common.MemTable.h"
#include "Common.MemTableModel.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

// Maps what op throws to a name and copies what() into message. out_of_range and invalid_argument
// both derive from logic_error, so they must be caught first or every one of them would read as
// "logic_error". Any other exception type leaves this function. When op returns normally, the
// result is "none" and message is left as it was.
std::string ThrownKind(const std::function<void()>& op, std::string* message = nullptr)
{
    try {
        op();
    } catch (const std::out_of_range& e) {
        if (message) *message = e.what();
        return "out_of_range";
    } catch (const std::invalid_argument& e) {
        if (message) *message = e.what();
        return "invalid_argument";
    } catch (const std::logic_error& e) {
        if (message) *message = e.what();
        return "logic_error";
    } catch (const std::runtime_error& e) {
        if (message) *message = e.what();
        return "runtime_error";
    }
    return "none";
}

// Reads RecordCount rows through RowValue, so with a filter on only visible rows are listed, and
// the current row does not move. A null value becomes an empty string through toString.
QStringList Column(const TMemTable& t, const QString& field)
{
    QStringList values;
    const int index = t.FieldByName(field).Index();
    for (int row = 0; row < t.RecordCount(); ++row)
        values << t.RowValue(row, index).toString();
    return values;
}

// A configuration-like table: key, name, row status, a flag.
class MemTableTest : public ::testing::Test {
protected:
    // Fields can only be added before Open; the "add field while open" case expects logic_error
    // once the table is open. The name "mdTest" is the one the "locate unknown field" case expects
    // to find in the error text.
    MemTableTest() : t(QStringLiteral("mdTest"))
    {
        t.AddField(QStringLiteral("UID"), TFieldType::ftString, 10, 1);
        t.AddField(QStringLiteral("NAME"), TFieldType::ftString, 20, 1);
        t.AddField(QStringLiteral("STATUS"), TFieldType::ftInteger);
        t.AddField(QStringLiteral("ENABLED"), TFieldType::ftBoolean, 0, 1);
        t.Open();
    }

    // Appends and posts one row. NAME is set only for a non-null name, so the default leaves NAME
    // null. An empty but non-null name would store empty text, which is not null.
    void Add(const QString& uid, int status = 0, const QString& name = QString())
    {
        t.Append();
        F("UID").SetAsString(uid);
        F("STATUS").SetAsInteger(status);
        if (!name.isNull())
            F("NAME").SetAsString(name);
        t.Post();
    }
    void AddRows(const QStringList& uids)
    {
        for (const QString& uid : uids)
            Add(uid);
    }
    // Looks the field up on every call; an unknown name throws out_of_range.
    TField& F(const char* name) { return t.FieldByName(QLatin1String(name)); }
    QString Uid() { return F("UID").AsString(); }
    QStringList Uids() const { return Column(t, QStringLiteral("UID")); }

    // Rows with status 3 are deleted in the tool but kept for the write-back.
    void HideDeleted()
    {
        // The predicate reads the candidate row through d and keeps rows with status below 3. It
        // is installed before SetFiltered, so the switch judges each row with it.
        t.OnFilterRecord = [](TMemTable& d) { return d.FieldByName(QStringLiteral("STATUS")).AsInteger() < 3; };
        t.SetFiltered(true);
    }
    void MarkDeleted(const QString& uid)
    {
        // An ASSERT failing here returns only from this helper, and the test goes on. With the
        // filter on, a hidden row cannot be located. The Post at the end is where the row gets
        // hidden.
        ASSERT_TRUE(t.Locate(QStringLiteral("UID"), uid));
        t.Edit();
        F("STATUS").SetAsInteger(3);
        t.Post();
    }

    TMemTable t;
};

// ---------------------------------------------------------------------------------------------
// States

TEST_F(MemTableTest, OperationsOutsideTheirStateThrow)
{
    // The tables cover three states: closed has a field but is never opened, empty is open with no
    // rows, and t holds the single row A in browse.
    TMemTable closed(QStringLiteral("mdClosed"));
    closed.AddField(QStringLiteral("ID"), TFieldType::ftInteger);
    TMemTable empty(QStringLiteral("mdEmpty"));
    empty.AddField(QStringLiteral("ID"), TFieldType::ftInteger);
    empty.Open();
    Add(QStringLiteral("A"));

    // messagePart must appear somewhere in what(). kind is compared against the names ThrownKind
    // returns.
    struct Case {
        const char* what;
        std::function<void()> op;
        const char* kind;
        const char* messagePart;
    } cases[] = {
        {"set in browse", [&] { F("NAME").SetAsString(QStringLiteral("x")); }, "logic_error", "not in edit or insert mode"},
        {"clear in browse", [&] { F("NAME").Clear(); }, "logic_error", "not in edit or insert mode"},
        {"move in closed", [&] { closed.First(); }, "logic_error", "closed"},
        {"append to closed", [&] { closed.Append(); }, "logic_error", "closed"},
        {"edit closed", [&] { closed.Edit(); }, "logic_error", "closed"},
        {"locate in closed", [&] { closed.Locate(QStringLiteral("ID"), 1); }, "logic_error", "closed"},
        {"add field while open", [&] { t.AddField(QStringLiteral("MORE"), TFieldType::ftInteger); }, "logic_error", "MORE"},
        {"duplicate field", [&] { closed.AddField(QStringLiteral("id"), TFieldType::ftString); }, "invalid_argument", "id"},
        {"unknown field", [&] { t.FieldByName(QStringLiteral("NOPE")); }, "out_of_range", "NOPE"},
        {"locate unknown field", [&] { t.Locate(QStringLiteral("NOPE"), 1); }, "out_of_range", "mdTest"},
        {"delete from empty", [&] { empty.Delete(); }, "logic_error", "empty"},
        {"goto unknown bookmark", [&] { t.GotoBookmark(12345); }, "out_of_range", "bookmark"},
    };
    for (const Case& c : cases) {
        // message is fresh for each case, so a case that throws nothing fails both checks: "none"
        // is the wrong kind, and the message is empty.
        std::string message;
        EXPECT_EQ(ThrownKind(c.op, &message), c.kind) << c.what;
        EXPECT_NE(message.find(c.messagePart), std::string::npos) << c.what << ": " << message;
    }
    // Nothing of that changed the row or the states.
    EXPECT_EQ(t.State(), TDataSetState::dsBrowse);
    // The refused SetAsString and Clear wrote nothing: NAME is still null.
    EXPECT_TRUE(F("NAME").IsNull());
    EXPECT_EQ(closed.State(), TDataSetState::dsInactive);
    EXPECT_EQ(closed.FieldCount(), 1);
    // The expected answer is a null read from a closed table rather than an exception.
    EXPECT_TRUE(closed.FieldByName(QStringLiteral("ID")).IsNull());   // reading a closed table is null
}

TEST_F(MemTableTest, AppendInsertCancelAndDelete)
{
    AddRows({"A", "B", "C"});
    EXPECT_EQ(t.RecordCount(), 3);
    // RecNo counts from 1, and the last appended row is current.
    EXPECT_EQ(t.RecNo(), 3);

    // Insert goes before the current row; its Cancel returns to that row.
    t.SetRecNo(2);
    // With B current at RecNo 2, the new row takes position 2. Column already lists the pending
    // row (A, X, B, C) before any Post.
    t.Insert();
    EXPECT_EQ(t.State(), TDataSetState::dsInsert);
    EXPECT_EQ(t.RecNo(), 2);
    EXPECT_TRUE(F("UID").IsNull());
    F("UID").SetAsString(QStringLiteral("X"));
    EXPECT_EQ(Uids(), QStringList({"A", "X", "B", "C"}));
    // Cancel removes the pending row and makes B current again.
    t.Cancel();
    EXPECT_EQ(Uids(), QStringList({"A", "B", "C"}));
    EXPECT_EQ(Uid(), "B");

    // An Append followed by Cancel leaves three rows, with the row that was current before Append
    // current again.
    t.Append();
    t.Cancel();
    EXPECT_EQ(t.RecordCount(), 3);
    EXPECT_EQ(Uid(), "B");

    // Cancel of an edit restores the row.
    t.Edit();
    F("NAME").SetAsString(QStringLiteral("changed"));
    // One set in edit mode is enough for Modified to be true.
    EXPECT_TRUE(t.Modified());
    t.Cancel();
    EXPECT_TRUE(F("NAME").IsNull());
    EXPECT_EQ(t.State(), TDataSetState::dsBrowse);

    // Delete: the next row becomes current; deleting the last one lands on the new last row
    // with Eof set, so a delete loop ends.
    t.Delete();
    // B was current at RecNo 2. Deleting it makes C current, and C is not past the end.
    EXPECT_EQ(Uid(), "C");
    EXPECT_FALSE(t.Eof());
    // C is the last row. Deleting it lands on the new last row, A, with Eof set, so a loop of the
    // form "if (...) Delete else Next" ends.
    t.Delete();
    EXPECT_EQ(Uid(), "A");
    EXPECT_TRUE(t.Eof());
    // Deleting the only row leaves an empty table with RecNo 0 and both Eof and Bof set.
    t.Delete();
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_TRUE(t.Eof() && t.Bof());
    EXPECT_EQ(t.RecNo(), 0);

    // Edit of an empty table starts an insert; Delete during an insert cancels it.
    t.Edit();
    // RecordCount already counts the pending inserted row.
    EXPECT_EQ(t.State(), TDataSetState::dsInsert);
    EXPECT_EQ(t.RecordCount(), 1);
    // Delete during an insert drops the pending row and returns the table to browse.
    t.Delete();
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_EQ(t.State(), TDataSetState::dsBrowse);
}

TEST_F(MemTableTest, PendingEditIsPostedByEveryMove)
{
    // Each op is expected to post the pending edit on A exactly once, counted through BeforePost.
    struct Case {
        const char* what;
        std::function<void()> op;
    } cases[] = {
        {"Next", [&] { t.Next(); }},
        {"Prior", [&] { t.Prior(); }},
        {"First", [&] { t.First(); }},
        {"Last", [&] { t.Last(); }},
        {"MoveBy", [&] { t.MoveBy(1); }},
        {"SetRecNo", [&] { t.SetRecNo(2); }},
        {"Append", [&] { t.Append(); }},
        {"Insert", [&] { t.Insert(); }},
        {"Locate", [&] { t.Locate(QStringLiteral("UID"), QStringLiteral("B")); }},
        {"GotoBookmark", [&] { t.GotoBookmark(t.GetBookmark()); }},
        {"SetFiltered", [&] { t.SetFiltered(true); }},
    };
    for (const Case& c : cases) {
        // Every case starts from a clean table: EmptyTable, filter off (the SetFiltered case turns
        // it on), and the two rows A and B.
        t.EmptyTable();
        t.SetFiltered(false);
        AddRows({"A", "B"});
        int posts = 0;
        t.BeforePost = [&](TMemTable&) { ++posts; };
        t.First();
        t.Edit();
        F("NAME").SetAsString(QStringLiteral("edited"));
        // The edit on row A is still pending when op runs.
        c.op();
        EXPECT_EQ(posts, 1) << c.what;
        EXPECT_NE(t.State(), TDataSetState::dsEdit) << c.what;
        t.Cancel();   // drops the new row of Append/Insert
        t.BeforePost = nullptr;
        // BeforePost is cleared first, so the post done by this Locate is not counted. Finding
        // "edited" on A shows that the op stored the edit rather than discarding it.
        ASSERT_TRUE(t.Locate(QStringLiteral("UID"), QStringLiteral("A"))) << c.what;
        EXPECT_EQ(F("NAME").AsString(), "edited") << c.what;
        // The count of two rows confirms that the blank row from Append or Insert did not survive.
        EXPECT_EQ(t.RecordCount(), 2) << c.what;
    }
}

TEST_F(MemTableTest, RefusedPostKeepsTheRowPending)
{
    AddRows({"A", "B"});
    t.First();
    t.Edit();
    F("NAME").SetAsString(QStringLiteral("bad"));
    // A BeforePost that throws refuses the post.
    t.BeforePost = [](TMemTable& d) {
        if (d.FieldByName(QStringLiteral("NAME")).AsString() == QLatin1String("bad"))
            throw std::runtime_error("name refused");
    };
    // Next posts before it moves, so the refusal also stops the move. The table stays in dsEdit on
    // row A, and the value can still be corrected.
    EXPECT_THROW(t.Next(), std::runtime_error);
    EXPECT_EQ(t.State(), TDataSetState::dsEdit);
    EXPECT_EQ(Uid(), "A");
    F("NAME").SetAsString(QStringLiteral("good"));
    // This time the post succeeds, and only then does the move to B happen.
    t.Next();
    EXPECT_EQ(Uid(), "B");
    EXPECT_EQ(t.State(), TDataSetState::dsBrowse);
}

TEST_F(MemTableTest, EofAndBofFollowTheClassicLoops)
{
    // On an empty table, First sets both Eof and Bof.
    t.First();
    EXPECT_TRUE(t.Eof());
    EXPECT_TRUE(t.Bof());

    AddRows({"A", "B", "C"});
    QStringList seen;
    // After the last Next, Eof is set but the current row stays C.
    for (t.First(); !t.Eof(); t.Next())
        seen << Uid();
    EXPECT_EQ(seen, QStringList({"A", "B", "C"}));
    EXPECT_EQ(Uid(), "C");

    seen.clear();
    for (t.Last(); !t.Bof(); t.Prior())
        seen << Uid();
    EXPECT_EQ(seen, QStringList({"C", "B", "A"}));

    t.First();
    // MoveBy stops at the ends. +10 from A stops on C with Eof set, and -10 stops on A with Bof
    // set.
    t.MoveBy(10);
    EXPECT_EQ(Uid(), "C");
    EXPECT_TRUE(t.Eof());
    t.MoveBy(-10);
    EXPECT_EQ(Uid(), "A");
    EXPECT_TRUE(t.Bof());
    // SetRecNo past the end stops at the last row: 3 here.
    t.SetRecNo(99);
    EXPECT_EQ(t.RecNo(), 3);
}

// ---------------------------------------------------------------------------------------------
// Filter and bookmarks

TEST_F(MemTableTest, FilterHidesDeletedRowsOnPost)
{
    // Statuses 0, 1, 2 and 0 are all below 3, so nothing is hidden yet and all four rows count.
    Add(QStringLiteral("A"), 0);
    Add(QStringLiteral("B"), 1);
    Add(QStringLiteral("C"), 2);
    Add(QStringLiteral("D"), 0);
    HideDeleted();
    EXPECT_EQ(t.RecordCount(), 4);

    // A row edited to status 3 stays current until it is posted.
    ASSERT_TRUE(t.Locate(QStringLiteral("UID"), QStringLiteral("B")));
    // While the edit is pending, status 3 has not been judged. B still counts and stays current
    // until Post.
    t.Edit();
    F("STATUS").SetAsInteger(3);
    EXPECT_EQ(t.RecordCount(), 4);
    EXPECT_EQ(Uid(), "B");
    t.Post();
    // After Post, B is hidden and the next visible row, C, becomes current. RecNo counts visible
    // rows only, so C is number 2.
    EXPECT_EQ(Uids(), QStringList({"A", "C", "D"}));
    EXPECT_EQ(Uid(), "C");
    EXPECT_EQ(t.RecNo(), 2);

    // D is the last visible row. Hiding it lands on C, now the last visible row, with Eof set,
    // just as Delete does. Locate cannot reach the hidden row, and TotalRecordCount still counts
    // all 4.
    MarkDeleted(QStringLiteral("D"));
    EXPECT_EQ(Uids(), QStringList({"A", "C"}));
    EXPECT_EQ(Uid(), "C");
    EXPECT_TRUE(t.Eof());
    EXPECT_FALSE(t.Locate(QStringLiteral("UID"), QStringLiteral("D")));
    EXPECT_EQ(t.TotalRecordCount(), 4);

    // Switching the filter off shows the hidden rows again without moving the current row.
    t.SetFiltered(false);
    EXPECT_EQ(Uids(), QStringList({"A", "B", "C", "D"}));
    EXPECT_EQ(Uid(), "C");   // the current row stays current
    t.SetFiltered(true);
    EXPECT_EQ(Uids(), QStringList({"A", "C"}));

    // A current row that the filter drops on switching moves to the next visible one.
    t.SetFiltered(false);
    // B is current while the filter is off; switching the filter on drops B, and the next visible
    // row takes its place.
    t.Locate(QStringLiteral("UID"), QStringLiteral("B"));
    t.SetFiltered(true);
    EXPECT_EQ(Uid(), "C");
}

// Copies of a whole table read hidden rows too, without moving or switching the filter.
TEST_F(MemTableTest, EveryRowIsReadableByBookmarkHiddenOnesIncluded)
{
    // A, B and C are added, B is hidden, and C is current. AllBookmarks returns all three
    // bookmarks in table order, the hidden row included.
    Add(QStringLiteral("A"), 0);
    Add(QStringLiteral("B"), 0);
    Add(QStringLiteral("C"), 0);
    HideDeleted();
    MarkDeleted(QStringLiteral("B"));
    ASSERT_TRUE(t.Locate(QStringLiteral("UID"), QStringLiteral("C")));
    const std::vector<TBookmark> rows = t.AllBookmarks();
    ASSERT_EQ(rows.size(), 3u);
    const int uid = F("UID").Index();
    EXPECT_EQ(t.BookmarkValue(rows[0], uid).toString(), "A");
    EXPECT_EQ(t.BookmarkValue(rows[1], uid).toString(), "B");
    // The bookmark of the hidden row is not valid for moving, yet BookmarkValue still reads
    // through it.
    EXPECT_FALSE(t.BookmarkValid(rows[1]));
    // Reading values by bookmark neither moved the current row nor switched the filter.
    EXPECT_EQ(Uid(), "C");
    EXPECT_TRUE(t.Filtered());
    // After C is deleted, its bookmark reads an invalid QVariant. Field index 99 and bookmark 0
    // also read invalid, and none of them throws.
    t.Delete();
    EXPECT_FALSE(t.BookmarkValue(rows[2], uid).isValid());
    EXPECT_FALSE(t.BookmarkValue(rows[0], 99).isValid());
    EXPECT_FALSE(t.BookmarkValue(0, uid).isValid());
}

// The write-back walks every row, hidden ones included, and comes back to where the user was.
TEST_F(MemTableTest, BulkLoopsSwitchTheFilterOffAndRestoreTheCurrentRow)
{
    // Statuses are A 0, B 1, C 2, D 0 and E 1; B and E are then marked 3 and hidden, and C is
    // current.
    Add(QStringLiteral("A"), 0);
    Add(QStringLiteral("B"), 1);
    Add(QStringLiteral("C"), 2);
    Add(QStringLiteral("D"), 0);
    Add(QStringLiteral("E"), 1);
    HideDeleted();
    MarkDeleted(QStringLiteral("B"));
    MarkDeleted(QStringLiteral("E"));
    ASSERT_TRUE(t.Locate(QStringLiteral("UID"), QStringLiteral("C")));

    // The same walk the write-back uses. CheckBrowseMode posts any pending edit first, the guard
    // keeps controls disabled for the whole loop, and the filter is off so hidden rows are walked
    // too. The bookmark is only gone back to while it is still valid, since the body may delete
    // that row. The filter goes back on after the move, because GotoBookmark throws for a row the
    // filter hides.
    auto walk = [&](const std::function<void()>& body) {
        t.CheckBrowseMode();
        TDisableControlsGuard guard(t);
        t.SetFiltered(false);
        // 0 stands for "no row": GetBookmark returns 0 on an empty table, as the bookmark test
        // expects.
        const TBookmark bookmark = t.IsEmpty() ? 0 : t.GetBookmark();
        t.First();
        while (!t.Eof())
            body();
        if (bookmark && t.BookmarkValid(bookmark)) {
            t.GotoBookmark(bookmark);
            t.FreeBookmark(bookmark);
        }
        t.SetFiltered(true);
    };

    QStringList lines;
    walk([&] {
        lines << Uid() + QLatin1Char(':') + F("STATUS").AsString();
        t.Next();
    });
    // The hidden rows B and E are read too, with their status 3.
    EXPECT_EQ(lines, QStringList({"A:0", "B:3", "C:2", "D:0", "E:3"}));
    EXPECT_EQ(Uid(), "C");
    // With the filter back on, the same three rows are visible, and C is current again through the
    // bookmark.
    EXPECT_EQ(Uids(), QStringList({"A", "C", "D"}));

    // After a successful write: new and modified rows read 0, deleted ones are gone.
    walk([&] {
        // Delete already makes the next row current, so only the else branch calls Next. Trace: A
        // 0 moves on; B 3 is deleted and C becomes current; C 2 is set to 0 and moves on; D 0
        // moves on; E 3 is deleted and lands on D with Eof set, which ends the loop.
        const int s = F("STATUS").AsInteger();
        if (s == 3) {
            t.Delete();
        } else {
            if (s == 1 || s == 2) {
                t.Edit();
                F("STATUS").SetAsInteger(0);
                t.Post();
            }
            t.Next();
        }
    });
    // Three rows remain, all with status 0. C survived, so the bookmark brought it back as the
    // current row.
    EXPECT_EQ(t.TotalRecordCount(), 3);
    EXPECT_EQ(Uids(), QStringList({"A", "C", "D"}));
    EXPECT_EQ(Column(t, QStringLiteral("STATUS")), QStringList({"0", "0", "0"}));
    EXPECT_EQ(Uid(), "C");
    EXPECT_TRUE(t.Filtered());
}

TEST_F(MemTableTest, BookmarksFollowTheRowNotThePosition)
{
    AddRows({"A", "B", "C"});
    t.Locate(QStringLiteral("UID"), QStringLiteral("B"));
    // The bookmark of B is taken while B is at RecNo 2.
    const TBookmark b = t.GetBookmark();
    t.First();
    // Z is inserted before A, giving Z, A, B, C. Going to the bookmark finds B at its new
    // position, 3.
    t.Insert();
    F("UID").SetAsString(QStringLiteral("Z"));
    t.Post();
    t.GotoBookmark(b);
    EXPECT_EQ(Uid(), "B");
    EXPECT_EQ(t.RecNo(), 3);

    // Hidden rows cannot be gone to; showing them again makes the bookmark good again.
    HideDeleted();
    // Once B is hidden, its bookmark is invalid and GotoBookmark throws out_of_range. With the
    // filter off, the same bookmark is valid again.
    MarkDeleted(QStringLiteral("B"));
    EXPECT_FALSE(t.BookmarkValid(b));
    EXPECT_THROW(t.GotoBookmark(b), std::out_of_range);
    t.SetFiltered(false);
    EXPECT_TRUE(t.BookmarkValid(b));

    // Deleted rows never come back, not even through a new row.
    t.GotoBookmark(b);
    // Deletion invalidates a bookmark for good. The new row N gets a different bookmark, so old
    // bookmarks are not handed out again.
    t.Delete();
    EXPECT_FALSE(t.BookmarkValid(b));
    Add(QStringLiteral("N"));
    EXPECT_NE(t.GetBookmark(), b);
    EXPECT_FALSE(t.BookmarkValid(b));

    const TBookmark c = t.GetBookmark();
    // EmptyTable invalidates existing bookmarks, and GetBookmark on the empty table returns 0.
    t.EmptyTable();
    EXPECT_FALSE(t.BookmarkValid(c));
    EXPECT_EQ(t.GetBookmark(), 0u);
    Add(QStringLiteral("Q"));
    const TBookmark q = t.GetBookmark();
    // Close and Open also invalidate the bookmarks taken before.
    t.Close();
    t.Open();
    EXPECT_FALSE(t.BookmarkValid(q));
}

TEST_F(MemTableTest, LocateFindsTheFirstVisibleMatch)
{
    // A1 has NAME Alpha and status 0, B2 beta and 2, H3 hidden and 3 (later filtered out), N4 has
    // a null NAME and status 1, and a second B2 follows. ENABLED is set to false on A1 (posted by
    // Next) and true on B2, and stays null elsewhere.
    Add(QStringLiteral("A1"), 0, QStringLiteral("Alpha"));
    Add(QStringLiteral("B2"), 2, QStringLiteral("beta"));
    Add(QStringLiteral("H3"), 3, QStringLiteral("hidden"));
    Add(QStringLiteral("N4"), 1);   // NAME null
    Add(QStringLiteral("B2"), 0, QStringLiteral("second B2"));
    t.First();
    t.Edit();
    F("ENABLED").SetAsBoolean(false);
    t.Next();
    t.Edit();
    F("ENABLED").SetAsBoolean(true);
    t.Post();
    HideDeleted();

    // An empty expected means Locate must return false.
    struct Case {
        const char* field;
        QVariant value;
        bool caseInsensitive;
        const char* expected;   // UID found, "" when not found
    } cases[] = {
        {"UID", QStringLiteral("B2"), false, "B2"},
        {"NAME", QStringLiteral("BETA"), false, ""},
        {"name", QStringLiteral("BETA"), true, "B2"},
        {"STATUS", QStringLiteral("1"), false, "N4"},   // text converts to the field's type
        {"STATUS", 2, false, "B2"},
        {"STATUS", QStringLiteral("two"), false, ""},   // not convertible: not found, no error
        {"ENABLED", true, false, "B2"},
        {"NAME", QVariant(), false, "N4"},
        {"UID", QStringLiteral("H3"), false, ""},        // hidden by the filter
        {"NAME", QStringLiteral("Alph"), false, ""},
    };
    for (const Case& c : cases) {
        // Each search starts from the last row, so a match found above shows that Locate searches
        // from the top. With duplicates, the first visible match wins. Field names are matched
        // without regard to case ("name"), while values are compared case-sensitively unless asked
        // otherwise. Text is converted to the field type, an unconvertible value is simply not
        // found, a null value matches the first null NAME (N4), and "Alph" must match the whole
        // value.
        t.Last();
        const bool found = t.Locate(QLatin1String(c.field), c.value, c.caseInsensitive);
        // *c.expected != 0 tests for a non-empty expected UID.
        EXPECT_EQ(found, *c.expected != 0) << c.field << " " << c.value.toString().toStdString();
        if (found)
            EXPECT_EQ(Uid(), c.expected) << c.field;
        else
            EXPECT_EQ(t.RecNo(), t.RecordCount()) << "a failed Locate moved the row";
    }
}

// ---------------------------------------------------------------------------------------------
// Field values

TEST(MemTableField, ValuesConvertToTheFieldType)
{
    // kThrows is a marker string: a case whose stored value is kThrows expects SetValue to throw
    // invalid_argument. The stamp has milliseconds so that they must survive parsing.
    const QDateTime stamp(QDate(2024, 2, 29), QTime(13, 14, 15, 123));
    const QVariant kThrows = QStringLiteral("<throws>");
    struct Case {
        TFieldType type;
        int size;
        QVariant input;
        QVariant stored;   // invalid: null; kThrows: std::invalid_argument
    } cases[] = {
        {TFieldType::ftInteger, 0, QStringLiteral("42"), 42},
        {TFieldType::ftInteger, 0, QStringLiteral(" -7 "), -7},
        {TFieldType::ftInteger, 0, QStringLiteral(""), QVariant()},
        {TFieldType::ftInteger, 0, QStringLiteral("4.5"), kThrows},
        {TFieldType::ftInteger, 0, QStringLiteral("12abc"), kThrows},
        {TFieldType::ftInteger, 0, QStringLiteral("99999999999"), kThrows},
        {TFieldType::ftInteger, 0, 3.0, 3},
        {TFieldType::ftInteger, 0, 3.5, kThrows},
        {TFieldType::ftInteger, 0, qlonglong(1) << 40, kThrows},
        {TFieldType::ftInteger, 0, true, 1},
        {TFieldType::ftString, 5, QStringLiteral("abcdefg"), QStringLiteral("abcde")},
        {TFieldType::ftString, 0, QStringLiteral("no limit at size 0"), QStringLiteral("no limit at size 0")},
        {TFieldType::ftString, 3, QStringLiteral("ab\U0001F600"), QStringLiteral("ab")},   // never half a character
        {TFieldType::ftString, 0, 12, QStringLiteral("12")},
        {TFieldType::ftString, 0, QStringLiteral(""), QStringLiteral("")},   // empty text is not null
        {TFieldType::ftBoolean, 0, QStringLiteral("True"), true},
        {TFieldType::ftBoolean, 0, QStringLiteral("0"), false},
        {TFieldType::ftBoolean, 0, QStringLiteral("yes"), kThrows},
        {TFieldType::ftBoolean, 0, 2, true},
        {TFieldType::ftFloat, 0, QStringLiteral("1,5"), 1.5},
        {TFieldType::ftFloat, 0, QStringLiteral("-2.25"), -2.25},
        {TFieldType::ftFloat, 0, QStringLiteral("x"), kThrows},
        {TFieldType::ftFloat, 0, 3, 3.0},
        {TFieldType::ftDateTime, 0, QStringLiteral("2024-02-29T13:14:15.123"), stamp},
        {TFieldType::ftDateTime, 0, QStringLiteral("2024-02-29 13:14:15.123"), stamp},
        {TFieldType::ftDateTime, 0, QStringLiteral("2023-02-29T00:00:00"), kThrows},
        {TFieldType::ftDateTime, 0, 5, kThrows},
        {TFieldType::ftDateTime, 0, QDateTime(QDate(10000, 1, 1), QTime(0, 0)), kThrows},   // no four-digit year
        {TFieldType::ftDateTime, 0, QDateTime(), QVariant()},
        {TFieldType::ftBlob, 0, QByteArray("\0\x01\xff", 3), QByteArray("\0\x01\xff", 3)},
        {TFieldType::ftBlob, 0, QStringLiteral("é"), QByteArray("\xc3\xa9")},
    };
    // A fresh table per case, so a value from one case cannot carry over into the next.
    for (const Case& c : cases) {
        TMemTable t(QStringLiteral("mdConv"));
        TField& f = t.AddField(QStringLiteral("F"), c.type, c.size);
        t.Open();
        t.Append();
        // Labels failures with the input as text and the field type as its number.
        const std::string what = c.input.toString().toStdString() + " -> type " + std::to_string(int(c.type));
        // Both the type and the value must match before a case counts as "throws", so that no
        // other stored value can pass for the marker by conversion.
        if (c.stored.metaType() == kThrows.metaType() && c.stored == kThrows) {
            EXPECT_THROW(f.SetValue(c.input), std::invalid_argument) << what;
            // The row is freshly appended, so the field was null before the refused value.
            EXPECT_TRUE(f.IsNull()) << what;   // a refused value leaves the field alone
            continue;
        }
        ASSERT_NO_THROW(f.SetValue(c.input)) << what;
        // An invalid stored value means the field is expected to be null, as for empty text in an
        // integer field.
        EXPECT_EQ(f.IsNull(), !c.stored.isValid()) << what;
        if (c.stored.isValid()) {
            EXPECT_EQ(f.Value(), c.stored) << what;
        }
    }
}

TEST(MemTableField, TextFormsAndNullReads)
{
    // Five types; only the string field has a size (10).
    TMemTable t(QStringLiteral("mdText"));
    TField& i = t.AddField(QStringLiteral("I"), TFieldType::ftInteger);
    TField& b = t.AddField(QStringLiteral("B"), TFieldType::ftBoolean);
    TField& f = t.AddField(QStringLiteral("F"), TFieldType::ftFloat);
    TField& d = t.AddField(QStringLiteral("D"), TFieldType::ftDateTime);
    TField& s = t.AddField(QStringLiteral("S"), TFieldType::ftString, 10);
    t.Open();
    t.Append();
    // On a new row every field is null. Typed reads of null give an empty string, 0 and false
    // instead of throwing.
    for (TField* field : t.Fields()) {
        EXPECT_TRUE(field->IsNull());
        EXPECT_EQ(field->AsString(), QString());
        EXPECT_EQ(field->AsInteger(), 0);
        EXPECT_FALSE(field->AsBoolean());
    }
    i.SetAsInteger(-42);
    b.SetAsBoolean(true);
    f.SetAsFloat(0.1);
    d.SetAsDateTime(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
    s.SetAsString(QStringLiteral("17"));
    // The text forms: the boolean reads "True", the float reads in shortest form ("0.1"), and the
    // date and time use a space separator. The string "17" also reads as the integer 17.
    EXPECT_EQ(i.AsString(), "-42");
    EXPECT_EQ(b.AsString(), "True");
    EXPECT_EQ(f.AsString(), "0.1");
    EXPECT_EQ(d.AsString(), "2024-01-02 03:04:05");
    EXPECT_EQ(s.AsInteger(), 17);
    EXPECT_DOUBLE_EQ(i.AsFloat(), -42.0);
    s.SetAsString(QStringLiteral("abc"));
    // Text that is not a number throws invalid_argument when read as an integer.
    EXPECT_THROW(s.AsInteger(), std::invalid_argument);
    i.Clear();
    EXPECT_TRUE(i.IsNull());
}

TEST_F(MemTableTest, OnChangeFiresOnRealChangesOnly)
{
    // Every field logs changes as "NAME=value", and the new-row handler sets STATUS to its
    // default.
    QStringList changes;
    for (TField* f : t.Fields())
        f->OnChange = [&](TField& field) { changes << field.FieldName() + QLatin1Char('=') + field.AsString(); };
    t.OnNewRecord = [&](TMemTable& d) { d.FieldByName(QStringLiteral("STATUS")).SetAsInteger(0); };

    t.Append();
    // The default set in OnNewRecord fires OnChange but does not count as a user edit: Modified
    // stays false.
    EXPECT_EQ(changes, QStringList({"STATUS=0"}));   // defaults of a new row are changes too
    EXPECT_FALSE(t.Modified());
    changes.clear();

    // Setting 0 again, or the text "0" that converts to 0, is no change: no event, and Modified
    // stays false.
    F("STATUS").SetAsInteger(0);
    F("STATUS").SetAsString(QStringLiteral("0"));
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_FALSE(t.Modified());
    // Only the first "one" is a change. The repeat fires nothing, and Modified becomes true.
    F("NAME").SetAsString(QStringLiteral("one"));
    F("NAME").SetAsString(QStringLiteral("one"));
    EXPECT_EQ(changes, QStringList({"NAME=one"}));
    EXPECT_TRUE(t.Modified());
    t.Post();
    changes.clear();

    // Both the set and the Clear fire (a null reads as an empty string). Cancel restores "one"
    // without any event.
    t.Edit();
    F("NAME").SetAsString(QStringLiteral("two"));
    F("NAME").Clear();
    t.Cancel();
    EXPECT_EQ(changes, QStringList({"NAME=two", "NAME="}));   // Cancel restores silently
    EXPECT_EQ(F("NAME").AsString(), "one");

    // A value cut to the field size that equals the stored one is no change either.
    t.Edit();
    changes.clear();
    // "one" equals the stored name. UID holds 10 characters, so the first set stores "0123456789",
    // and the longer text, cut to the same 10, is no change.
    F("NAME").SetAsString(QStringLiteral("one"));
    F("UID").SetAsString(QStringLiteral("0123456789"));
    F("UID").SetAsString(QStringLiteral("0123456789-tail"));
    EXPECT_EQ(changes, QStringList({"UID=0123456789"}));
    t.Post();

    // Rows from a file are not changes.
    const QByteArray file = t.SaveToStream();
    changes.clear();
    t.LoadFromStream(file);
    EXPECT_TRUE(changes.isEmpty());
}

// Paired fields (a value and its display text) keep each other in sync through their change
// handlers, guarded the way the data modules guard them.
TEST(MemTableField, ReentrantChangeHandlersKeepPairedFieldsInSync)
{
    TMemTable t(QStringLiteral("mdPair"));
    TField& value = t.AddField(QStringLiteral("TIME"), TFieldType::ftInteger);
    TField& display = t.AddField(QStringLiteral("TIME.DISPLAY"), TFieldType::ftString, 20);
    TField& echo = t.AddField(QStringLiteral("ECHO"), TFieldType::ftInteger);
    t.Open();
    // One shared flag guards both handlers, so a handler that sets the other field does not start
    // that field's handler working in turn.
    bool onDataChange = false;
    int valueCalls = 0, displayCalls = 0, echoCalls = 0;
    // Trace: value 5000 makes call 1, which sets display to "5 s"; display's call 1 sees the guard
    // and returns. Then display "7 s" makes display call 2, which sets value to 7000; value call 2
    // returns on the guard. That gives 2 and 2.
    value.OnChange = [&](TField& f) {
        ++valueCalls;
        if (onDataChange)
            return;
        onDataChange = true;
        display.SetAsString(QString::number(f.AsInteger() / 1000) + QStringLiteral(" s"));
        onDataChange = false;
    };
    display.OnChange = [&](TField& f) {
        ++displayCalls;
        if (onDataChange)
            return;
        onDataChange = true;
        // The number before the first space, times 1000: "7 s" gives 7000.
        value.SetAsInteger(f.AsString().section(QLatin1Char(' '), 0, 0).toInt() * 1000);
        onDataChange = false;
    };
    // Without a guard: the equal assignment ends the recursion.
    echo.OnChange = [&](TField& f) {
        ++echoCalls;
        // Trace from 0: each call sets the next value, giving 1, 2, 3. The fourth call sets 3
        // again, which equals the stored value and fires nothing, so there are 4 calls and the
        // final value is 3.
        f.SetAsInteger(f.AsInteger() < 3 ? f.AsInteger() + 1 : f.AsInteger());
    };

    t.Append();
    value.SetAsInteger(5000);
    EXPECT_EQ(display.AsString(), "5 s");
    display.SetAsString(QStringLiteral("7 s"));
    EXPECT_EQ(value.AsInteger(), 7000);
    EXPECT_EQ(valueCalls, 2);
    EXPECT_EQ(displayCalls, 2);
    echo.SetAsInteger(0);
    EXPECT_EQ(echo.AsInteger(), 3);
    EXPECT_EQ(echoCalls, 4);
    t.Post();
    // The values set through the handlers survive the Post.
    EXPECT_EQ(display.AsString(), "7 s");
}

TEST_F(MemTableTest, OnFilterRecordReadsTheCandidateRow)
{
    // Each row is judged exactly once, in order, while the table reads that row as current.
    // Setting a field inside the callback throws logic_error.
    AddRows({"A", "B", "C"});
    t.Locate(QStringLiteral("UID"), QStringLiteral("A"));
    QStringList judged;
    t.OnFilterRecord = [&](TMemTable& d) {
        judged << d.FieldByName(QStringLiteral("UID")).AsString();
        EXPECT_THROW(d.FieldByName(QStringLiteral("NAME")).SetAsString(QStringLiteral("x")), std::logic_error);
        return d.FieldByName(QStringLiteral("UID")).AsString() != QLatin1String("B");
    };
    t.SetFiltered(true);
    EXPECT_EQ(judged, QStringList({"A", "B", "C"}));
    EXPECT_EQ(Uids(), QStringList({"A", "C"}));
    // After judging the candidates, the table is back on its own current row, A.
    EXPECT_EQ(Uid(), "A");   // back on the current row after judging
}

// ---------------------------------------------------------------------------------------------
// Table file

class MemTableFile : public ::testing::Test {
protected:
    // One field of each type. The tags 1, 1, 11, 10, 0 and 0 differ from one another, so the round
    // trip must keep each field's own tag.
    static void DefineAll(TMemTable& t)
    {
        t.AddField(QStringLiteral("ID"), TFieldType::ftInteger, 0, 1);
        t.AddField(QStringLiteral("NAME"), TFieldType::ftString, 60, 1);
        t.AddField(QStringLiteral("FLAG"), TFieldType::ftBoolean, 0, 11);
        t.AddField(QStringLiteral("RATE"), TFieldType::ftFloat, 0, 10);
        t.AddField(QStringLiteral("STAMP"), TFieldType::ftDateTime);
        t.AddField(QStringLiteral("DATA"), TFieldType::ftBlob);
    }
    // All 256 byte values, so the blob must come back byte for byte.
    static QByteArray AllBytes()
    {
        QByteArray b;
        for (int i = 0; i < 256; ++i)
            b.append(char(i));
        return b;
    }
    static void Fill(TMemTable& t)
    {
        // The first row stresses text escaping (tab, line breaks, quotes, backslash, non-ASCII,
        // emoji), 0.1, a time with milliseconds, and every byte. The second row is all null. The
        // third holds the smallest int, written as -2147483647 - 1 because the literal 2147483648
        // does not fit an int, along with empty non-null text and blob, year 1 and a tiny negative
        // float. The fourth holds the largest int, year 9999 with 999 ms, and a float with an
        // exact binary value.
        const QVariantList rows[] = {
            {1, QStringLiteral("tab\there\nnew line\r\nünïcødé 漢字 😀 \"quoted\" \\"), true, 0.1,
             QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58, 7)), AllBytes()},
            {QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant()},
            {-2147483647 - 1, QStringLiteral(""), false, -1.5e-300, QDateTime(QDate(1, 1, 1), QTime(0, 0)), QByteArray("")},
            {2147483647, QStringLiteral("plain"), true, 12345678.875, QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999)),
             QByteArray("x")},
        };
        for (const QVariantList& row : rows) {
            t.Append();
            for (int i = 0; i < row.size(); ++i)
                t.Fields()[size_t(i)]->SetValue(row[i]);
            t.Post();
        }
    }
    // ASSERTs on the counts come first, so a mismatch stops the test before rows are indexed.
    // isValid is checked on its own so that a null against a non-null value is reported as such.
    static void ExpectSameRows(const TMemTable& a, const TMemTable& b)
    {
        ASSERT_EQ(a.TotalRecordCount(), b.TotalRecordCount());
        ASSERT_EQ(a.RecordCount(), b.RecordCount());
        ASSERT_EQ(a.FieldCount(), b.FieldCount());
        for (int f = 0; f < a.FieldCount(); ++f) {
            const TField& fa = *a.Fields()[size_t(f)];
            const TField& fb = *b.Fields()[size_t(f)];
            EXPECT_EQ(fa.FieldName(), fb.FieldName());
            EXPECT_EQ(fa.DataType(), fb.DataType());
            EXPECT_EQ(fa.Size(), fb.Size());
            EXPECT_EQ(fa.Tag(), fb.Tag());
            for (int r = 0; r < a.RecordCount(); ++r) {
                const QVariant va = a.RowValue(r, f), vb = b.RowValue(r, f);
                EXPECT_EQ(va.isValid(), vb.isValid()) << "row " << r << " field " << f;
                EXPECT_EQ(va, vb) << "row " << r << " field " << fa.FieldName().toStdString();
            }
        }
    }
};

TEST_F(MemTableFile, EveryTypeSurvivesARoundTrip)
{
    TMemTable source(QStringLiteral("mdSource"));
    DefineAll(source);
    source.Open();
    Fill(source);

    // Into a table without fields: the file's fields are created.
    TMemTable copy(QStringLiteral("mdCopy"));
    // Loading into a table without fields creates the file's fields, opens the table and makes the
    // first row current.
    copy.LoadFromStream(source.SaveToStream());
    EXPECT_TRUE(copy.Active());
    EXPECT_EQ(copy.RecNo(), 1);
    ExpectSameRows(source, copy);

    // Through a file, into a table with the same fields.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("table.json"));
    source.SaveToFile(file);
    TMemTable again(QStringLiteral("mdAgain"));
    // CopyStructureFrom gives the same fields, so this load maps onto existing fields instead of
    // creating them.
    again.CopyStructureFrom(source);
    again.LoadFromFile(file);
    ExpectSameRows(source, again);
}

TEST_F(MemTableFile, HiddenRowsAreSavedAndJudgedOnLoad)
{
    TMemTable t(QStringLiteral("mdStatus"));
    t.AddField(QStringLiteral("UID"), TFieldType::ftString, 10);
    t.AddField(QStringLiteral("STATUS"), TFieldType::ftInteger);
    // The filter is set before Open. The rows are R0, R3 and R1, with statuses 0, 3 and 1.
    t.OnFilterRecord = [](TMemTable& d) { return d.FieldByName(QStringLiteral("STATUS")).AsInteger() < 3; };
    t.SetFiltered(true);
    t.Open();
    for (int s : {0, 3, 1}) {
        t.Append();
        t.FieldByName(QStringLiteral("UID")).SetAsString(QStringLiteral("R%1").arg(s));
        t.FieldByName(QStringLiteral("STATUS")).SetAsInteger(s);
        t.Post();
    }
    // R3 is hidden when it is posted, leaving 2 visible rows.
    EXPECT_EQ(t.RecordCount(), 2);
    const QByteArray data = t.SaveToStream();
    // The saved stream kept the hidden row, since 3 rows load back, and the load judges each row
    // again, so R3 is hidden once more.
    t.LoadFromStream(data);
    EXPECT_EQ(t.TotalRecordCount(), 3);
    EXPECT_EQ(Column(t, QStringLiteral("UID")), QStringList({"R0", "R1"}));
}

// A data file written by a script: other spacing, fields in another order and letter case, a
// column the table lacks, a field the file lacks, text longer than the field.
TEST_F(MemTableFile, LoadsAFileWrittenElsewhereByFieldName)
{
    // Field names differ in case and order from the table. "Extra" has no field in the table, the
    // table's FLAG has no column in the file, "rate" is an integer column loaded into a float
    // field, the blob is base64 text, and the long name must be cut to 60 characters.
    const QByteArray file = R"({
  "format": "novaset-memtable",
  "version": 1,
  "fields": [
    {"name": "data", "type": "blob", "size": 0, "tag": 0},
    {"name": "Extra", "type": "string", "size": 5, "tag": 0},
    {"name": "id", "type": "integer", "size": 0, "tag": 1},
    {"name": "Name", "type": "string", "size": 0, "tag": 1},
    {"name": "stamp", "type": "datetime", "size": 0, "tag": 0},
    {"name": "rate", "type": "integer", "size": 0, "tag": 0}
  ],
  "rows": [
    ["AAH/", "skip", 7, "a name much longer than the sixty characters the NAME field holds, cut", "2023-05-06T07:08:09.010", 3],
    [null, null, null, "Ünïcødé", "2023-05-06T07:08:09", null]
  ]
})";
    TMemTable t(QStringLiteral("mdScript"));
    DefineAll(t);
    t.LoadFromStream(file);
    ASSERT_EQ(t.RecordCount(), 2);
    // A table that already has fields keeps exactly those fields, and file columns it lacks are
    // dropped.
    EXPECT_EQ(t.FieldCount(), 6);
    EXPECT_EQ(t.FindField(QStringLiteral("Extra")), nullptr);
    t.First();
    EXPECT_EQ(t.FieldByName(QStringLiteral("ID")).AsInteger(), 7);
    EXPECT_EQ(t.FieldByName(QStringLiteral("NAME")).AsString().size(), 60);
    EXPECT_EQ(t.FieldByName(QStringLiteral("DATA")).AsBytes(), QByteArray("\x00\x01\xff", 3));
    // ".010" in the file is 10 milliseconds.
    EXPECT_EQ(t.FieldByName(QStringLiteral("STAMP")).AsDateTime(), QDateTime(QDate(2023, 5, 6), QTime(7, 8, 9, 10)));
    EXPECT_DOUBLE_EQ(t.FieldByName(QStringLiteral("RATE")).AsFloat(), 3.0);   // integer column into a float field
    EXPECT_TRUE(t.FieldByName(QStringLiteral("FLAG")).IsNull());
    t.Next();
    EXPECT_EQ(t.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Ünïcødé"));
    EXPECT_TRUE(t.FieldByName(QStringLiteral("ID")).IsNull());
    EXPECT_EQ(t.FieldByName(QStringLiteral("STAMP")).AsDateTime(), QDateTime(QDate(2023, 5, 6), QTime(7, 8, 9)));
}

TEST_F(MemTableFile, SavedTextHasTheAgreedShape)
{
    TMemTable t(QStringLiteral("mdShape"));
    t.AddField(QStringLiteral("ID"), TFieldType::ftInteger, 0, 1);
    t.AddField(QStringLiteral("ON"), TFieldType::ftBoolean);
    t.AddField(QStringLiteral("AT"), TFieldType::ftDateTime);
    t.AddField(QStringLiteral("BIN"), TFieldType::ftBlob);
    t.Open();
    t.Append();
    t.FieldByName(QStringLiteral("ID")).SetAsInteger(5);
    t.FieldByName(QStringLiteral("AT")).SetAsDateTime(QDateTime(QDate(2024, 3, 4), QTime(5, 6, 7, 8)));
    t.FieldByName(QStringLiteral("BIN")).SetAsBytes(QByteArray("\x00\x01\xff", 3));
    t.Post();
    // The text is compact, with no spaces: format and version come first, each field object lists
    // name, type, size and tag in that order, and each row lists values in field order, with null
    // for the unset boolean, the date and time with "T" and three-digit milliseconds, and the blob
    // as base64.
    const QByteArray text = t.SaveToStream();
    EXPECT_TRUE(text.startsWith(R"({"format":"novaset-memtable","version":1,)")) << text.constData();
    EXPECT_TRUE(text.contains(R"({"name":"ID","type":"integer","size":0,"tag":1})")) << text.constData();
    EXPECT_TRUE(text.contains(R"({"name":"AT","type":"datetime","size":0,"tag":0})")) << text.constData();
    EXPECT_TRUE(text.contains(R"([5,null,"2024-03-04T05:06:07.008","AAH/"])")) << text.constData();
}

TEST_F(MemTableFile, DamagedFilesLeaveTheTableEmpty)
{
    // A valid start up to "rows": with fields ID (integer) and B (blob), so most cases add only a
    // damaged rows part.
    const QByteArray head = R"({"format":"novaset-memtable","version":1,"fields":[{"name":"ID","type":"integer","size":0,"tag":0},{"name":"B","type":"blob","size":0,"tag":0}],"rows":)";
    struct Case {
        const char* what;
        QByteArray data;
    } cases[] = {
        {"empty", ""},
        {"truncated", head + R"([[1,null],[2,)"},
        {"not an object", "[1,2,3]"},
        {"other format", R"({"format":"other","version":1,"fields":[],"rows":[]})"},
        {"newer version", R"({"format":"novaset-memtable","version":2,"fields":[],"rows":[]})"},
        {"unknown type", R"({"format":"novaset-memtable","version":1,"fields":[{"name":"X","type":"money"}],"rows":[]})"},
        {"duplicate field", R"({"format":"novaset-memtable","version":1,"fields":[{"name":"X","type":"integer"},{"name":"x","type":"string"}],"rows":[]})"},
        {"negative size", R"({"format":"novaset-memtable","version":1,"fields":[{"name":"X","type":"string","size":-1}],"rows":[]})"},
        {"rows missing", R"({"format":"novaset-memtable","version":1,"fields":[]})"},
        {"short row", head + R"([[1,null],[2]])"},
        {"row not an array", head + R"([[1,null],{"ID":2}])"},
        {"text in integer column", head + R"([[1,null],["2",null]])"},
        {"fraction in integer column", head + R"([[1,null],[2.5,null]])"},
        {"integer out of range", head + R"([[1,null],[2147483648,null]])"},
        {"bad base64", head + R"([[1,null],[2,"@@@"]])"},
    };
    for (const Case& c : cases) {
        // Each damaged file is loaded both into a table with one field and the row 99, and into a
        // table with no fields.
        for (bool withFields : {true, false}) {
            TMemTable t(QStringLiteral("mdDamaged"));
            if (withFields) {
                t.AddField(QStringLiteral("ID"), TFieldType::ftInteger);
                t.Open();
                t.Append();
                t.FieldByName(QStringLiteral("ID")).SetAsInteger(99);
                t.Post();
            }
            std::string message;
            // The error must be a runtime_error that names the table. The table stays active and
            // in browse but ends up empty, so the old row 99 is gone too, and its fields are
            // unchanged: a failed load adds none to the table without fields. With fields, the
            // table lacks B, yet "bad base64" in the B column must still fail.
            EXPECT_EQ(ThrownKind([&] { t.LoadFromStream(c.data); }, &message), "runtime_error") << c.what;
            EXPECT_NE(message.find("mdDamaged"), std::string::npos) << c.what << ": " << message;
            EXPECT_TRUE(t.Active()) << c.what;
            EXPECT_EQ(t.TotalRecordCount(), 0) << c.what;
            EXPECT_EQ(t.State(), TDataSetState::dsBrowse) << c.what;
            EXPECT_EQ(t.FieldCount(), withFields ? 1 : 0) << c.what;
        }
    }

    // Values that do not fit the table's own field types fail the same way.
    TMemTable typed(QStringLiteral("mdTyped"));
    // ID is a datetime here, so the integer 1 from the file does not fit, and the load fails with
    // the table left empty.
    typed.AddField(QStringLiteral("ID"), TFieldType::ftDateTime);
    typed.Open();
    EXPECT_THROW(typed.LoadFromStream(head + R"([[1,null]])"), std::runtime_error);
    EXPECT_TRUE(typed.IsEmpty());

    TMemTable missing(QStringLiteral("mdMissing"));
    missing.AddField(QStringLiteral("ID"), TFieldType::ftInteger);
    missing.Open();
    missing.Append();
    missing.Post();
    // A file that cannot be opened also throws runtime_error and empties the table.
    EXPECT_THROW(missing.LoadFromFile(QStringLiteral("/nonexistent/dir/table.json")), std::runtime_error);
    EXPECT_TRUE(missing.IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// Bound controls and the item model

struct TSignalCounts {
    // One counter per table signal, counted from the moment this object is made.
    int inserted = 0, removed = 0, changed = 0, aboutToReset = 0, reset = 0, current = 0, state = 0;
    // Every connection uses context as its receiver, so destroying the counter ends them before
    // the captured this dangles.
    QObject context;   // ends the connections with the counter
    explicit TSignalCounts(TMemTable& t)
    {
        QObject::connect(&t, &TMemTable::RowsInserted, &context, [this] { ++inserted; });
        QObject::connect(&t, &TMemTable::RowsRemoved, &context, [this] { ++removed; });
        QObject::connect(&t, &TMemTable::RowChanged, &context, [this] { ++changed; });
        QObject::connect(&t, &TMemTable::AboutToBeReset, &context, [this] { ++aboutToReset; });
        QObject::connect(&t, &TMemTable::Reset, &context, [this] { ++reset; });
        QObject::connect(&t, &TMemTable::CurrentChanged, &context, [this] { ++current; });
        QObject::connect(&t, &TMemTable::StateChanged, &context, [this] { ++state; });
    }
    // The sum of the per-row signals.
    int PerRow() const { return inserted + removed + changed; }
};

TEST_F(MemTableTest, DisabledControlsGetOneResetForABulkUpdate)
{
    AddRows({"A", "B"});
    TSignalCounts counts(t);

    // Disabling twice nests: the first EnableControls leaves the controls disabled and sends no
    // reset.
    t.DisableControls();
    t.DisableControls();
    EXPECT_TRUE(t.ControlsDisabled());
    for (int i = 0; i < 2000; ++i)
        Add(QStringLiteral("R%1").arg(i), i % 4);
    t.First();
    t.Delete();
    t.EnableControls();
    EXPECT_TRUE(t.ControlsDisabled());   // nested: still disabled
    EXPECT_EQ(counts.reset, 0);
    t.EnableControls();
    EXPECT_FALSE(t.ControlsDisabled());
    // The second Enable reports the 2000 appends and the delete as one AboutToBeReset and Reset
    // pair, plus one current-row notice and one state notice, with no per-row signals.
    EXPECT_EQ(counts.PerRow(), 0);
    EXPECT_EQ(counts.aboutToReset, 1);
    EXPECT_EQ(counts.reset, 1);
    EXPECT_EQ(counts.current, 1);
    EXPECT_EQ(counts.state, 1);
    // The counter does not go below zero: after the extra Enable, the controls still read as
    // enabled.
    t.EnableControls();   // one too many does not underflow
    EXPECT_FALSE(t.ControlsDisabled());

    // Only moving around: no reset, one current-row notice.
    TSignalCounts moves(t);
    {
        // Only moves inside the guard: its end sends one CurrentChanged and no reset.
        TDisableControlsGuard guard(t);
        for (t.First(); !t.Eof(); t.Next()) {}
    }
    EXPECT_EQ(moves.aboutToReset + moves.reset, 0);
    EXPECT_EQ(moves.current, 1);

    // Enabled again, every change is reported on its own.
    TSignalCounts live(t);
    // Add sets UID and STATUS but leaves NAME null, so one RowsInserted comes with two RowChanged.
    Add(QStringLiteral("L"));
    EXPECT_EQ(live.inserted, 1);
    EXPECT_EQ(live.changed, 2);   // UID and STATUS
    EXPECT_EQ(live.reset, 0);
}

class ModelWarnings {
public:
    // Collects every warning-level and higher Qt message, including those the model tester reports
    // in Warning mode. The list is static because the handler is a plain function. It is cleared
    // on construction, and the previous handler comes back on destruction.
    ModelWarnings() { s_Messages.clear(); m_Previous = qInstallMessageHandler(&Handler); }
    ~ModelWarnings() { qInstallMessageHandler(m_Previous); }
    QStringList Messages() const { return s_Messages; }

private:
    static void Handler(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type != QtDebugMsg && type != QtInfoMsg)
            s_Messages << message;
    }
    static inline QStringList s_Messages;
    QtMessageHandler m_Previous;
};

// What a view holds: the model's cells as they were when the model last reported them. It
// goes stale exactly when a change was not reported.
class TModelMirror {
public:
    // The mirror follows the model only through its signals. Rows are inserted by reading their
    // new cells, rows are removed, cells in a changed rectangle are read again, and a reset
    // rebuilds everything. If Rows() differs from Live(), some change went out without a signal.
    explicit TModelMirror(const QAbstractItemModel& model) : m_Model(model)
    {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &m_Context, [this](const QModelIndex&, int first, int last) {
            for (int r = first; r <= last; ++r)
                m_Rows.insert(r, Row(r));
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &m_Context, [this](const QModelIndex&, int first, int last) {
            // The count is last - first + 1: removing rows 2 to 4 drops 3.
            m_Rows.remove(first, last - first + 1);
        });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &m_Context,
                         [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                             for (int r = topLeft.row(); r <= bottomRight.row(); ++r)
                                 for (int c = topLeft.column(); c <= bottomRight.column(); ++c)
                                     m_Rows[r][c] = Cell(r, c);
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &m_Context, [this] { Rebuild(); });
        Rebuild();
    }
    QList<QStringList> Rows() const { return m_Rows; }
    QList<QStringList> Live() const
    {
        QList<QStringList> rows;
        for (int r = 0; r < m_Model.rowCount(); ++r)
            rows << Row(r);
        return rows;
    }

private:
    // EditRole, so the raw value is compared rather than a display form.
    QString Cell(int r, int c) const { return m_Model.index(r, c).data(Qt::EditRole).toString(); }
    QStringList Row(int r) const
    {
        QStringList cells;
        for (int c = 0; c < m_Model.columnCount(); ++c)
            cells << Cell(r, c);
        return cells;
    }
    void Rebuild() { m_Rows = Live(); }

    const QAbstractItemModel& m_Model;
    // The receiver for every connection, so the connections end when the mirror does.
    QObject m_Context;
    QList<QStringList> m_Rows;
};

TEST_F(MemTableTest, ModelFollowsTheTableUnderTheModelTester)
{
    // Made before the tester and destroyed after it, so the handler is installed for the tester's
    // whole life.
    ModelWarnings warnings;
    TMemTableModel model(&t);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    TModelMirror view(model);
    // ASSERTs inside the lambda return only from the lambda. Column 0 of the model is compared
    // with the table, the mirror with the live model, and any tester warning fails the step.
    auto check = [&](const char* what) {
        ASSERT_EQ(model.rowCount(), t.RecordCount()) << what;
        ASSERT_EQ(model.columnCount(), t.FieldCount()) << what;
        for (int r = 0; r < model.rowCount(); ++r)
            ASSERT_EQ(model.data(model.index(r, 0), Qt::EditRole), t.RowValue(r, 0)) << what;
        ASSERT_EQ(view.Rows(), view.Live()) << what << ": a change went unreported";
        ASSERT_TRUE(warnings.Messages().isEmpty()) << what << ": " << warnings.Messages().join('\n').toStdString();
    };

    AddRows({"A", "B", "C", "D"});
    check("append");
    t.SetRecNo(2);
    // The pending inserted row must already show in the model before it is posted.
    t.Insert();
    F("UID").SetAsString(QStringLiteral("I"));
    check("insert pending");
    t.Cancel();
    check("cancel insert");
    t.Delete();
    check("delete");
    HideDeleted();
    MarkDeleted(QStringLiteral("C"));
    check("hidden on post");
    t.SetFiltered(false);
    check("filter off");
    t.SetFiltered(true);
    check("filter on");
    {
        // Under the guard: 300 rows with statuses 0 to 3 (the status-3 rows are hidden on post),
        // then every visible status-2 row is deleted, all of it reported as one reset when the
        // guard ends.
        TDisableControlsGuard guard(t);
        for (int i = 0; i < 300; ++i)
            Add(QStringLiteral("R%1").arg(i), i % 4);
        t.First();
        while (!t.Eof()) {
            if (F("STATUS").AsInteger() == 2)
                t.Delete();
            else
                t.Next();
        }
    }
    check("bulk update");
    t.Last();
    t.Edit();
    F("NAME").SetAsString(QStringLiteral("edited"));
    t.Cancel();
    check("cancel edit");
    const QByteArray saved = t.SaveToStream();
    t.EmptyTable();
    check("empty");
    t.LoadFromStream(saved);
    check("load");
    // A failed load empties the table, and the model must report that too.
    EXPECT_THROW(t.LoadFromStream("garbage"), std::runtime_error);
    check("failed load");
    t.Close();
    check("close");
    // A field added while the table is closed changes the column count the model reports.
    t.AddField(QStringLiteral("MORE"), TFieldType::ftFloat);
    check("field added");
    t.Open();
    AddRows({"X", "Y"});
    check("reopened");
}

TEST_F(MemTableTest, ModelEditsGoThroughTheTable)
{
    AddRows({"A", "B", "C"});
    TMemTableModel model(&t);
    // ColumnOf matches field names without regard to case.
    const int name = model.ColumnOf(QStringLiteral("name"));
    const int status = model.ColumnOf(QStringLiteral("STATUS"));
    const int enabled = model.ColumnOf(QStringLiteral("ENABLED"));
    int posts = 0, changes = 0;
    t.BeforePost = [&](TMemTable&) { ++posts; };
    F("NAME").OnChange = [&](TField&) { ++changes; };
    QSignalSpy dataChanged(&model, &QAbstractItemModel::dataChanged);

    // setData on row 1 moves the table to B, edits the value and posts it. That gives one post,
    // one OnChange and one dataChanged for that cell, and the table ends in browse.
    EXPECT_TRUE(model.setData(model.index(1, name), QStringLiteral("bee")));
    EXPECT_EQ(t.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Uid(), "B");
    EXPECT_EQ(F("NAME").AsString(), "bee");
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(dataChanged.count(), 1);
    EXPECT_EQ(dataChanged.at(0).at(0).toModelIndex(), model.index(1, name));
    EXPECT_EQ(model.data(model.index(1, name)), QStringLiteral("bee"));

    // Committing an unchanged editor posts nothing; a null text stays null.
    EXPECT_TRUE(model.setData(model.index(1, name), QStringLiteral("bee")));
    // A null QString on a null field is no change: the field stays null rather than becoming empty
    // text, and nothing is posted.
    EXPECT_TRUE(model.setData(model.index(0, name), QString()));
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(t.RowValue(0, name).isNull());

    // Refused values and refused rows leave the row as it was.
    EXPECT_FALSE(model.setData(model.index(2, status), QStringLiteral("abc")));
    // "abc" cannot convert to an integer. A BeforePost that throws makes setData return false,
    // leaving the row in browse with NAME still null.
    t.BeforePost = [](TMemTable&) { throw std::runtime_error("refused"); };
    EXPECT_FALSE(model.setData(model.index(2, name), QStringLiteral("never")));
    EXPECT_EQ(t.State(), TDataSetState::dsBrowse);
    EXPECT_TRUE(t.RowValue(2, name).isNull());
    t.BeforePost = nullptr;

    // Booleans are check boxes.
    EXPECT_TRUE(model.flags(model.index(0, enabled)) & Qt::ItemIsUserCheckable);
    // A boolean is shown only as a check state: DisplayRole is invalid, so no "True" or "False"
    // text appears next to the box.
    EXPECT_EQ(model.data(model.index(0, enabled), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    EXPECT_TRUE(model.setData(model.index(0, enabled), int(Qt::Checked), Qt::CheckStateRole));
    EXPECT_EQ(model.data(model.index(0, enabled), Qt::CheckStateRole).toInt(), int(Qt::Checked));
    EXPECT_FALSE(model.data(model.index(0, enabled), Qt::DisplayRole).isValid());

    // Read-only fields and models refuse edits.
    F("UID").SetReadOnly(true);
    // A read-only field loses ItemIsEditable and refuses setData; a read-only model refuses every
    // column.
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.setData(model.index(0, 0), QStringLiteral("Z")));
    model.SetReadOnly(true);
    EXPECT_FALSE(model.setData(model.index(0, name), QStringLiteral("Z")));
    model.SetReadOnly(false);

    // A row being edited by code takes the value without being posted; editing another row
    // posts it first.
    t.Locate(QStringLiteral("UID"), QStringLiteral("C"));
    // While code edits C, setData on C's own row only sets the value. setData on another row posts
    // C first, then edits and posts A.
    t.Edit();
    EXPECT_TRUE(model.setData(model.index(2, name), QStringLiteral("sea")));
    EXPECT_EQ(t.State(), TDataSetState::dsEdit);
    EXPECT_TRUE(model.setData(model.index(0, name), QStringLiteral("ay")));
    EXPECT_EQ(t.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Column(t, QStringLiteral("NAME")), QStringList({"ay", "bee", "sea"}));

    // An edit the filter rejects takes the row out of the model.
    HideDeleted();
    // Setting status 3 through the model posts the row, and the filter then hides it, so the model
    // drops to 2 rows.
    EXPECT_TRUE(model.setData(model.index(1, status), 3));
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(Column(t, QStringLiteral("UID")), QStringList({"A", "C"}));
}

TEST_F(MemTableTest, ModelHeadersAndCurrentRow)
{
    AddRows({"A", "B"});
    TMemTableModel model(&t);
    // The header defaults to the field name. SetCaption finds the field without regard to case and
    // sends one headerDataChanged.
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "NAME");
    QSignalSpy headers(&model, &QAbstractItemModel::headerDataChanged);
    model.SetCaption(QStringLiteral("name"), QStringLiteral("Name of the zone"));
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Name of the zone");
    EXPECT_EQ(headers.count(), 1);

    QSignalSpy current(&model, &TMemTableModel::CurrentRowChanged);
    // CurrentRow counts from 0: B, the current row at RecNo 2, is row 1. SetCurrentRow(0) moves
    // the table to A and reports row 0.
    EXPECT_EQ(model.CurrentRow(), 1);
    model.SetCurrentRow(0);
    EXPECT_EQ(Uid(), "A");
    ASSERT_EQ(current.count(), 1);
    EXPECT_EQ(current.at(0).at(0).toInt(), 0);

    // A table that goes away leaves an empty model behind.
    auto* owned = new TMemTable(QStringLiteral("mdOwned"));
    // The table is deleted while a model still points at it. The model must fall back to no rows,
    // no columns and a null Table(), with no warning from the tester.
    owned->AddField(QStringLiteral("X"), TFieldType::ftInteger);
    owned->Open();
    owned->Append();
    owned->Post();
    TMemTableModel other(owned);
    ModelWarnings warnings;
    QAbstractItemModelTester tester(&other, QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(other.rowCount(), 1);
    delete owned;
    EXPECT_EQ(other.rowCount(), 0);
    EXPECT_EQ(other.columnCount(), 0);
    EXPECT_EQ(other.Table(), nullptr);
    EXPECT_TRUE(warnings.Messages().isEmpty()) << warnings.Messages().join('\n').toStdString();
}

}   // namespace
