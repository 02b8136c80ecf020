// Restrictions: the owned copy a table keeps, and their evaluation on a row.
// A property restriction on a property the row lacks, or holds with another
// type, is false (also for RELOP_NE); text comparisons are by code unit,
// exact unless FL_IGNORECASE (ASCII letters) is asked for.
#include <algorithm>
#include <cctype>

#include "internal.h"

namespace mapi::detail {
namespace {

// Copies a caller's SRestriction tree into an owned Restriction tree and tests that tree against
// one row's properties. copyRestriction does the checking on the way in: null pointers, unknown
// operators and unsupported kinds end the copy with an error. evaluate therefore returns a plain
// bool and takes subs[0] of a NOT or COMMENT node without looking. Both walk the tree recursively,
// so the depth limit set while copying also bounds the recursion of evaluate.
constexpr int kMaxDepth = 64;
// Holds for one node's child list, not for the whole tree; exactly 65536 children still pass. The
// depth limit counts from 0 at the root, so a node at depth 64 is accepted and one at 65 is
// refused.
constexpr ULONG kMaxSubs = 1u << 16;

HRESULT copyValue(const SPropValue* p, Value& out) {
  if (!p) return MAPI_E_INVALID_PARAMETER;
  HRESULT hr = valueFromProp(*p, out);
  return hr == S_OK ? S_OK : MAPI_E_INVALID_PARAMETER;
}

// On an error the nodes copied so far stay in out, so a caller must drop it unless the result is
// S_OK. The null test here also covers the child pointer of RES_NOT.
HRESULT copyAt(const SRestriction* in, Restriction& out, int depth) {
  if (!in) return MAPI_E_INVALID_PARAMETER;
  if (depth > kMaxDepth) return MAPI_E_TOO_COMPLEX;
  out = Restriction{};
  out.rt = in->rt;
  switch (in->rt) {
    case RES_AND:
    case RES_OR: {
      const SAndRestriction& a = in->res.resAnd;  // resOr has the same shape
      if (a.cRes > kMaxSubs || (a.cRes && !a.lpRes)) return MAPI_E_INVALID_PARAMETER;
      // Sized once before the recursion, because each child is filled in place through a reference
      // that a later resize could invalidate. An empty list is accepted: evaluate then gives true
      // for AND and false for OR.
      out.subs.resize(a.cRes);
      for (ULONG k = 0; k < a.cRes; ++k)
        if (HRESULT hr = copyAt(&a.lpRes[k], out.subs[k], depth + 1); hr != S_OK) return hr;
      return S_OK;
    }
    case RES_NOT:
      out.subs.resize(1);
      return copyAt(in->res.resNot.lpRes, out.subs[0], depth + 1);
    case RES_CONTENT: {
      const auto& c = in->res.resContent;
      out.op = c.ulFuzzyLevel;
      out.tag = c.ulPropTag;
      if (HRESULT hr = copyValue(c.lpProp, out.value); hr != S_OK) return hr;
      ULONG base = PROP_TYPE(out.value.tag) & ~MV_FLAG;
      if (base != PT_STRING8 && base != PT_UNICODE && base != PT_BINARY) return MAPI_E_TOO_COMPLEX;
      return S_OK;
    }
    case RES_PROPERTY: {
      const auto& p = in->res.resProperty;
      // An operator beyond the known range is a bad argument, while RELOP_RE is known but not
      // supported, hence the two codes. What passes is a relation that can be decided from a
      // three-way comparison.
      if (p.relop > RELOP_RE) return MAPI_E_INVALID_PARAMETER;
      if (p.relop == RELOP_RE) return MAPI_E_TOO_COMPLEX;
      out.op = p.relop;
      out.tag = p.ulPropTag;
      return copyValue(p.lpProp, out.value);
    }
    case RES_COMPAREPROPS: {
      const auto& c = in->res.resCompareProps;
      if (c.relop >= RELOP_RE) return c.relop == RELOP_RE ? MAPI_E_TOO_COMPLEX : MAPI_E_INVALID_PARAMETER;
      out.op = c.relop;
      out.tag = c.ulPropTag1;
      out.tag2 = c.ulPropTag2;
      return S_OK;
    }
    case RES_BITMASK:
      out.op = in->res.resBitMask.relBMR;
      out.tag = in->res.resBitMask.ulPropTag;
      out.n = in->res.resBitMask.ulMask;
      // Just BMR_EQZ and BMR_NEZ get through, so evaluate may take anything that is not BMR_EQZ as
      // BMR_NEZ.
      return out.op <= BMR_NEZ ? S_OK : MAPI_E_INVALID_PARAMETER;
    case RES_SIZE:
      out.op = in->res.resSize.relop;
      out.tag = in->res.resSize.ulPropTag;
      out.n = in->res.resSize.cb;
      return out.op < RELOP_RE ? S_OK : MAPI_E_INVALID_PARAMETER;
    case RES_EXIST:
      out.tag = in->res.resExist.ulPropTag;
      return S_OK;
    case RES_COMMENT:
      if (!in->res.resComment.lpRes) {
        // With no children, all_of in evaluate is true for every row.
        out.rt = RES_AND;  // a comment alone restricts nothing
        return S_OK;
      }
      out.subs.resize(1);
      return copyAt(in->res.resComment.lpRes, out.subs[0], depth + 1);
    case RES_SUBRESTRICTION: return MAPI_E_TOO_COMPLEX;
    default: return MAPI_E_INVALID_PARAMETER;
  }
}

bool relation(ULONG relop, int c) {
  switch (relop) {
    case RELOP_LT: return c < 0;
    case RELOP_LE: return c <= 0;
    case RELOP_GT: return c > 0;
    case RELOP_GE: return c >= 0;
    case RELOP_EQ: return c == 0;
    case RELOP_NE: return c != 0;
    default: return false;
  }
}

// Rows are keyed by property id alone, so the type in the tag is checked separately;
// PT_UNSPECIFIED accepts whatever type is held. The result points into the row and lasts no longer
// than that entry.
const Value* find(const PropBag& row, ULONG tag) {
  auto it = row.find(PROP_ID(tag));
  if (it == row.end()) return nullptr;
  if (PROP_TYPE(tag) != PT_UNSPECIFIED && it->second.type() != PROP_TYPE(tag)) return nullptr;
  return &it->second;
}

// Code units of a text or binary element, folded when asked.
std::u16string units(const Value& v, ULONG base, bool fold) {
  std::u16string u;
  if (base == PT_UNICODE) {
    u.resize(v.s.size() / 2);
    std::copy_n(v.s.data(), u.size() * 2, reinterpret_cast<char*>(u.data()));
  } else {
    // The unsigned loop variable prevents sign extension: byte 0xE9 becomes unit 0x00E9, not
    // 0xFFE9.
    for (unsigned char c : v.s) u.push_back(char16_t(c));
  }
  if (fold)
    for (auto& c : u)
      if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return u;
}

bool contentMatch(ULONG fuzzy, ULONG base, const Value& have, const Value& pattern) {
  // Binary is never folded, since 0x41 and 0x61 are different data there, not two cases of a
  // letter.
  bool fold = (fuzzy & FL_IGNORECASE) != 0 && base != PT_BINARY;
  std::u16string h = units(have, base, fold), p = units(pattern, base, fold);
  // The low 16 bits select the kind of match and the flags sit above them. An empty pattern
  // matches any value as substring or prefix, but only an empty value in the default, whole-value
  // case.
  switch (fuzzy & 0xFFFF) {
    case FL_SUBSTRING: return h.find(p) != std::u16string::npos;
    case FL_PREFIX: return h.compare(0, p.size(), p) == 0 && h.size() >= p.size();
    default: return h == p;
  }
}

bool evaluateContent(const Restriction& r, const PropBag& row) {
  const Value* v = find(row, r.tag);
  if (!v) return false;
  ULONG have = v->type(), base = have & ~MV_FLAG;
  if (base != (r.value.type() & ~MV_FLAG)) return false;
  if (!(have & MV_FLAG)) return contentMatch(r.op, base, *v, r.value);
  return std::any_of(v->mv.begin(), v->mv.end(), [&](const Value& e) { return contentMatch(r.op, base, e, r.value); });
}

}  // namespace

HRESULT copyRestriction(const SRestriction* in, Restriction& out) { return copyAt(in, out, 0); }

bool evaluate(const Restriction& r, const PropBag& row) {
  switch (r.rt) {
    case RES_AND:
      return std::all_of(r.subs.begin(), r.subs.end(), [&](const Restriction& s) { return evaluate(s, row); });
    case RES_OR:
      return std::any_of(r.subs.begin(), r.subs.end(), [&](const Restriction& s) { return evaluate(s, row); });
    // A missing property makes the inner test false and so NOT true: NOT (x == 5) accepts a row
    // without x, while x != 5 rejects it.
    case RES_NOT: return !evaluate(r.subs[0], row);
    case RES_COMMENT: return evaluate(r.subs[0], row);
    case RES_CONTENT: return evaluateContent(r, row);
    case RES_PROPERTY: {
      const Value* v = find(row, r.tag);
      // find has checked against the tag's type, but the tag may be PT_UNSPECIFIED or differ from
      // the value's type, and compareValues should get two values of one type.
      if (!v || v->type() != r.value.type()) return false;
      return relation(r.op, compareValues(*v, r.value));
    }
    case RES_COMPAREPROPS: {
      const Value* a = find(row, r.tag);
      const Value* b = find(row, r.tag2);
      if (!a || !b || a->type() != b->type()) return false;
      return relation(r.op, compareValues(*a, *b));
    }
    case RES_BITMASK: {
      const Value* v = find(row, r.tag);
      if (!v || (v->type() != PT_LONG && v->type() != PT_SHORT)) return false;
      // Value 6 with mask 4 leaves 4, so BMR_NEZ holds and BMR_EQZ does not. With mask 0, BMR_EQZ
      // holds for any number.
      bool zero = (std::uint32_t(v->i) & r.n) == 0;
      return r.op == BMR_EQZ ? zero : !zero;
    }
    case RES_SIZE: {
      const Value* v = find(row, r.tag);
      if (!v) return false;
      ULONG size = valueSize(*v);
      // Compared rather than subtracted, because unsigned 3 - 5 would wrap to a large number; here
      // it gives -1 and RELOP_LT holds.
      return relation(r.op, size < r.n ? -1 : size > r.n ? 1 : 0);
    }
    // Looks at the id only, so unlike find it accepts a property held with another type than the
    // tag names.
    case RES_EXIST: return row.count(PROP_ID(r.tag)) != 0;
    default: return false;
  }
}

}  // namespace mapi::detail
