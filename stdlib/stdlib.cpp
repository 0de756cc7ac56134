/*
 * Assembles the table of standard functions and supplies the helpers that the function groups are
 * built from. On first use StandardFunctions lets each group add its entries, and later lookups
 * read that same table. The groups describe their functions through Param, Make and MakeVariadic,
 * which pack type, implementation and refinement callbacks into a Function. IntArg and
 * GraphemeBoundaries do shared argument work when a function runs.
 */
#include "stdlib/stdlib.h"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include "common/status.h"
#include "stdlib/funcs.h"

namespace stdlib {

const FunctionTable& StandardFunctions() {
  // Initialisation of a function-local static runs once even when threads race to it. The table is
  // never deleted, so references to its entries stay valid during process exit.
  static const FunctionTable* table = [] {
    auto* t = new FunctionTable();
    detail::AddNumberFunctions(*t);
    detail::AddStringFunctions(*t);
    detail::AddFormatFunctions(*t);
    detail::AddRegexFunctions(*t);
    detail::AddDateFunctions(*t);
    detail::AddCollectionFunctions(*t);
    detail::AddSetFunctions(*t);
    detail::AddEncodingFunctions(*t);
    return t;
  }();
  return *table;
}

const value::Function& Get(std::string_view name) {
  const auto& t = StandardFunctions();
  // The table's std::less<> comparator lets a string_view be looked up without building a
  // std::string.
  auto it = t.find(name);
  if (it == t.end()) common::Abort("stdlib: no standard function named " + std::string(name));
  return it->second;
}

namespace detail {

Parameter Param(std::string name, Type type, unsigned flags, std::string description) {
  Parameter p{std::move(name), std::move(description), std::move(type)};
  // Each flag bit switches on one permission; flags of 0 leave all four off.
  p.allowNull = flags & kAllowNull;
  p.allowUnknown = flags & kAllowUnknown;
  p.allowDynamicType = flags & kAllowDynamic;
  p.allowMarked = flags & kAllowMarked;
  return p;
}

Function Make(std::string description, std::vector<Parameter> params, TypeFunc type, ImplFunc impl,
              RefineFunc refine) {
  FunctionSpec s;
  s.description = std::move(description);
  s.params = std::move(params);
  s.type = std::move(type);
  s.impl = std::move(impl);
  s.refineResult = std::move(refine);
  return Function(std::move(s));
}

Function MakeVariadic(std::string description, std::vector<Parameter> params, Parameter varParam, TypeFunc type,
                      ImplFunc impl, RefineFunc refine) {
  FunctionSpec s;
  s.description = std::move(description);
  s.params = std::move(params);
  s.varParam = std::move(varParam);
  s.type = std::move(type);
  s.impl = std::move(impl);
  s.refineResult = std::move(refine);
  return Function(std::move(s));
}

void NotNull(RefinementBuilder& b) { b.NotNull(); }

FuncResult<int64_t> IntArg(const Value& v, int index, std::string_view what) {
  const Number& n = v.AsNumber();
  auto i = n.ToInt64();
  // An empty result has two causes, told apart by IsInteger: for "offset", 1.5 gives "offset must
  // be a whole number", while a whole number outside the int64 range gives "offset is too large".
  if (!i) {
    std::string prefix = what.empty() ? "" : std::string(what) + " ";
    if (!n.IsInteger()) return FunctionError::Arg(index, prefix + "must be a whole number");
    return FunctionError::Arg(index, prefix + "is too large");
  }
  return *i;
}

// Returns byte offsets, starting with 0 and ending with s.size(), so n clusters give n + 1 entries
// and an empty string gives just {0}. An "e" with a two-byte combining accent followed by "x"
// gives {0, 3, 4}. Callers take piece k from entries k - 1 and k.
std::vector<size_t> GraphemeBoundaries(std::string_view s) {
  std::vector<size_t> out;
  out.push_back(0);
  if (s.empty()) return out;
  bool ascii = true;
  for (char c : s) {
    // CR LF is the only ASCII pair that forms one cluster.
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    for (size_t i = 1; i <= s.size(); i++) out.push_back(i);
    return out;
  }
  // The prototype is costly to create; each thread keeps its own clone.
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode st = U_ZERO_ERROR;
    // The root locale keeps cluster boundaries independent of the machine's settings.
    std::unique_ptr<icu::BreakIterator> b(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), st));
    if (U_FAILURE(st)) common::Abort("stdlib: ICU character break iterator unavailable");
    return b;
  }();
  UErrorCode st = U_ZERO_ERROR;
  // Reading the UTF-8 in place makes the iterator report byte offsets, which index `s` directly.
  UText* ut = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &st);
  it->setText(ut, st);
  if (U_FAILURE(st)) {
    utext_close(ut);
    for (size_t i = 1; i <= s.size(); i++) out.push_back(i);
    return out;
  }
  for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) out.push_back(static_cast<size_t>(p));
  utext_close(ut);
  // Callers depend on the last entry being the end of the string.
  if (out.back() != s.size()) out.push_back(s.size());
  return out;
}

}  // namespace detail
}  // namespace stdlib
