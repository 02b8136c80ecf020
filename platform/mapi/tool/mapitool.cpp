// mapitool: look inside the message stores of a profile and build items
// from their JSON form. Commands: folders, items, dump, mkfolder, create.
// Exit status: 0 done, 2 usage error (bad arguments, an unreadable or
// malformed JSON file, a bad item name), 3 the store failed (cannot log on,
// no such folder or item, a MAPI call refused).
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "folder_path.h"
#include "item_json.h"
#include "mapi/mapi.h"
#include "mapi/profile.h"

namespace {

using mapi::itemjson::Json;
using mapi::Ref;

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitStore = 3;

// The start of an appointment (UTC): PSETID_Appointment, id 0x820D.
constexpr LONG kAppointmentStartId = 0x820D;

// A failure that ends the command with an exit status and a message.
struct Exit {
  // Returned by main as the process's exit status, after it has printed message to standard error
  // behind "mapitool: ".
  int status;
  std::string message;
};

// Both helpers throw instead of calling exit, so the stack unwinds to main and open folders,
// tables and the Session are released on the way. As they never return, callers may use a checked
// value on the very next line, as stored does with its optional.
[[noreturn]] void usage(const std::string& message) { throw Exit{kExitUsage, message}; }
[[noreturn]] void storeFailure(const std::string& message) { throw Exit{kExitStore, message}; }

// One set of options serves every subcommand, and a command reads just its own fields. folder is
// shared: items and create take it as an existing folder, mkfolder as the path of the folder to be
// made.
struct Options {
  std::string profileDir;
  // Kept apart from profileDir so that main can tell an option that was left out from one given
  // with an empty text.
  bool profileDirGiven = false;
  std::string profile;
  std::string folder;
  std::string item;
  std::string containerClass;
  std::string file;
  bool json = false;
  bool paths = false;
};

// Names and subjects are kept in the ANSI code page; the terminal speaks UTF-8.
std::string shown(const std::string& ansi) { return mapi::itemjson::Utf8FromAnsi(ansi).value_or(ansi); }

// A path or name from the command line in the code page the store keeps.
std::string stored(const std::string& utf8) {
  // A character without an ANSI form ends the command instead of being replaced, because a
  // replaced character would name a different folder.
  auto ansi = mapi::itemjson::AnsiFromUtf8(utf8);
  if (!ansi) usage("\"" + utf8 + "\" has a character that the ANSI code page cannot hold");
  return *ansi;
}

// ---- The session -------------------------------------------------------------

class Session {
 public:
  // The profile directory has to be set before the logon, which looks the profile up in it.
  // Without --profile-dir the call is skipped and the directory stays as the library finds it.
  explicit Session(const Options& o) {
    if (o.profileDirGiven) mapi::SetProfileDirectory(std::filesystem::path(o.profileDir));
    if (HRESULT hr = MAPIInitialize(nullptr); FAILED(hr))
      storeFailure("cannot start MAPI (" + mapi::tool::ResultText(hr) + ")");
    initialized_ = true;
    // An empty --profile asks for the default profile. A named one is passed as explicit, and its
    // name then goes in the second argument of MAPILogonEx.
    ULONG flags = MAPI_EXTENDED | MAPI_NEW_SESSION | (o.profile.empty() ? MAPI_USE_DEFAULT : MAPI_EXPLICIT_PROFILE);
    // A local copy, since MAPILogonEx takes a pointer to non-const characters and the options are
    // const.
    std::string name = o.profile;
    HRESULT hr = MAPILogonEx(0, name.empty() ? nullptr : name.data(), nullptr, flags, session_.put());
    if (FAILED(hr)) {
      std::string dir = mapi::ProfileDirectory().string();
      // Just a failed logon with a named profile is reported as a missing profile. The same result
      // for the default profile gets the wider message below.
      if (hr == MAPI_E_LOGON_FAILED && !o.profile.empty())
        storeFailure("no profile \"" + o.profile + "\" in " + dir + " (" + mapi::tool::ResultText(hr) + ")");
      storeFailure("cannot log on to the profile in " + dir + " (" + mapi::tool::ResultText(hr) +
                   "); check that the directory is readable and its profiles.json is intact, or give another with "
                   "--profile-dir");
    }
  }
  // The order matters: log off, release the session, then shut MAPI down. Left to the member's own
  // destructor, the release would come after this body, when MAPI is already uninitialized.
  ~Session() {
    if (session_.get()) session_->Logoff(0, 0, 0);
    session_.reset();
    if (initialized_) MAPIUninitialize();
  }
  // The pointer is borrowed and ends with the Session. Commands declare their Session before the
  // folders, tables and messages they open, so those are destroyed first.
  IMAPISession* get() const { return session_.get(); }

