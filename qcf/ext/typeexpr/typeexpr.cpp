/*
 * Reads a type written as an expression and turns it into a value::Type, plus a tree of defaults
 * where the caller asks for one. The three public functions differ in the Mode they pass to
 * getType, which looks for a bare keyword first and then for a call such as list(string). getType
 * and objectType call each other to walk nested types and append to one shared diagnostics list. A
 * part that cannot be read becomes the dynamic pseudo-type, so its siblings are still read, and
 * the caller must check the diagnostics before using the type.
 */
#include <set>
#include <utility>
#include <vector>

#include "qcf/ext/typeexpr/typeexpr.h"
#include "qcf/static_expr.h"
#include "common/textfmt.h"
#include "value/convert.h"

namespace typeexpr {
namespace {

using common::Sprintf;

constexpr const char* kInvalid = "Invalid type specification";

// `constraint` admits `any` and `optional`; `defaults` also admits the second argument of
// `optional`. The second flag has no effect without the first, because objectType tests
// `constraint` before it. Both are handed down unchanged, so a nested type obeys the same rules as
// the outermost one.
struct Mode {
  bool constraint;
  bool defaults;
};

// The plain `{}` that failed reads return is the dynamic pseudo-type with no defaults.
struct Got {
  value::Type type = value::Type::DynamicPseudoType();
  DefaultsPtr defaults;
};

// `subject` is the range at fault and `context` the wider construct around it.
void addError(qcf::Diagnostics& diags, std::string detail, const qcf::Range& subject,
              std::optional<qcf::Range> context = std::nullopt, std::string summary = kInvalid) {
  diags.Append(qcf::NewError(std::move(summary), std::move(detail), subject, std::move(context)));
}

std::string constructorMessage(const std::string& kw) {
  if (kw == "object") return "The object type constructor requires one argument specifying the attribute types and values as a map.";
  if (kw == "tuple") return "The tuple type constructor requires one argument specifying the element types as a list.";
  return Sprintf("The %s type constructor requires one argument specifying the element type.", kw);
}

Got getType(const qcf::ExpressionPtr& expr, Mode mode, qcf::Diagnostics& diags);

// A Defaults node for a collection whose elements have defaults.
DefaultsPtr elementDefaults(const value::Type& t, const DefaultsPtr& elem) {
  // Without this exit a type such as list(string) would get a node that holds nothing, and callers
  // that test the pointer would run Apply for no reason.
  if (!elem) return nullptr;
  auto d = std::make_shared<Defaults>();
  d->Type = t;
  // Children is an optional map, so it has to be created before the entry is written. For
  // list(object({a = optional(string, "d")})) the result is one node whose "" child holds the
  // default a = "d".
  d->Children.emplace();
  (*d->Children)[""] = elem;
  return d;
}

// Reads the argument of object(...). A bad entry is reported and the loop goes on, so one call can
// report several mistakes; only an argument that is no map ends it early.
Got objectType(const qcf::ExpressionPtr& arg, const qcf::Range& whole, Mode mode, qcf::Diagnostics& diags) {
  auto [items, mapDiags] = qcf::ExprMap(arg);
  if (mapDiags.HasErrors()) {
    addError(diags,
             "Object type constructor requires a map whose keys are attribute names and whose values are the "
             "corresponding attribute types.",
             arg->Range(), whole);
    return {};
  }
  std::map<std::string, value::Type> attrs;
  std::set<std::string> optional;
  std::map<std::string, value::Value> defaultVals;
  std::map<std::string, DefaultsPtr> children;
  for (const auto& item : items) {
    std::string name = qcf::ExprAsKeyword(item.Key);
    if (name.empty()) {
      addError(diags, "Object constructor map keys must be attribute names.", item.Key->Range(), whole);
      continue;
    }
    // The first definition of a name wins: object({a = string, a = number}) keeps string and
    // reports the second key.
    if (attrs.count(name) != 0) {
      addError(diags, "Object constructor map keys must be unique.", item.Key->Range(), whole);
      continue;
    }
    qcf::ExpressionPtr typeExpr = item.Value;
    std::optional<value::Value> defaultVal;
    qcf::ExpressionPtr defaultExpr;
    bool isOptional = false;
    {
      qcf::Diagnostics ignored;
      // A value that is no call, such as the keyword string, is still a good attribute type, so
      // callDiags is dropped and getType judges the value later.
      auto [call, callDiags] = qcf::ExprCall(item.Value);
      if (call && call->Name == "optional") {
        const auto& args = call->Arguments;
        if (args.empty()) {
          addError(diags, "Optional attribute modifier requires the attribute type as its argument.",
                   call->ArgsRange, whole);
          continue;
        }
        if (!mode.constraint) {
          addError(diags, "Optional attribute modifier is only for type constraints, not for exact types.",
                   call->NameRange, whole);
        } else if (mode.defaults) {
          if (args.size() == 1) {
            isOptional = true;
          } else if (args.size() == 2) {
            // The default is evaluated without a context, as this function has no variables or
            // functions to offer. If that fails, the evaluation's own diagnostics are passed on
            // and the attribute is not marked optional.
            auto [dv, dvDiags] = args[1]->Value(nullptr);
            diags.Extend(dvDiags);
            if (!dvDiags.HasErrors()) {
              isOptional = true;
              defaultVal = dv;
              defaultExpr = args[1];
            }
          } else {
            // The range runs from the third argument to the last: in optional(string, "a", "b") it
            // covers just "b".
            addError(diags,
                     "Optional attribute modifier expects at most two arguments: the attribute type, and a default "
                     "value.",
                     qcf::RangeBetween(args[2]->Range(), args.back()->Range()), call->ArgsRange);
          }
        } else {
          if (args.size() == 1) {
            isOptional = true;
          } else {
            addError(diags, "Optional attribute modifier expects only one argument: the attribute type.",
                     qcf::RangeBetween(args[1]->Range(), args.back()->Range()), call->ArgsRange);
          }
        }
        // This also runs after a wrong mode or argument count was reported, so mistakes inside the
        // attribute type show up in the same pass. The attribute then stays in the type, but not
        // as an optional one.
        typeExpr = args[0];
      }
    }
    Got attr = getType(typeExpr, mode, diags);
    attrs[name] = attr.type;
    if (isOptional) optional.insert(name);
    if (attr.defaults) children[name] = attr.defaults;
    // The conversion has to wait until the attribute's type is known. optional(number, "x") fails
    // here; the attribute stays optional but gets no default.
    if (defaultVal) {
      auto conv = value::Convert(*defaultVal, attr.type);
      if (!conv.ok()) {
        addError(diags,
                 Sprintf("This default value is not compatible with the attribute's type constraint: %s.",
                         conv.error().Error()),
                 defaultExpr->Range(), std::nullopt, "Invalid default value for optional attribute");
      } else {
        defaultVals[name] = *conv;
      }
    }
  }
  Got out;
  out.type = value::Type::Object(std::move(attrs), std::move(optional));
  // Each map is set only when it has entries, and with neither there is no node at all.
  if (!defaultVals.empty() || !children.empty()) {
    auto d = std::make_shared<Defaults>();
    d->Type = out.type;
    if (!defaultVals.empty()) d->DefaultValues = std::move(defaultVals);
    if (!children.empty()) d->Children = std::move(children);
    out.defaults = d;
  }
  return out;
}

Got getType(const qcf::ExpressionPtr& expr, Mode mode, qcf::Diagnostics& diags) {
  // An empty string means the expression is no bare keyword. Every keyword path below returns, so
  // the code after this block deals only with calls and other expressions.
  std::string kw = qcf::ExprAsKeyword(expr);
  if (!kw.empty()) {
    if (kw == "bool") return {value::Type::Bool(), nullptr};
    if (kw == "string") return {value::Type::String(), nullptr};
    if (kw == "number") return {value::Type::Number(), nullptr};
    if (kw == "any") {
      if (mode.constraint) return {value::Type::DynamicPseudoType(), nullptr};
      addError(diags, Sprintf("The keyword %q cannot be used in this type specification: an exact type is required.",
                              kw),
               expr->Range());
      return {};
    }
    // A constructor name without parentheses gets the same text as a wrong argument count, so
    // `list` and `list(string, number)` read alike.
    if (kw == "list" || kw == "map" || kw == "set" || kw == "object" || kw == "tuple") {
      addError(diags, constructorMessage(kw), expr->Range());
      return {};
    }
    addError(diags, Sprintf("The keyword %q is not a valid type specification.", kw), expr->Range());
    return {};
  }

  auto [call, callDiags] = qcf::ExprCall(expr);
  if (!call) {
    addError(diags,
             "A type specification is either a primitive type keyword (bool, number, string) or a complex type "
             "constructor call, like list(string).",
             expr->Range());
    return {};
  }
  const std::string& name = call->Name;
  const auto& args = call->Arguments;
  if (name == "bool" || name == "string" || name == "number") {
    addError(diags, Sprintf("Primitive type keyword %q does not expect arguments.", name), call->ArgsRange);
    return {};
  }
  if (name == "any") {
    addError(diags, Sprintf("Type constraint keyword %q does not expect arguments.", name), call->ArgsRange);
    return {};
  }
  if (name == "list" || name == "set" || name == "map" || name == "object" || name == "tuple") {
    if (args.size() != 1) {
      // With no arguments the parentheses are marked, otherwise the surplus from the second
      // argument on: `number` in list(string, number).
      qcf::Range subject = args.empty() ? call->ArgsRange : qcf::RangeBetween(args[1]->Range(), args.back()->Range());
      addError(diags, constructorMessage(name), subject, call->ArgsRange);
      return {};
    }
    const qcf::Range whole = expr->Range();
    if (name == "object") return objectType(args[0], whole, mode, diags);
    if (name == "tuple") {
      auto [elems, listDiags] = qcf::ExprList(args[0]);
      if (listDiags.HasErrors()) {
        addError(diags, "Tuple type constructor requires a list of element types.", args[0]->Range(), whole);
        return {};
      }
      std::vector<value::Type> types;
      std::map<std::string, DefaultsPtr> children;
      for (size_t i = 0; i < elems.size(); ++i) {
        Got e = getType(elems[i], mode, diags);
        types.push_back(e.type);
        // An element that failed still takes its place in `types`, so the indexes stay aligned. In
        // tuple([bool, object({a = optional(string, "d")})]) the child key is "1".
        if (e.defaults) children[std::to_string(i)] = e.defaults;
      }
      Got out{value::Type::Tuple(std::move(types)), nullptr};
      if (!children.empty()) {
        auto d = std::make_shared<Defaults>();
        d->Type = out.type;
        d->Children = std::move(children);
        out.defaults = d;
      }
      return out;
    }
    Got elem = getType(args[0], mode, diags);
    // Only list, set and map get this far, so the last branch needs no test of its own.
    value::Type t = name == "list" ? value::Type::List(elem.type)
                    : name == "set" ? value::Type::Set(elem.type)
                                    : value::Type::Map(elem.type);
    return {t, elementDefaults(t, elem.defaults)};
  }
  // objectType strips the modifier from an attribute before calling getType, so this is reached
  // where it stands elsewhere, as in list(optional(string)) or optional(optional(string)).
  if (name == "optional") {
    addError(diags, Sprintf("Keyword %q is valid only as a modifier for object type attributes.", name),
             call->NameRange);
    return {};
  }
  addError(diags, Sprintf("Keyword %q is not a valid type constructor.", name), call->NameRange);
  return {};
}

}  // namespace

std::tuple<value::Type, DefaultsPtr, qcf::Diagnostics> TypeConstraintWithDefaults(const qcf::ExpressionPtr& expr) {
  qcf::Diagnostics diags;
  Got got = getType(expr, Mode{true, true}, diags);
  return {got.type, got.defaults, diags};
}

std::pair<value::Type, qcf::Diagnostics> TypeConstraint(const qcf::ExpressionPtr& expr) {
  qcf::Diagnostics diags;
  // In this mode objectType never stores a default, so got.defaults is null and nothing is lost by
  // leaving it out.
  Got got = getType(expr, Mode{true, false}, diags);
  return {got.type, diags};
}

std::pair<value::Type, qcf::Diagnostics> Type(const qcf::ExpressionPtr& expr) {
  qcf::Diagnostics diags;
  Got got = getType(expr, Mode{false, false}, diags);
  return {got.type, diags};
}

}  // namespace typeexpr
