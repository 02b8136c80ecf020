// Test helpers for libmapi32: a private profile directory per test, a
// logged-on session on the embedded default profile, folder lookup by
// name and small builders of property values.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mapi/fault.h"
#include "mapi/holders.h"
#include "mapi/mapi.h"
#include "mapi/profile.h"

namespace mapitest {

// Owners of references and MAPI buffers, from libmapi32.
using mapi::Ref;
using Buffer = mapi::Buffer<>;

// The value borrows the text and frees nothing, so s must outlive every use of the result. The
// cast is needed because lpszA is not const.
inline SPropValue str(ULONG tag, const char* s) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.lpszA = const_cast<char*>(s);
  return v;
}
inline SPropValue lng(ULONG tag, LONG n) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.l = n;
  return v;
}
inline SPropValue boolean(ULONG tag, bool b) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.b = b;
  return v;
}
// Splits the 64-bit count into the two halves of a FILETIME. 116444736000000000, the start of
// 1970, is 0x019DB1DED53E8000 and gives high 0x019DB1DE and low 0xD53E8000.
inline SPropValue systime(ULONG tag, std::int64_t ticks) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.ft.dwLowDateTime = DWORD(std::uint64_t(ticks) & 0xFFFFFFFF);
  v.Value.ft.dwHighDateTime = DWORD(std::uint64_t(ticks) >> 32);
  return v;
}
// Points into the caller's vector without copying. The vector must stay alive and must not grow
// while the value is in use; the non-const reference keeps a temporary from being passed.
inline SPropValue bin(ULONG tag, std::vector<BYTE>& bytes) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.bin.cb = ULONG(bytes.size());
  v.Value.bin.lpb = bytes.data();
  return v;
}

// Keeps the pointer to value, which must outlive the restriction. The tag is taken from the value,
// so the column tested and the value compared have the same type.
inline SRestriction propEq(SPropValue* value, ULONG relop = RELOP_EQ) {
  SRestriction r{};
  r.rt = RES_PROPERTY;
  r.res.resProperty.relop = relop;
  r.res.resProperty.ulPropTag = value->ulPropTag;
  r.res.resProperty.lpProp = value;
  return r;
}