 private:
  bool initialized_ = false;
  Ref<IMAPISession> session_;
};

// Members are destroyed in reverse order, so the folder is let go before the store it came from.
struct OpenFolder {
  Ref<IMsgStore> store;
  Ref<IMAPIFolder> folder;
};

// path is UTF-8 and is converted here, so callers pass command-line text or the result of shown,
// not raw names from the store. A bad path ends with the usage status and other failures with the
// store status, so the caller always gets an opened folder.
OpenFolder openFolder(IMAPISession* session, const std::string& path, bool write) {
  OpenFolder f;
  std::string error;
  HRESULT hr = mapi::tool::OpenFolderByPath(session, stored(path), write, f.store.put(), f.folder.put(), error);
  if (hr == MAPI_E_INVALID_PARAMETER) usage(shown(error));
  if (FAILED(hr)) storeFailure(shown(error));
  return f;
}

// Terminal columns of a UTF-8 text (one per character).
std::size_t columns(const std::string& utf8) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. For "é", bytes C3 A9, C3
  // & C0 is C0 and adds one, while A9 & C0 is 80 and adds none, which gives one column.
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

std::string hexOf(const std::string& bytes) { return mapi::itemjson::HexText(bytes.data(), bytes.size()); }

// ---- folders -----------------------------------------------------------------

int cmdFolders(const Options& o) {
  Session session(o);
  std::vector<mapi::tool::StoreRow> stores;
  if (HRESULT hr = mapi::tool::ListStores(session.get(), stores); FAILED(hr))
    storeFailure("cannot list the stores (" + mapi::tool::ResultText(hr) + ")");
  for (const mapi::tool::StoreRow& row : stores) {
    std::cout << shown(row.name) << (row.isDefault ? "  (default store)" : "") << "\n";
    // openFolder expects UTF-8 and converts back to ANSI, so the store's ANSI name has to go
    // through shown first.
    OpenFolder f = openFolder(session.get(), shown(row.name), false);
    std::vector<mapi::tool::FolderNode> nodes;
    if (HRESULT hr = mapi::tool::WalkFolders(f.folder.get(), nodes); FAILED(hr))
      storeFailure("cannot walk the folders of \"" + shown(row.name) + "\" (" + mapi::tool::ResultText(hr) + ")");
    // Names are shown as a tree, or as the paths the other commands take.
    std::vector<std::string> labels;
    // The names of the folders above the current node, indexed by depth, already in UTF-8.
    std::vector<std::string> trail;
    std::size_t width = 0;
    for (const auto& node : nodes) {
      // Cuts off what an earlier, deeper branch left behind. With the trail at Calendar, Work, a
      // following node Notes of depth 0 empties it before Notes is pushed. This relies on the walk
      // listing a parent before its children and starting at depth 0.
      trail.resize(std::size_t(node.depth));
      std::string label;
      if (o.paths) {
        label = shown(row.name);
        for (const std::string& t : trail) label += "\\" + t;
        label += "\\" + shown(node.name);
      } else {
        // Depth 0 is indented by 2 spaces and depth 2 by 6, so the trees stand in from the store's
        // name.
        label = std::string(2 + 2 * std::size_t(node.depth), ' ') + shown(node.name);
      }
      trail.push_back(shown(node.name));
      width = std::max(width, columns(label));
      labels.push_back(std::move(label));
    }
    // A second pass is needed because the column width is known only once every label of the store
    // has been measured.
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      const auto& node = nodes[k];
      std::string cls = node.containerClass.empty() ? "-" : node.containerClass;
      // The padding is made by hand because a printf field width counts bytes, which would shift
      // rows with non-ASCII names. width is the largest label width, so the subtraction cannot go
      // below zero.
      std::string pad(width - columns(labels[k]), ' ');
      std::printf("%s%s  %-18s %6ld %s\n", labels[k].c_str(), pad.c_str(), shown(cls).c_str(), node.itemCount,
                  node.itemCount == 1 ? "item" : "items");
    }
    std::fflush(stdout);
  }
  return kExitOk;
}

