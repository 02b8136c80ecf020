// libmapi32 tables: live contents tables, restrictions of every kind and
// relation, sorting, FindRow from the current row as the converter's
// duplicate search walks it, bookmarks.
#include "mapi_fixture.h"

namespace mapitest {
namespace {

// Fixture for the table tests. gtest builds a new one for each test, so cal_ is opened afresh each
// time, and a test that wants the shared rows calls fill() itself.
class MapiTable : public MapiTest {
 protected:
  // The base class goes first. A failed ASSERT here keeps the test body from running, so the tests
  // can use cal_ without checking it.
  void SetUp() override {
    MapiTest::SetUp();
    ASSERT_EQ(openFolder("Calendar", cal_), S_OK);
  }
  // Undoes SetUp in reverse: the folder reference goes before the base class tears down.
  void TearDown() override {
    cal_.reset();
    MapiTest::TearDown();
  }
  // Saves six messages in a fixed order, and the unsorted results expected below are in that
  // order. An ASSERT that fails in here returns only from fill(), not from the test that called
  // it.
  void fill() {
    struct Item {
      const char* subject;
      LONG importance;
      const char* cls;
    };
    // Case is mixed on purpose, to tell ordering by code unit from ordering that ignores case.
    // Importance 1 and 2 each occur twice, and Delta is the only row of another class.
    const Item items[] = {{"Alpha", 0, "IPM.Appointment"}, {"beta", 1, "IPM.Appointment"},
                          {"Gamma", 2, "IPM.Appointment"}, {"Delta", 1, "IPM.Note"},
                          {"alphabet", 2, "IPM.Appointment"}};
    for (const Item& i : items)
      ASSERT_EQ(save(cal_.get(), {str(PR_SUBJECT, i.subject), lng(PR_IMPORTANCE, i.importance),
                                  str(PR_MESSAGE_CLASS, i.cls)}),
                S_OK);
    // The one row without PR_IMPORTANCE shows what relations, RES_EXIST and sorting do with a
    // missing property.
    ASSERT_EQ(save(cal_.get(), {str(PR_SUBJECT, "no importance"), str(PR_MESSAGE_CLASS, "IPM.Appointment")}), S_OK);
  }
  // Opens a new table for each call, so no restriction or cursor carries over from the previous
  // one. The checks are EXPECT because gtest's ASSERT macros return void and cannot be used in a
  // function that returns a value.
  std::vector<std::string> restricted(SRestriction* r) {
    Ref<IMAPITable> t;
    EXPECT_EQ(cal_->GetContentsTable(0, t.put()), S_OK);
    EXPECT_EQ(t->Restrict(r, 0), S_OK);
    return column(t.get(), PR_SUBJECT);
  }
  Ref<IMAPIFolder> cal_;
};

using Subjects = std::vector<std::string>;

TEST_F(MapiTable, EveryRelationOnNumbersAndText) {
  fill();
  // The cases below hold pointers to these two values, so both must outlive the loop.
  SPropValue one = lng(PR_IMPORTANCE, 1);
  SPropValue gamma = str(PR_SUBJECT, "Gamma");
  // The tag inside value picks the property to compare; the row's property stands on the left and
  // value on the right.
  struct Case {
    SPropValue* value;
    ULONG relop;
    Subjects expected;
  };
  // With value 1, RELOP_LT keeps only importance 0, which is Alpha. For text, 'A' and 'D' come
  // before 'G' while every lower-case letter comes after it, so "alphabet" is greater than
  // "Gamma". The row without importance does have a subject and so takes part in the text cases.
  const Case cases[] = {
      {&one, RELOP_LT, {"Alpha"}},
      {&one, RELOP_LE, {"Alpha", "beta", "Delta"}},
      {&one, RELOP_GT, {"Gamma", "alphabet"}},
      {&one, RELOP_GE, {"beta", "Gamma", "Delta", "alphabet"}},
      {&one, RELOP_EQ, {"beta", "Delta"}},
      {&one, RELOP_NE, {"Alpha", "Gamma", "alphabet"}},  // a missing property satisfies no relation
      {&gamma, RELOP_EQ, {"Gamma"}},
      {&gamma, RELOP_LT, {"Alpha", "Delta"}},  // by code unit: upper case sorts first
      {&gamma, RELOP_GE, {"beta", "Gamma", "alphabet", "no importance"}},
  };
  for (const Case& c : cases) {
    SRestriction r = propEq(c.value, c.relop);
    EXPECT_EQ(restricted(&r), c.expected) << "relop " << c.relop;
  }
}

TEST_F(MapiTable, AndOrNotExistAndContent) {
  fill();
  SPropValue appt = str(PR_MESSAGE_CLASS, "IPM.Appointment");
  SPropValue two = lng(PR_IMPORTANCE, 2);
  SPropValue one = lng(PR_IMPORTANCE, 1);
  SRestriction eqAppt = propEq(&appt), eqTwo = propEq(&two), eqOne = propEq(&one);
  // Copying an SRestriction copies the pointers in it, so appt, one and two must live as long as
  // the arrays do.
  SRestriction pair[] = {eqAppt, eqTwo};
  SRestriction both{RES_AND, {}};
  // The count comes before the array and must match its length.
  both.res.resAnd = {2, pair};
  EXPECT_EQ(restricted(&both), (Subjects{"Gamma", "alphabet"}));
  SRestriction alts[] = {eqOne, eqTwo};
  SRestriction either{RES_OR, {}};
  either.res.resOr = {2, alts};
  // Alpha drops out with importance 0, and the last row because it has none.
  EXPECT_EQ(restricted(&either), (Subjects{"beta", "Gamma", "Delta", "alphabet"}));
  SRestriction notAppt{RES_NOT, {}};
  // The first member is reserved and stays 0; the second points at the condition to negate.
  notAppt.res.resNot = {0, &eqAppt};
  EXPECT_EQ(restricted(&notAppt), (Subjects{"Delta"}));
  SRestriction exists{RES_EXIST, {}};
  exists.res.resExist = {0, PR_IMPORTANCE, 0};
  SRestriction notExists{RES_NOT, {}};
  notExists.res.resNot = {0, &exists};
  // RES_EXIST looks only at whether the property is there. Alpha, with importance 0, has it and is
  // therefore not listed.
  EXPECT_EQ(restricted(&notExists), (Subjects{"no importance"}));
  SPropValue alpha = str(PR_SUBJECT, "ALPHA");
  SRestriction prefix{RES_CONTENT, {}};
  // FL_IGNORECASE is needed for "ALPHA" to match both "Alpha" and "alphabet".
  prefix.res.resContent = {FL_PREFIX | FL_IGNORECASE, PR_SUBJECT, &alpha};
  EXPECT_EQ(restricted(&prefix), (Subjects{"Alpha", "alphabet"}));
  SPropValue ph = str(PR_SUBJECT, "ph");
  SRestriction sub{RES_CONTENT, {}};
  // No FL_IGNORECASE here: "ph" matches as written, in the middle of both subjects.
  sub.res.resContent = {FL_SUBSTRING, PR_SUBJECT, &ph};
  EXPECT_EQ(restricted(&sub), (Subjects{"Alpha", "alphabet"}));
  SRestriction mask{RES_BITMASK, {}};
  // BMR_NEZ keeps rows where the value ANDed with the mask is not zero: 0 & 2 and 1 & 2 give 0, 2
  // & 2 gives 2.
  mask.res.resBitMask = {BMR_NEZ, PR_IMPORTANCE, 2};
  EXPECT_EQ(restricted(&mask), (Subjects{"Gamma", "alphabet"}));
}

TEST_F(MapiTable, SortsByKeysInOrder) {
  fill();
  Ref<IMAPITable> t;
  ASSERT_EQ(cal_->GetContentsTable(0, t.put()), S_OK);
  // Two sort keys and no categories. The subject decides only between rows of equal importance.
  SizedSSortOrderSet<2> sort{2, 0, 0, {{PR_IMPORTANCE, TBL_DESCEND}, {PR_SUBJECT, TBL_ASCEND}}};
  ASSERT_EQ(t->SortTable(sort.get(), 0), S_OK);
  // Importance 2 gives Gamma before alphabet, as upper case sorts first; then 1 gives Delta and
  // beta, then 0 gives Alpha. The row without the key comes last in this descending sort.
  EXPECT_EQ(column(t.get(), PR_SUBJECT), (Subjects{"Gamma", "alphabet", "Delta", "beta", "Alpha", "no importance"}));
  // A sorted table stays sorted as messages arrive.
  ASSERT_EQ(save(cal_.get(), {str(PR_SUBJECT, "Epsilon"), lng(PR_IMPORTANCE, 1)}), S_OK);
  // Epsilon ties with Delta and beta on importance 1 and falls between them by subject.
  EXPECT_EQ(column(t.get(), PR_SUBJECT),
            (Subjects{"Gamma", "alphabet", "Delta", "Epsilon", "beta", "Alpha", "no importance"}));
  LPSSortOrderSet back = nullptr;
  ASSERT_EQ(t->QuerySortOrder(&back), S_OK);
  EXPECT_EQ(back->cSorts, 2u);
  MAPIFreeBuffer(back);
}

TEST_F(MapiTable, LiveTableFollowsSavesMovesAndDeletes) {
  Ref<IMAPITable> t;
  ASSERT_EQ(cal_->GetContentsTable(0, t.put()), S_OK);
  SPropValue appt = str(PR_MESSAGE_CLASS, "IPM.Appointment");
  SRestriction r = propEq(&appt);
  // The restriction is set while the folder is empty, so every row seen later got there through
  // the live table.
  ASSERT_EQ(t->Restrict(&r, 0), S_OK);
  ASSERT_EQ(count(t.get()), 0u);
  Ref<IMessage> a, b;
  ASSERT_EQ(save(cal_.get(), {str(PR_SUBJECT, "a"), appt}, a.put()), S_OK);
  ASSERT_EQ(save(cal_.get(), {str(PR_SUBJECT, "note"), str(PR_MESSAGE_CLASS, "IPM.Note")}), S_OK);
  ASSERT_EQ(save(cal_.get(), {str(PR_SUBJECT, "b"), appt}, b.put()), S_OK);
  EXPECT_EQ(column(t.get(), PR_SUBJECT), (Subjects{"a", "b"}));
  // A message that changes class leaves the restricted view.
  SPropValue note = str(PR_MESSAGE_CLASS, "IPM.Note");
  // The class changes on the open message, and the SaveChanges that follows is what publishes it
  // to the table.
  ASSERT_EQ(a->SetProps(1, &note, nullptr), S_OK);
  ASSERT_EQ(a->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  EXPECT_EQ(column(t.get(), PR_SUBJECT), (Subjects{"b"}));

  Ref<IMAPIFolder> waste;
  ASSERT_EQ(openByProp(PR_IPM_WASTEBASKET_ENTRYID, waste), S_OK);
  Ref<IMAPITable> wt;
  ASSERT_EQ(waste->GetContentsTable(0, wt.put()), S_OK);
  LPSPropValue eid = nullptr;
  ASSERT_EQ(HrGetOneProp(b.get(), PR_ENTRYID, &eid), S_OK);
  // The list points into the buffer of eid, so eid is freed only at the end of the test.
  ENTRYLIST list{1, &eid->Value.bin};
  ASSERT_EQ(cal_->CopyMessages(&list, nullptr, waste.get(), 0, nullptr, MESSAGE_MOVE), S_OK);
  EXPECT_EQ(count(t.get()), 0u);
  EXPECT_EQ(column(wt.get(), PR_SUBJECT), (Subjects{"b"}));
  // The moved message keeps its entry id.
  ULONG type = 0;
  Ref<IMessage> moved;
  // Opens with the id read before the move.
  ASSERT_EQ(session_->OpenEntry(eid->Value.bin.cb, reinterpret_cast<LPENTRYID>(eid->Value.bin.lpb), nullptr, 0, &type,
                                moved.putAs<IUnknown>()),
            S_OK);
  LPSPropValue parent = nullptr;
  ASSERT_EQ(HrGetOneProp(moved.get(), PR_PARENT_ENTRYID, &parent), S_OK);
  MAPIFreeBuffer(parent);
  // Copying keeps the original; deleting removes the copy.
  ASSERT_EQ(waste->CopyMessages(&list, nullptr, cal_.get(), 0, nullptr, 0), S_OK);
  // Without MESSAGE_MOVE the call makes a second message in Calendar, and its class lets it into
  // the restricted view.
  EXPECT_EQ(column(t.get(), PR_SUBJECT), (Subjects{"b"}));
  // The list still names the message in the wastebasket, so that is the one deleted here.
  ASSERT_EQ(waste->DeleteMessages(&list, 0, nullptr, 0), S_OK);
  EXPECT_EQ(count(wt.get()), 0u);
  // MAPI_W_PARTIAL_COMPLETION is a warning and passes SUCCEEDED, so a caller must compare the code
  // itself.
  EXPECT_EQ(waste->DeleteMessages(&list, 0, nullptr, 0), MAPI_W_PARTIAL_COMPLETION);  // already gone
  MAPIFreeBuffer(eid);
}

// The duplicate search: AND of RELOP_EQ on the subject and a named start
// property, walked with FindRow from the current row and QueryRows(1).
TEST_F(MapiTable, FindRowFromTheCurrentRowFindsEveryMatchOnce) {
  GUID appt = PSETID_Appointment;
  MAPINAMEID start{&appt, MNID_ID, {0x820D}};
  LPMAPINAMEID names[] = {&start};
  LPSPropTagArray tags = nullptr;
  ASSERT_EQ(cal_->GetIDsFromNames(1, names, MAPI_CREATE, &tags), S_OK);
  // GetIDsFromNames gives the id without a usable type; the type must be put in before the tag can
  // store or match a time.
  ULONG startTag = CHANGE_PROP_TYPE(tags->aulPropTag[0], PT_SYSTIME);
  MAPIFreeBuffer(tags);
  const char* subjects[] = {"dup", "other", "dup", "dup", "dup"};
  // Rows 0, 3 and 4 match on both subject and start. Row 1 has another subject and row 2 another
  // start, so each half of the AND is needed.
  const std::int64_t starts[] = {1000, 1000, 2000, 1000, 1000};
  for (int k = 0; k < 5; ++k)
    ASSERT_EQ(save(cal_.get(), {str(PR_SUBJECT, subjects[k]), systime(startTag, starts[k]), lng(PR_IMPORTANCE, k)}),
              S_OK);
  Ref<IMAPITable> t;
  ASSERT_EQ(cal_->GetContentsTable(0, t.put()), S_OK);
  // PR_IMPORTANCE is third, hence lpProps[2] below, and it holds the index the row was saved with.
  // The start property is searched on without being a column.
  SizedSPropTagArray<3> cols{3, {PR_ENTRYID, PR_SUBJECT, PR_IMPORTANCE}};
  ASSERT_EQ(t->SetColumns(cols.get(), 0), S_OK);
  SPropValue values[] = {str(PR_SUBJECT, "dup"), systime(startTag, 1000)};
  SRestriction subs[] = {propEq(&values[0]), propEq(&values[1])};
  SRestriction all{RES_AND, {}};
  all.res.resAnd = {2, subs};
  ASSERT_EQ(t->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
  std::vector<LONG> found;
  for (;;) {
    // The search includes the current row, so QueryRows must step past each match or the loop
    // would find it again for ever. It finds 0 and moves to 1, finds 3 and moves to 4, finds 4 and
    // moves to 5, then finds nothing.
    HRESULT hr = t->FindRow(&all, BOOKMARK_CURRENT, 0);
    if (hr == MAPI_E_NOT_FOUND) break;
    ASSERT_EQ(hr, S_OK);
    LPSRowSet rows = nullptr;
    ASSERT_EQ(t->QueryRows(1, 0, &rows), S_OK);
    ASSERT_EQ(rows->cRows, 1u);
    found.push_back(rows->aRow[0].lpProps[2].Value.l);
    FreeProws(rows);
  }
  EXPECT_EQ(found, (std::vector<LONG>{0, 3, 4}));
  // Backwards from the end.
  ASSERT_EQ(t->FindRow(&all, BOOKMARK_END, DIR_BACKWARD), S_OK);
  ULONG row = 0, num = 0, den = 0;
  ASSERT_EQ(t->QueryPosition(&row, &num, &den), S_OK);
  // FindRow leaves the cursor on the row it found, here the last match.
  EXPECT_EQ(row, 4u);
  // A bookmark keeps its row when rows before it go away.
  ASSERT_EQ(t->SeekRow(BOOKMARK_BEGINNING, 3, nullptr), S_OK);
  BOOKMARK bk = 0;
  // Marks the current row, 3; seeking to the bookmark with offset 0 then reports that row.
  ASSERT_EQ(t->CreateBookmark(&bk), S_OK);
  ASSERT_EQ(t->SeekRow(bk, 0, nullptr), S_OK);
  ASSERT_EQ(t->QueryPosition(&row, &num, &den), S_OK);
  EXPECT_EQ(row, 3u);
  EXPECT_EQ(t->FreeBookmark(bk), S_OK);
  // A freed bookmark is no longer valid, so freeing it twice is an error.
  EXPECT_EQ(t->FreeBookmark(bk), MAPI_E_INVALID_BOOKMARK);
}

TEST_F(MapiTable, SeekAndQueryAtTheEdges) {
  for (int k = 0; k < 3; ++k) ASSERT_EQ(save(cal_.get(), {lng(PR_IMPORTANCE, k)}), S_OK);
  Ref<IMAPITable> t;
  ASSERT_EQ(cal_->GetContentsTable(0, t.put()), S_OK);
  LONG sought = 0;
  ASSERT_EQ(t->SeekRow(BOOKMARK_BEGINNING, 10, &sought), S_OK);
  // A seek past the end succeeds and reports the rows really moved: 3 of the 10 asked for. The
  // cursor is then after the last row.
  EXPECT_EQ(sought, 3);
  LPSRowSet rows = nullptr;
  ASSERT_EQ(t->QueryRows(5, 0, &rows), S_OK);
  // Reading at the end is S_OK with an empty row set, which still has to be freed.
  EXPECT_EQ(rows->cRows, 0u);
  FreeProws(rows);
  ASSERT_EQ(t->QueryRows(-2, 0, &rows), S_OK);  // backwards: the two before the cursor, in table order
  ASSERT_EQ(rows->cRows, 2u);
  FreeProws(rows);
  ASSERT_EQ(t->SeekRow(BOOKMARK_CURRENT, -5, &sought), S_OK);
  // The backward read left the cursor on row 1, so only one of the five steps back is possible;
  // the sign gives the direction.
  EXPECT_EQ(sought, -1);
  ASSERT_EQ(t->QueryRows(1, TBL_NOADVANCE, &rows), S_OK);
  FreeProws(rows);
  // Starts at 9 so that the 0 expected below must come from the call. TBL_NOADVANCE has kept the
  // cursor on the first row.
  ULONG row = 9, num = 0, den = 0;
  ASSERT_EQ(t->QueryPosition(&row, &num, &den), S_OK);
  EXPECT_EQ(row, 0u);
  EXPECT_EQ(den, 3u);
}

TEST_F(MapiTable, HierarchyTableListsNewFolders) {
  Ref<IMAPIFolder> root;
  ASSERT_EQ(openByProp(PR_IPM_SUBTREE_ENTRYID, root), S_OK);
  Ref<IMAPITable> h;
  ASSERT_EQ(root->GetHierarchyTable(0, h.put()), S_OK);
  // The subtree may already hold folders, so the test compares with this count and not with a
  // fixed number.
  ULONG before = count(h.get());
  Ref<IMAPIFolder> made;
  ASSERT_EQ(root->CreateFolder(FOLDER_GENERIC, const_cast<char*>("Project"), nullptr, nullptr, 0, made.put()), S_OK);
  EXPECT_EQ(count(h.get()), before + 1);
  // A name already taken is an error unless OPEN_IF_EXISTS is given, as in the next call, which
  // puts the existing folder in made.
  EXPECT_EQ(root->CreateFolder(FOLDER_GENERIC, const_cast<char*>("Project"), nullptr, nullptr, 0, made.put()),
            MAPI_E_COLLISION);
  EXPECT_EQ(root->CreateFolder(FOLDER_GENERIC, const_cast<char*>("Project"), nullptr, nullptr, OPEN_IF_EXISTS,
                               made.put()),
            S_OK);
  SPropValue cls = str(PR_CONTAINER_CLASS, "IPF.Appointment");
  // There is no SaveChanges on the folder: the property is there for the second object opened
  // below.
  ASSERT_EQ(made->SetProps(1, &cls, nullptr), S_OK);
  Ref<IMAPIFolder> again;
  ASSERT_EQ(openChild(root.get(), "Project", again), S_OK);
  EXPECT_EQ(text(again.get(), PR_CONTAINER_CLASS), "IPF.Appointment");
}

}  // namespace
}  // namespace mapitest