// A fresh profile directory and a session on its default profile.
class MapiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the directory name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/mapi-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Must come before the logon, which otherwise would not find its profile in the test's own
    // directory.
    mapi::SetProfileDirectory(dir_);
    mapi::ClearFaults();
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    logon();
  }
  // Undoes SetUp in reverse. Faults are cleared first so that none hits the closing calls, and the
  // directory goes last, when the session no longer uses its files.
  void TearDown() override {
    mapi::ClearFaults();
    closeAll();
    MAPIUninitialize();
    mapi::SetProfileDirectory(std::nullopt);
    std::error_code ec;
    // The overload with an error code does not throw, so a failed cleanup does not turn into a
    // test failure.
    std::filesystem::remove_all(dir_, ec);
  }

  // Can be called again after closeAll, which is how tests get a session opened after they changed
  // the profile.
  void logon() {
    ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_USE_DEFAULT | MAPI_EXTENDED | MAPI_NO_MAIL, session_.put()), S_OK);
    ASSERT_EQ(openStore("Personal Folders", store_), S_OK);
  }
  // The store is released before the session it came from logs off. The null check makes a second
  // call harmless, as when a test has closed everything before TearDown.
  void closeAll() {
    store_.reset();
    if (session_) session_->Logoff(0, 0, 0);
    session_.reset();
  }

  HRESULT openStore(const char* name, Ref<IMsgStore>& out) {
    Ref<IMAPITable> stores;
    HRESULT hr = session_->GetMsgStoresTable(0, stores.put());
    if (FAILED(hr)) return hr;
    SPropValue v = str(PR_DISPLAY_NAME, name);
    SRestriction r = propEq(&v);
    // FindRow moves the table's position to the match, so the QueryRows call after it returns that
    // very row. With no match its error is returned and out is left alone.
    if (FAILED(hr = stores->FindRow(&r, BOOKMARK_BEGINNING, 0))) return hr;
    LPSRowSet rows = nullptr;
    if (FAILED(hr = stores->QueryRows(1, 0, &rows))) return hr;
    SPropValue* eid = PpropFindProp(rows->aRow[0].lpProps, rows->aRow[0].cValues, PR_ENTRYID);
    hr = eid ? session_->OpenMsgStore(0, eid->Value.bin.cb, reinterpret_cast<LPENTRYID>(eid->Value.bin.lpb), nullptr,
                                      MDB_WRITE | MAPI_DEFERRED_ERRORS, out.put())
             : MAPI_E_NOT_FOUND;
    // The entry id points into the row set, so the rows can be freed only after OpenMsgStore has
    // used it.
    FreeProws(rows);
    return hr;
  }

  // Opens a folder of the store named by its entry-id property.
  HRESULT openByProp(ULONG tag, Ref<IMAPIFolder>& out) {
    LPSPropValue v = nullptr;
    HRESULT hr = HrGetOneProp(store_.get(), tag, &v);
    if (FAILED(hr)) return hr;
    ULONG type = 0;
    hr = store_->OpenEntry(v->Value.bin.cb, reinterpret_cast<LPENTRYID>(v->Value.bin.lpb), nullptr, MAPI_MODIFY, &type,
                           out.putAs<IUnknown>());
    // Freed after OpenEntry, because the entry id passed to it lies in this buffer.
    MAPIFreeBuffer(v);
    return hr;
  }

  // A folder directly under the IPM subtree.
  HRESULT openFolder(const char* name, Ref<IMAPIFolder>& out) {
    Ref<IMAPIFolder> root;
    HRESULT hr = openByProp(PR_IPM_SUBTREE_ENTRYID, root);
    if (FAILED(hr)) return hr;
    return openChild(root.get(), name, out);
  }
  static HRESULT openChild(IMAPIFolder* parent, const char* name, Ref<IMAPIFolder>& out) {
    Ref<IMAPITable> h;
    HRESULT hr = parent->GetHierarchyTable(MAPI_DEFERRED_ERRORS, h.put());
    if (FAILED(hr)) return hr;
    // The column order matters: the entry id comes first, so lpProps[0] below is the id. The
    // display name is kept as a column for the search.
    SizedSPropTagArray<2> cols{2, {PR_ENTRYID, PR_DISPLAY_NAME}};
    h->SetColumns(cols.get(), 0);
    SPropValue v = str(PR_DISPLAY_NAME, name);
    SRestriction r = propEq(&v);
    if (FAILED(hr = h->FindRow(&r, BOOKMARK_BEGINNING, 0))) return hr;
    LPSRowSet rows = nullptr;
    if (FAILED(hr = h->QueryRows(1, 0, &rows))) return hr;
    ULONG type = 0;
    SBinary& e = rows->aRow[0].lpProps[0].Value.bin;
    hr = parent->OpenEntry(e.cb, reinterpret_cast<LPENTRYID>(e.lpb), nullptr, MAPI_MODIFY, &type, out.putAs<IUnknown>());
    FreeProws(rows);
    return hr;
  }

  // With keep, a successful save hands the open message and its reference to the caller. In the
  // other cases the message is released here, and after a failure *keep is not written.
  static HRESULT save(IMAPIFolder* folder, std::vector<SPropValue> props, IMessage** keep = nullptr) {
    IMessage* m = nullptr;
    HRESULT hr = folder->CreateMessage(nullptr, 0, &m);
    if (FAILED(hr)) return hr;
    hr = m->SetProps(ULONG(props.size()), props.data(), nullptr);
    // Keeps the message writable, so a test can edit and save the returned object again.
    if (SUCCEEDED(hr)) hr = m->SaveChanges(KEEP_OPEN_READWRITE);
    if (keep && SUCCEEDED(hr)) *keep = m;
    else m->Release();
    return hr;
  }

  static ULONG count(IMAPITable* t) {
    ULONG n = 0;
    EXPECT_EQ(t->GetRowCount(0, &n), S_OK);
    return n;
  }

  // The tag must be of the 8-bit string type, since lpszA is read without a check. The text is
  // copied before its buffer is freed.
  static std::string text(IMAPIProp* obj, ULONG tag) {
    LPSPropValue v = nullptr;
    if (HrGetOneProp(obj, tag, &v) != S_OK) return "<missing>";
    std::string s = v->Value.lpszA;
    MAPIFreeBuffer(v);
    return s;
  }

  // The string column col of every row of the table, from the beginning.
  static std::vector<std::string> column(IMAPITable* t, ULONG tag) {
    // With a single column, lpProps[0] of a row is the wanted value. The table keeps this column
    // set afterwards.
    SizedSPropTagArray<1> cols{1, {tag}};
    EXPECT_EQ(t->SetColumns(cols.get(), 0), S_OK);
    EXPECT_EQ(t->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
    std::vector<std::string> out;
    LPSRowSet rows = nullptr;
    EXPECT_EQ(t->QueryRows(1000, 0, &rows), S_OK);
    // A failed query is only recorded by EXPECT_EQ, so rows can be null here. At most 1000 rows
    // are read.
    for (ULONG k = 0; rows && k < rows->cRows; ++k) {
      const SPropValue& v = rows->aRow[k].lpProps[0];
      // Numbers become decimal text so that they fit the same list; a value of another type, such
      // as an error for a missing property, becomes "<error>".
      if (PROP_TYPE(v.ulPropTag) == PT_STRING8) out.push_back(v.Value.lpszA);
      else if (PROP_TYPE(v.ulPropTag) == PT_LONG) out.push_back(std::to_string(v.Value.l));
      else out.push_back("<error>");
    }
    FreeProws(rows);
    return out;
  }

  std::filesystem::path dir_;
  // Declared before store_, so the store's reference is destroyed first.
  Ref<IMAPISession> session_;
  Ref<IMsgStore> store_;
};

}  // namespace mapitest