// ---- items -------------------------------------------------------------------

int cmdItems(const Options& o) {
  Session session(o);
  OpenFolder f = openFolder(session.get(), o.folder, false);
  Ref<IMAPITable> table;
  if (HRESULT hr = f.folder->GetContentsTable(0, table.put()); FAILED(hr))
    storeFailure("cannot read the contents of \"" + o.folder + "\" (" + mapi::tool::ResultText(hr) + ")");
  // An appointment's start is a named property; a store that never named it has none.
  GUID set = PSETID_Appointment;
  // The structure only points to set, and names only points to the structure, so all three must
  // stay alive until GetIDsFromNames returns.
  MAPINAMEID startName{&set, MNID_ID, {kAppointmentStartId}};
  LPMAPINAMEID names[] = {&startName};
  LPSPropTagArray ids = nullptr;
  // PR_NULL marks "no start property in this store". It still fills the fourth column, so the row
  // layout is the same either way.
  ULONG startTag = PR_NULL;
  // The flags are 0, not MAPI_CREATE, so listing a folder never adds a name to the store. A name
  // that cannot be resolved is no failure of the command: startTag stays PR_NULL and the start
  // column shows "-". The type is set here because the call yields just the property id.
  if (SUCCEEDED(f.store->GetIDsFromNames(1, names, 0, &ids)) && ids && ids->cValues == 1 &&
      PROP_TYPE(ids->aulPropTag[0]) != PT_ERROR)
    startTag = PROP_TAG(PT_SYSTIME, PROP_ID(ids->aulPropTag[0]));
  MAPIFreeBuffer(ids);
  // The order fixes the indexes used on each row below: 0 entry id, 1 message class, 2 subject, 3
  // start.
  SizedSPropTagArray<4> columns{4, {PR_ENTRYID, PR_MESSAGE_CLASS, PR_SUBJECT, startTag}};
  if (HRESULT hr = table->SetColumns(columns.get(), 0); FAILED(hr))
    storeFailure("cannot read the contents of \"" + o.folder + "\" (" + mapi::tool::ResultText(hr) + ")");
  // A column an item lacks comes back with an error type in its tag, and its value is then no
  // string pointer. Comparing the whole tag before touching lpszA guards against reading it as
  // one.
  auto text = [](const SPropValue& v, ULONG tag) {
    return v.ulPropTag == tag && v.Value.lpszA ? std::string(v.Value.lpszA) : std::string("-");
  };
  long number = 0;
  // Reads batches of up to 200 rows until one comes back empty. number is not reset between
  // batches, so the first row of a full second batch is item 201, the number that dump accepts
  // after the '#'.
  for (;;) {
    LPSRowSet rows = nullptr;
    if (HRESULT hr = table->QueryRows(200, 0, &rows); FAILED(hr))
      storeFailure("cannot read the contents of \"" + o.folder + "\" (" + mapi::tool::ResultText(hr) + ")");
    // row and its property pointers below lead into this memory, so hold must stay in scope for
    // the whole batch.
    mapi::RowSet hold(rows);
    if (!rows || rows->cRows == 0) break;
    for (ULONG r = 0; r < rows->cRows; ++r) {
      const SRow& row = rows->aRow[r];
      if (row.cValues < 4) continue;
      std::string id;
      if (row.lpProps[0].ulPropTag == PR_ENTRYID)
        id = mapi::itemjson::HexText(row.lpProps[0].Value.bin.lpb, row.lpProps[0].Value.bin.cb);
      // "2024-03-01 09:00" of "2024-03-01T09:00:00Z".
      std::string start = "-";
      // Both tests are needed. Without the first, a column returned as PR_NULL would equal
      // startTag and its value would be formatted as a time. The second drops items that have no
      // start.
      if (startTag != PR_NULL && row.lpProps[3].ulPropTag == startTag)
        start = mapi::itemjson::FileTimeText(row.lpProps[3].Value.ft).substr(0, 16).replace(10, 1, " ");
      std::printf("%5ld  %s  %-20s %-16s  %s\n", ++number, id.c_str(),
                  shown(text(row.lpProps[1], PR_MESSAGE_CLASS)).c_str(), start.c_str(),
                  shown(text(row.lpProps[2], PR_SUBJECT)).c_str());
    }
  }
  // The notice goes to standard error and the status is still 0, so a script sees an empty list
  // and not a failure.
  if (number == 0) std::fprintf(stderr, "mapitool: \"%s\" holds no items\n", o.folder.c_str());
  return kExitOk;
}

// ---- dump --------------------------------------------------------------------

// ITEM is a hexadecimal entry id, or FOLDER#N: the N-th item (from 1) as
// `mapitool items FOLDER` numbers them.
Ref<IMessage> openItem(IMAPISession* session, const std::string& item) {
  std::string entryId;
  // The last '#' is taken, so a folder name may hold one itself: "Store\C#Notes#3" is item 3 of
  // "Store\C#Notes". If anything but digits follows it, the text is tried as an entry id.
  std::size_t hash = item.rfind('#');
  if (hash != std::string::npos && hash + 1 < item.size() &&
      item.find_first_not_of("0123456789", hash + 1) == std::string::npos) {
    // Nine digits reach at most 999999999, which fits a 32-bit LONG, so neither stol nor the casts
    // below can overflow. Leading zeros count as digits too.
    if (item.size() - hash - 1 > 9) usage("\"" + item + "\": no folder holds that many items");
    long n = std::stol(item.substr(hash + 1));
    std::string path = item.substr(0, hash);
    OpenFolder f = openFolder(session, path, false);
    Ref<IMAPITable> table;
    SizedSPropTagArray<1> columns{1, {PR_ENTRYID}};
    HRESULT hr = f.folder->GetContentsTable(0, table.put());
    if (SUCCEEDED(hr)) hr = table->SetColumns(columns.get(), 0);
    LONG sought = 0;
    // sought receives the number of rows really moved. In a folder of 5 items, #9 asks for 8 and
    // moves fewer, so the query is skipped and rows stays null. #1 needs no seek, as 0 equals n -
    // 1, and #0 is stopped by n >= 1. All such misses end in the "has no item" message.
    if (SUCCEEDED(hr) && n > 1) hr = table->SeekRow(BOOKMARK_BEGINNING, LONG(n - 1), &sought);
    LPSRowSet rows = nullptr;
    if (SUCCEEDED(hr) && n >= 1 && sought == LONG(n - 1)) hr = table->QueryRows(1, 0, &rows);
    mapi::RowSet hold(rows);
    if (FAILED(hr)) storeFailure("cannot read the contents of \"" + path + "\" (" + mapi::tool::ResultText(hr) + ")");
    if (!rows || rows->cRows == 0 || rows->aRow[0].lpProps[0].ulPropTag != PR_ENTRYID)
      storeFailure("\"" + path + "\" has no item " + std::to_string(n) + " (mapitool items lists them)");
    const SBinary& bin = rows->aRow[0].lpProps[0].Value.bin;
    // The bytes are copied because bin points into the row set, which is gone after this block.
    entryId.assign(reinterpret_cast<const char*>(bin.lpb), bin.cb);
  } else {
    // Text with an odd length or a character that is not hexadecimal gives no bytes, and an empty
    // argument gives none either; both are usage errors.
    auto bytes = mapi::itemjson::BytesFromHex(item);
    if (!bytes || bytes->empty()) usage("\"" + item + "\" is neither an entry id in hexadecimal nor FOLDER#N");
    entryId = std::move(*bytes);
  }
  ULONG type = 0;
  Ref<IUnknown> unk;
  HRESULT hr = session->OpenEntry(ULONG(entryId.size()), reinterpret_cast<LPENTRYID>(entryId.data()), nullptr, 0, &type,
                                  unk.put());
  if (FAILED(hr)) storeFailure("cannot open item " + hexOf(entryId) + " (" + mapi::tool::ResultText(hr) + ")");
  // This check has to come before the cast below: static_cast tests nothing at run time, and an
  // entry id can just as well name a folder or a store.
  if (type != MAPI_MESSAGE) storeFailure("entry id " + hexOf(entryId) + " names no message");
  return Ref<IMessage>(static_cast<IMessage*>(unk.release()));
}

// Prints the value part of one property entry without a line end. dump() quotes and escapes text,
// so a line break within a body appears as \n and the property stays on one line.
void printValue(const Json& entry) {
  if (entry.contains("value"))
    std::cout << entry["value"].dump();
  else if (entry.contains("hex"))
    std::cout << "hex " << entry["hex"].dump();
  else if (entry.contains("error"))
    std::cout << "(error " << entry["error"].get<std::string>() << ")";
  else
    std::cout << "(object)";
}

// Entries come in two shapes: those with "tag" are named by that tag, the others by property set
// plus id or name. Both are brought to the same columns of tag, key and type.
void printProperties(const Json& props, const std::string& indent) {
  for (const Json& p : props) {
    std::string key, tag, type;
    if (p.contains("tag")) {
      std::string t = p["tag"].get<std::string>();
      auto numeric = mapi::itemjson::TagFromText(t);
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "0x%08X", unsigned(numeric.value_or(0)));
      tag = buffer;
      // The key is left empty when the entry's tag is already the number, so it is not printed
      // twice. "PR_SUBJECT" shows 0x0037001E and PR_SUBJECT, while "0x0037001E" shows the number
      // alone.
      key = t == tag ? std::string() : t;
      type = mapi::itemjson::TypeName(PROP_TYPE(numeric.value_or(0)));
    } else {
      // cmdDump asks for local tags in text mode, which is what fills this column; "?" stands in
      // when an entry has none.
      tag = p.value("localTag", std::string("?"));
      key = p["set"].get<std::string>() +
            (p.contains("id") ? " id " + p["id"].get<std::string>() : " name \"" + p["name"].get<std::string>() + "\"");
      type = p["type"].get<std::string>();
    }
    // printf writes the start of the line and std::cout the rest. That keeps its order only while
    // the C++ streams stay synchronized with stdio, which is their default.
    std::printf("%s%s  %-40s %-14s ", indent.c_str(), tag.c_str(), key.c_str(), type.c_str());
    printValue(p);
    std::cout << "\n";
  }
}

// Calls itself for embedded messages, which have the same form as the item, and indents each level
// by six more spaces. "properties" must be present at every level, since operator[] on a const
// Json does not allow a missing key; the optional lists are tested with contains first.
void printItem(const Json& item, const std::string& indent) {
  std::cout << indent << "properties:\n";
  printProperties(item["properties"], indent + "  ");
  if (item.contains("recipients")) {
    std::cout << indent << "recipients (" << item["recipients"].size() << "):\n";
    for (std::size_t k = 0; k < item["recipients"].size(); ++k) {
      std::cout << indent << "  recipient " << k << ":\n";
      printProperties(item["recipients"][k]["properties"], indent + "    ");
    }
  }
  if (item.contains("attachments")) {
    std::cout << indent << "attachments (" << item["attachments"].size() << "):\n";
    for (std::size_t k = 0; k < item["attachments"].size(); ++k) {
      const Json& a = item["attachments"][k];
      std::cout << indent << "  attachment " << k << ":\n";
      printProperties(a["properties"], indent + "    ");
      if (a.contains("message")) {
        std::cout << indent << "    embedded message:\n";
        printItem(a["message"], indent + "      ");
      }
    }
  }
}

int cmdDump(const Options& o) {
  Session session(o);
  Ref<IMessage> msg = openItem(session.get(), o.item);
  mapi::itemjson::ReadOptions read;
  // The JSON output leaves out computed properties and local tags, so it can be fed to create. The
  // text output is for reading and shows both.
  read.computed = !o.json;
  read.localTags = !o.json;
  Json item;
  // The item is read in full before anything is printed, so a failed read leaves standard output
  // empty.
  if (auto st = mapi::itemjson::ReadItem(msg.get(), item, read); !st.ok()) storeFailure("dump: " + st.message);
  if (o.json) {
    std::cout << mapi::itemjson::FormatItem(item) << "\n";
  } else {
    std::cout << "item " << o.item << "\n";
    printItem(item, "  ");
  }
  return kExitOk;
}

// ---- mkfolder ------------------------------------------------------------------

int cmdMkfolder(const Options& o) {
  // The arguments are checked before the Session is made, so a usage error does not touch the
  // profile. A path of one part names just a store, and a store cannot be created here.
  std::vector<std::string> parts = mapi::tool::SplitFolderPath(o.folder);
  if (parts.size() < 2) usage("give the new folder's path with its store: \"Personal Folders\\Work\"");
  if (o.containerClass.empty()) usage("give the folder's container class, e.g. IPF.Appointment");
  std::string parentPath;
  // Joins all parts but the last: Personal Folders, Calendar, Work gives "Personal
  // Folders\Calendar" as the parent, and Work is left as the new name.
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) parentPath += (k ? "\\" : "") + parts[k];
  Session session(o);
  OpenFolder parent = openFolder(session.get(), parentPath, true);
  Ref<IMAPIFolder> folder;
  std::string name = stored(parts.back());
  // With flags of 0 an existing folder of this name is not opened but reported as
  // MAPI_E_COLLISION, so its class is never overwritten.
  HRESULT hr = parent.folder->CreateFolder(FOLDER_GENERIC, name.data(), nullptr, nullptr, 0, folder.put());
  if (hr == MAPI_E_COLLISION) storeFailure("\"" + parentPath + "\" already has a folder \"" + parts.back() + "\"");
  if (FAILED(hr))
    storeFailure("cannot create \"" + parts.back() + "\" in \"" + parentPath + "\" (" + mapi::tool::ResultText(hr) +
                 ")");
  SPropValue cls{};
  cls.ulPropTag = PR_CONTAINER_CLASS;
  // cls only points into this string, so it must outlive the HrSetOneProp call.
  std::string clsText = stored(o.containerClass);
  cls.Value.lpszA = clsText.data();
  hr = HrSetOneProp(folder.get(), &cls);
  if (SUCCEEDED(hr)) hr = folder->SaveChanges(0);
  // By now the folder exists and is not removed again, hence the wording. Running the same command
  // once more would end in the collision message.
  if (FAILED(hr))
    storeFailure("created \"" + parts.back() + "\" but could not set its class (" + mapi::tool::ResultText(hr) + ")");
  std::cout << "created " << parentPath << "\\" << parts.back() << " (" << o.containerClass << ")\n";
  return kExitOk;
}

// ---- create --------------------------------------------------------------------

Json readJsonFile(const std::string& file) {
  std::string text;
  if (file == "-") {
    std::ostringstream in;
    in << std::cin.rdbuf();
    text = in.str();
  } else {
    std::ifstream in(file, std::ios::binary);
    if (!in) usage("cannot read \"" + file + "\"");
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
  }
  // Only a syntax error is turned into a usage error here. Whether the values form an item is
  // checked later, by cmdCreate and CreateItem.
  try {
    return Json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    usage("\"" + file + "\" is not valid JSON: " + e.what());
  }
}

int cmdCreate(const Options& o) {
  // items holds pointers into doc, so doc must stay alive and unchanged until the last item is
  // written.
  Json doc = readJsonFile(o.file);
  // One item, or an array of items each saved on its own.
  std::vector<const Json*> items;
  if (doc.is_array()) {
    for (const Json& item : doc) items.push_back(&item);
  } else {
    items.push_back(&doc);
  }
  if (items.empty()) usage("\"" + o.file + "\" holds no item");
  // All items are checked before the logon, so a file such as [{}, 5] saves nothing. Faults inside
  // an item show up only when its turn comes, after the earlier ones were saved.
  for (const Json* item : items)
    if (!item->is_object()) usage("\"" + o.file + "\": an item must be a JSON object");
  Session session(o);
  OpenFolder f = openFolder(session.get(), o.folder, true);
  for (std::size_t k = 0; k < items.size(); ++k) {
    std::string entryId;
    auto st = mapi::itemjson::CreateItem(f.folder.get(), *items[k], &entryId);
    // Stops at the first failure and leaves the saved items in place. k counts from 0, so it is
    // both the failing index and the number already saved: if the third of four fails, the message
    // says "item 2" and "the 2 items before it were saved".
    if (!st.ok()) {
      std::string which = items.size() > 1 ? "item " + std::to_string(k) + ": " : "";
      std::string done = k > 0 ? " (the " + std::to_string(k) + " items before it were saved)" : "";
      std::string message = "create: " + which + st.message + done;
      // CreateItem reports a malformed item with this result, so it ends as a usage error like bad
      // JSON.
      if (st.hr == MAPI_E_INVALID_PARAMETER) usage(message);
      storeFailure(message);
    }
    // Printed right after each save, so the ids of the saved items are out even if a later one
    // fails. dump takes this text as its ITEM.
    std::cout << hexOf(entryId) << "\n";
  }
  return kExitOk;
}

// ---- Command line --------------------------------------------------------------

const char* kFooter = R"(Folders are named by backslash paths: the store, then the folders below
its top ("Personal Folders\Calendar"). The profile directory is --profile-dir,
else $PNAPPT_PROFILE_DIR, else $XDG_DATA_HOME/pnappt (~/.local/share/pnappt);
a directory without a profile gets the default one on first use.
Exit status: 0 done, 2 usage error, 3 the store failed.

Examples:
  mapitool folders
  mapitool --profile-dir /tmp/store items "Personal Folders\Calendar"
  mapitool dump "Personal Folders\Calendar#1"
  mapitool mkfolder "Personal Folders\Work" IPF.Appointment
  mapitool create "Personal Folders\Work" meeting.json
Run mapitool COMMAND --help for each command's own examples.
)";

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"mapitool: look inside MAPI message stores and build items from JSON", "mapitool"};
  app.footer(std::string("\n") + kFooter);
  app.require_subcommand(1);
  // Lets the profile options stand after the subcommand as well, as in "items FOLDER --profile-dir
  // DIR". Subcommands inherit the setting when they are added, so it must come before them.
  app.fallthrough();
  // CLI11 keeps references to these fields and fills them during parse, so o must outlive app's
  // use of them.
  Options o;
  app.add_option("--profile-dir", o.profileDir, "Directory of profiles and stores")->type_name("DIR");
  app.add_option("--profile", o.profile, "Profile to log on to (default: the default profile)")->type_name("NAME");

  auto* folders = app.add_subcommand("folders", "List the stores and their folder trees with classes and item counts");
  folders->add_flag("--paths", o.paths, "Show each folder by its full path instead of as a tree");
  folders->footer("\nExamples:\n  mapitool folders\n  mapitool --profile-dir /tmp/p folders --paths\n");

  auto* items =
      app.add_subcommand("items", "List the items of a folder: number, entry id, message class, start (UTC), subject");
  items->add_option("FOLDER", o.folder, "Folder path, e.g. \"Personal Folders\\Calendar\"")->required();
  items->footer("\nExamples:\n  mapitool items \"Personal Folders\\Calendar\"\n");

  auto* dump = app.add_subcommand("dump", "Show an item's properties, recipients, attachments and embedded messages");
  dump->add_option("ITEM", o.item, "Entry id in hexadecimal, or FOLDER#N for the N-th item that `items` lists")
      ->required();
  dump->add_flag("--json", o.json, "Print the item in the JSON form that `create` reads");
  dump->footer(
      "\nNamed properties are shown by property set and id or name, with the tag\n"
      "this store gave them.\n\nExamples:\n"
      "  mapitool dump \"Personal Folders\\Calendar#1\"\n"
      "  mapitool dump 00000000A1B2...  --json > item.json\n");

  auto* mkfolder = app.add_subcommand("mkfolder", "Create a folder with a container class");
  mkfolder->add_option("PATH", o.folder, "Path of the new folder; its parent must exist")->required();
  mkfolder->add_option("CLASS", o.containerClass, "Container class, e.g. IPF.Appointment")->required();
  mkfolder->footer("\nExamples:\n  mapitool mkfolder \"Personal Folders\\Calendar\\Work\" IPF.Appointment\n");

  auto* create = app.add_subcommand("create", "Create items in a folder from a JSON file (see the README)");
  // Positional arguments are matched in the order they are added, so FOLDER has to stay ahead of
  // FILE.
  create->add_option("FOLDER", o.folder, "Folder path, e.g. \"Personal Folders\\Calendar\"")->required();
  create->add_option("FILE", o.file, "JSON file with one item or an array of items; - reads standard input")
      ->required();
  create->footer(
      "\nPrints the entry id of each item saved. Example item:\n"
      "  {\"properties\": [\n"
      "     {\"tag\": \"PR_MESSAGE_CLASS\", \"value\": \"IPM.Appointment\"},\n"
      "     {\"tag\": \"PR_SUBJECT\", \"value\": \"Team meeting\"},\n"
      "     {\"set\": \"PSETID_Appointment\", \"id\": \"0x820D\", \"type\": \"PT_SYSTIME\",\n"
      "      \"value\": \"2024-03-01T09:00:00Z\"}]}\n\nExamples:\n"
      "  mapitool create \"Personal Folders\\Calendar\" meeting.json\n"
      "  mapitool dump 0000...  --json | mapitool create \"Personal Folders\\Notes\" -\n");

  try {
    // Help requests are exceptions derived from ParseError, so their handlers stand first and
    // return CLI11's own status. For real errors app.exit just prints the message; its code is
    // dropped in favour of the usage status.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }

  try {
    // An empty directory would silently mean the user's real profiles.
    o.profileDirGiven = app.count("--profile-dir") > 0;
    if (o.profileDirGiven && o.profileDir.empty()) usage("--profile-dir needs a directory");
    // A subcommand converts to true when it was given on the command line, and
    // require_subcommand(1) lets exactly one through.
    if (*folders) return cmdFolders(o);
    if (*items) return cmdItems(o);
    if (*dump) return cmdDump(o);
    if (*mkfolder) return cmdMkfolder(o);
    if (*create) return cmdCreate(o);
  } catch (const Exit& e) {
    // Rows already written with printf may still be buffered; flushing puts them out ahead of the
    // error message.
    std::fflush(stdout);
    std::cerr << "mapitool: " << e.message << "\n";
    return e.status;
  } catch (const std::exception& e) {
    // Exit does not derive from std::exception, so this handler gets only unplanned errors, such
    // as a JSON value of an unexpected type, and ends them with the store status.
    std::cerr << "mapitool: " << e.what() << "\n";
    return kExitStore;
  }
  return kExitUsage;
}
