/*
 * Translates values to and from MessagePack, guided by a declared type. Encoding first converts a
 * value that does not conform, then walks value and type together, appending to one writer.
 * Decoding reads one item header at a time and picks the handler by declared kind, which calls
 * back into Decode for its children. Under a dynamic declared type the value travels beside its
 * own type as JSON, and two process-wide, mutex-guarded caches spare repeated translation of those
 * types. Both walks return false on failure with the message in a CodecError, to which enclosing
 * containers add path steps as the recursion unwinds, so a codec object serves one run.
 */
#include "valuecodec/value_msgpack.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "value/convert.h"
#include "value/path.h"
#include "value/refinement.h"
#include "value/text.h"
#include "value/value_errors.h"
#include "valuecodec/codec_error.h"
#include "valuecodec/msgpack.h"
#include "valuecodec/type_json.h"
#include "valuecodec/type_shapes.h"

namespace valuecodec {

namespace {

using msgpack::Item;
using msgpack::Kind;
using value::PathStep;
using value::Type;
using value::TypeKind;
using value::Value;

// Extension type of an unknown value that carries refinements.
constexpr int8_t kRefinementsExtType = 12;

// Refinement map keys.
enum RefinementKey : int64_t {
  // These numbers are written to the wire as map keys and matched again in Decoder::refinements,
  // so renumbering one would break the exchange with peers that use the current codes.
  kRefNotNull = 1,
  kRefStringPrefix = 2,
  kRefNumberLower = 3,
  kRefNumberUpper = 4,
  kRefLengthLower = 5,
  kRefLengthUpper = 6,
};

// Error texts of the value encoding.
constexpr std::string_view kErrMarked = "value has marks, so it cannot be serialized";
constexpr std::string_view kErrCapsule = "capsule types not supported for msgpack encoding";
constexpr std::string_view kErrCannotSerialize = "cannot msgpack-serialize ";
constexpr std::string_view kErrTooLong = "value too large for msgpack";
constexpr std::string_view kErrDynamicArray = "dynamic value array must have exactly two elements";
constexpr std::string_view kErrDynamicType = "dynamic value type must be a binary or string";
constexpr std::string_view kErrOversize = "oversize unknown value refinement";
constexpr std::string_view kErrExtBody = "failed to decode msgpack extension body: ";
constexpr std::string_view kErrNotAMap = "not a map";
constexpr std::string_view kErrPrefixType = "string prefix refinement for non-string type";
constexpr std::string_view kErrBoundType = "numeric bound refinement for non-number type";
constexpr std::string_view kErrLengthLowerType = "length lower bound refinement for non-collection type";
constexpr std::string_view kErrLengthUpperType = "length upper bound refinement for non-collection type";
constexpr std::string_view kErrBool = "bool is required";
constexpr std::string_view kErrNumber = "number is required";
constexpr std::string_view kErrNaN = "NaN is not a valid number";
constexpr std::string_view kErrString = "string is required";
constexpr std::string_view kErrList = "a list is required";
constexpr std::string_view kErrSet = "a set is required";
constexpr std::string_view kErrMap = "a map is required";
constexpr std::string_view kErrMapKey = "non-string key in map";
constexpr std::string_view kErrTuple = "a tuple is required";
constexpr std::string_view kErrObject = "an object is required";
constexpr std::string_view kErrObjectKey = "all keys must be strings";
constexpr std::string_view kErrUnsupportedAttr = "unsupported attribute";
constexpr std::string_view kErrDuplicateAttr = "duplicate attribute";
constexpr std::string_view kErrTooDeep = "value nested too deeply";
constexpr std::string_view kErrTrailing = "extra data after msgpack value";
constexpr std::string_view kErrMixedElements = "elements of a collection must all have the same type";
constexpr std::string_view kErrEmptyValue = "cannot msgpack-serialize the empty value";

// Hosts send the same few types with every dynamic value, and parsing a large
// object type costs about as much as decoding its value, so decoded types
// are kept by their JSON text. Bounded: cleared when full; long texts skipped.
constexpr size_t kTypeCacheEntries = 256;
constexpr size_t kTypeCacheMaxKeyBytes = size_t{64} * 1024;

// Shared by all threads. Results are returned as copies, so a caller's Type stays valid when
// another thread clears the map.
class TypeCache {
 public:
  common::Result<Type> Get(std::string_view json) {
    // A text of exactly 65536 bytes is still cached; one byte more is parsed afresh on each call
    // and takes no lock.
    if (json.size() > kTypeCacheMaxKeyBytes) return UnmarshalType(json);
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = entries_.find(json);
      if (it != entries_.end()) return it->second;
    }
    // Parsing runs without the lock, so a slow parse does not hold up other threads. Two threads
    // may therefore parse the same text at once; the later emplace finds the key present and
    // changes nothing.
    auto parsed = UnmarshalType(json);
    // Failures are returned without being stored, so a bad text takes no slot and is parsed again
    // the next time.
    if (!parsed.ok()) return parsed;
    std::lock_guard<std::mutex> lock(mu_);
    // The whole map is dropped instead of evicting single entries: the 257th distinct text empties
    // it and then becomes the only entry.
    if (entries_.size() >= kTypeCacheEntries) entries_.clear();
    entries_.emplace(std::string(json), *parsed);
    return parsed;
  }

 private:
  // The transparent hash, together with std::equal_to<>, lets find take the string_view directly,
  // so a cache hit builds no temporary std::string.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::mutex mu_;
  std::unordered_map<std::string, Type, Hash, std::equal_to<>> entries_;  // guarded by mu_
};

TypeCache& typeCache() {
  static TypeCache* cache = new TypeCache();  // never destroyed: used until exit
  return *cache;
}

// The other direction: values of the same few types are encoded again and
// again, and writing a large object type's JSON costs as much as its value.
// Kept by type identity; each entry holds its Type, so the identity cannot be
// reused by another type while the entry exists. Bounded like TypeCache.
class TypeJsonCache {
 public:
  // Appends the JSON of t to out. Equal types with different identities miss each other's entry
  // and are stored separately, which costs space but not correctness.
  common::Status Append(const Type& t, std::string& out) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = entries_.find(t.Identity());
      if (it != entries_.end()) {
        out += it->second.second;
        return common::OkStatus();
      }
    }
    std::string json;
    // The JSON is built in a local string, so a failure leaves out untouched and the same text can
    // then be moved into the cache. As in TypeCache, this work is done outside the lock.
    RETURN_IF_ERROR(detail::AppendTypeJson(t, json));
    out += json;
    std::lock_guard<std::mutex> lock(mu_);
    if (entries_.size() >= kTypeCacheEntries) entries_.clear();
    // The pair stores a copy of t beside the text; that copy is what keeps the identity used as
    // key from being reused.
    entries_.emplace(t.Identity(), std::make_pair(t, std::move(json)));
    return common::OkStatus();
  }

 private:
  std::mutex mu_;
  std::unordered_map<const void*, std::pair<Type, std::string>> entries_;  // guarded by mu_
};

TypeJsonCache& typeJsonCache() {
  static TypeJsonCache* cache = new TypeJsonCache();  // never destroyed: used until exit
  return *cache;
}

using detail::CodecError;
using detail::IndexStep;
using detail::KeyStep;

// ---------------------------------------------------------------- encoding

void writeNumber(msgpack::Writer& w, const value::Number& n) {
  // Infinity is tested first because it has neither an integer form nor a usable decimal text; the
  // float branch carries it with its sign.
  if (n.IsInf()) {
    w.Float64(n.IsNegative() ? -INFINITY : INFINITY);
  } else if (auto i = n.ToInt64()) {
    // Whole numbers in the int64 range go out as integers, so 3 is sent as an int.
    // 9223372036854775808 is one past that range and falls through to the text form.
    w.Int(*i);
  } else if (!n.IsInteger() && n.IsExactDouble()) {
    // A float is used only when the double holds the number exactly: 0.5 qualifies, while decimal
    // 0.1 does not and is sent as text, so no precision is lost.
    w.Float64(n.ToDouble());
  } else {
    w.Str(n.ToString());
  }
}

class Encoder {
 public:
  // Appends v to the writer as ty demands. On false the writer may hold a half-written value, so
  // its bytes must not be taken.
  bool Encode(const Value& v, const Type& ty);
  CodecError& error() { return err_; }
  std::string Take() { return w_.Take(); }

 private:
  // Returns false so that callers can record the message and leave in one statement.
  bool fail(std::string message) {
    err_.message = std::move(message);
    return false;
  }
  bool unknown(const Value& v);
  // Guards the casts to uint32_t that follow its calls: a size above kMaxLength is refused before
  // a header is written with it.
  bool length(size_t n) {
    if (n > msgpack::kMaxLength) return fail(std::string(kErrTooLong));
    return true;
  }

  msgpack::Writer w_{256};
  CodecError err_;
  // The last object type whose names were all found NFC: the elements of a
  // list of objects share one type. Borrowed from the value being encoded.
  const void* nfcNamesType_ = nullptr;
};


bool Encoder::unknown(const Value& v) {
  // The unknown of the dynamic pseudo-type never carries refinements on the wire.
  const value::Refinements& r = v.GetRefinements();
  // Writes the plain unknown, d4 00 00. The explicit length 1 matters: built from the literal
  // alone, the view would stop at the zero byte and be empty.
  if (v.Type().IsDynamic() || r.Empty()) {
    w_.Ext(0, std::string_view("\0", 1));
    return true;
  }
  // The refinement map is written by a second writer and wrapped in the ext.
  msgpack::Writer body;
  uint32_t entries = 0;
  const bool isString = v.Type().IsString();
  const bool isNumber = v.Type().IsNumber();
  const bool isCollection = v.Type().IsCollectionType();
  // A lower bound of minus infinity, or an upper bound of plus infinity, excludes nothing, so it
  // is left out. Likewise a length of at least 0 says nothing about a collection.
  const bool hasLower = isNumber && r.lower && !(r.lower->first.IsInf() && r.lower->first.IsNegative());
  const bool hasUpper = isNumber && r.upper && !(r.upper->first.IsInf() && !r.upper->first.IsNegative());
  const bool hasPrefix = isString && !r.stringPrefix.empty();
  const bool hasLenLower = isCollection && r.lengthLower > 0;
  const bool hasLenUpper = isCollection && r.lengthUpper.has_value();
  // The map header precedes its entries, so this count must match the writes below one for one. A
  // non-null string with a known prefix gives 1 + 1 = 2. A new refinement has to be added both
  // here and below, or the reader takes the wrong number of pairs.
  entries = r.notNull + hasPrefix + hasLower + hasUpper + hasLenLower + hasLenUpper;
  // The refinements may be non-empty and still hold nothing worth sending, for example only a
  // lower bound of minus infinity; then the plain unknown is written.
  if (entries == 0) {
    w_.Ext(0, std::string_view("\0", 1));
    return true;
  }
  body.MapHeader(entries);
  if (r.notNull) {
    body.Int(kRefNotNull);
    // The entry for not-null carries false, read as "may be null: no"; the decoder acts on false
    // only.
    body.Bool(false);
  }
  if (hasPrefix) {
    body.Int(kRefStringPrefix);
    // A prefix of exactly 256 bytes is sent whole, while one of 257 is cut with a limit of 255.
    // Cutting is sound because a shorter prefix is still a true statement about the string; it is
    // merely less precise.
    if (r.stringPrefix.size() > kMaxWirePrefixBytes) {
      body.Str(value::TruncateStringPrefix(r.stringPrefix, kMaxWirePrefixBytes - 1));
    } else {
      body.Str(r.stringPrefix);
    }
  }
  auto bound = [&](int64_t key, const std::pair<value::Number, bool>& b) {
    body.Int(key);
    body.ArrayHeader(2);
    writeNumber(body, b.first);
    body.Bool(b.second);
  };
  if (hasLower) bound(kRefNumberLower, *r.lower);
  if (hasUpper) bound(kRefNumberUpper, *r.upper);
  if (hasLenLower) {
    body.Int(kRefLengthLower);
    body.Int(r.lengthLower);
  }
  if (hasLenUpper) {
    body.Int(kRefLengthUpper);
    body.Int(*r.lengthUpper);
  }
  w_.Ext(kRefinementsExtType, body.bytes());
  return true;
}

// Checks run from the general to the specific: empty and marked first, then the dynamic wrapper,
// then unknown and null, and only then content. Because elements come back through here, marks
// deep inside a value are refused as well.
bool Encoder::Encode(const Value& v, const Type& ty) {
  if (v.IsEmpty()) return fail(std::string(kErrEmptyValue));
  if (v.IsMarked()) return fail(std::string(kErrMarked));

  // Typed nulls and unknowns take this branch too and so keep their type. The second call passes
  // the value's own type, which is not dynamic, so the same value cannot be wrapped twice.
  if (ty.IsDynamic() && !v.Type().IsDynamic()) {
    w_.ArrayHeader(2);
    std::string typeJson;
    if (common::Status s = typeJsonCache().Append(v.Type(), typeJson); !s.ok()) return fail(s.message());
    w_.Bin(typeJson);
    return Encode(v, v.Type());
  }
  if (!v.IsKnown()) return unknown(v);
  if (v.IsNull()) {
    w_.Nil();
    return true;
  }
  // Conversion made the kinds agree; anything else is refused, not guessed at.
  if (v.Type().Kind() != ty.Kind()) return fail(std::string(kErrCannotSerialize) + ty.FriendlyName());

  switch (ty.Kind()) {
    case TypeKind::kBool:
      w_.Bool(v.True());
      return true;
    case TypeKind::kNumber:
      writeNumber(w_, v.AsNumber());
      return true;
    case TypeKind::kString:
      if (!length(v.AsString().size())) return false;
      w_.Str(v.AsString());
      return true;
    case TypeKind::kList:
    case TypeKind::kSet: {
      const std::vector<Value>& elems = v.Elements();
      if (!length(elems.size())) return false;
      w_.ArrayHeader(static_cast<uint32_t>(elems.size()));
      const Type& et = ty.ElementType();
      for (size_t i = 0; i < elems.size(); ++i) {
        if (!Encode(elems[i], et)) {
          // Steps are added while unwinding, innermost first: a failure at index 1 of attribute
          // tags records the index and then the attribute. A set has no positions, so the element
          // itself serves as the step.
          err_.steps.push_back(ty.IsSetType() ? PathStep::Index(elems[i]) : IndexStep(i));
          return false;
        }
      }
      return true;
    }
    case TypeKind::kMap: {
      const auto& entries = v.MapEntries();
      if (!length(entries.size())) return false;
      w_.MapHeader(static_cast<uint32_t>(entries.size()));
      const Type& et = ty.ElementType();
      for (const auto& [key, elem] : entries) {
        w_.Str(key);
        if (!Encode(elem, et)) {
          err_.steps.push_back(KeyStep(key));
          return false;
        }
      }
      return true;
    }
    case TypeKind::kTuple: {
      const std::vector<Value>& elems = v.Elements();
      const std::vector<Type>& ets = ty.TupleElementTypes();
      // Equal kinds do not imply equal lengths, and the loop indexes ets by the value's positions,
      // so the sizes must agree before it starts.
      if (elems.size() != ets.size()) return fail(std::string(kErrCannotSerialize) + ty.FriendlyName());
      w_.ArrayHeader(static_cast<uint32_t>(elems.size()));
      for (size_t i = 0; i < elems.size(); ++i) {
        if (!Encode(elems[i], ets[i])) {
          err_.steps.push_back(IndexStep(i));
          return false;
        }
      }
      return true;
    }
    case TypeKind::kObject: {
      const auto& attrs = ty.AttributeTypes();
      if (!length(attrs.size())) return false;
      // Keys go out NFC-normalised and in byte order of the normalised form;
      // names are almost always NFC already, so the declared order stands.
      std::vector<std::pair<std::string, size_t>> order;
      // Matching the remembered identity skips the check over all names. Only one type is
      // remembered, so lists of objects that themselves hold other object types check again when
      // the type changes.
      bool allNfc = ty.Identity() == nfcNamesType_;
      if (!allNfc) {
        allNfc = true;
        for (const auto& attr : attrs) allNfc = allNfc && value::IsNFC(attr.first);
        if (allNfc) nfcNamesType_ = ty.Identity();
      }
      if (!allNfc) {
        order.reserve(attrs.size());
        for (size_t i = 0; i < attrs.size(); ++i) order.emplace_back(value::NormalizeNFC(attrs[i].first), i);
        // Normalising can change the order. An e followed by a combining acute starts with byte 65
        // and sorts before z (7A), but its composed form is C3 A9 and sorts after it. The index in
        // each pair leads back to the declared attribute.
        std::sort(order.begin(), order.end());
      }
      const Type& own = v.Type();
      // Positions in vals follow the value's own type, which may list its attributes differently
      // from the declared one. With the same identity, or the same name at position i, the index
      // can be used directly; otherwise it is looked up by name.
      const bool sameType = own.Identity() == ty.Identity();
      const auto& ownAttrs = own.AttributeTypes();
      const std::vector<Value>& vals = v.Elements();
      w_.MapHeader(static_cast<uint32_t>(attrs.size()));
      for (size_t k = 0; k < attrs.size(); ++k) {
        const size_t i = allNfc ? k : order[k].second;
        const auto& [name, at] = attrs[i];
        w_.Str(allNfc ? name : order[k].first);
        // An optional attribute may be absent from a conforming value.
        const int idx = sameType || (i < ownAttrs.size() && ownAttrs[i].first == name) ? static_cast<int>(i)
                                                                                      : own.AttributeIndex(name);
        if (idx < 0) {
          // An absent attribute is sent as nil instead of being skipped, because the map header
          // already promised one entry per declared attribute and Decoder::object insists on that
          // count.
          w_.Nil();
          continue;
        }
        if (!Encode(vals[static_cast<size_t>(idx)], at)) {
          err_.steps.push_back(PathStep::Attr(name));
          return false;
        }
      }
      return true;
    }
    case TypeKind::kCapsule:
      return fail(std::string(kErrCapsule));
    case TypeKind::kDynamic:  // only null and unknown get here, handled above
    case TypeKind::kNil:
      break;
  }
  return fail(std::string(kErrCannotSerialize) + ty.FriendlyName());
}

// ---------------------------------------------------------------- decoding

class Decoder {
 public:
  explicit Decoder(std::string_view bytes) : r_(bytes) {}

  // Reads one complete value for ty. out is assigned only on success; depth is 0 for the outermost
  // value and grows by one for each container or dynamic wrapper entered.
  bool Decode(const Type& ty, Value& out, int depth);
  bool AtEnd() const { return r_.AtEnd(); }
  CodecError& error() { return err_; }
  bool fail(std::string message) {
    err_.message = std::move(message);
    return false;
  }

 private:
  // Reads the next item header. Small enough to inline where items are read:
  // the failure is kept out of line.
  bool next(Item& item) {
    if (r_.Read(item)) [[likely]]
      return true;
    return readFailed();
  }
  [[gnu::noinline, gnu::cold]] bool readFailed() { return fail(std::string(r_.Error())); }
  bool unknown(const Type& ty, const Item& ext, Value& out);
  bool refinements(const Type& ty, std::string_view body, Value& out);
  bool number(const Item& item, Value& out);
  bool dynamic(const Item& item, Value& out, int depth);
  bool sequence(const Type& ty, const Item& item, Value& out, int depth);
  bool map(const Type& ty, const Item& item, Value& out, int depth);
  bool object(const Type& ty, const Item& item, Value& out, int depth);
  bool sameTypes(const std::vector<Value>& elems);

  msgpack::Reader r_;
  CodecError err_;
  detail::TypeShapes shapes_;
};

// Accepts each form writeNumber can produce, whatever form the sender chose, so 3 may arrive as an
// integer, a float or the text "3".
bool Decoder::number(const Item& item, Value& out) {
  switch (item.kind) {
    case Kind::kInt:
      out = value::NumberIntVal(item.i);
      return true;
    case Kind::kUint:
      out = value::NumberUIntVal(item.u);
      return true;
    case Kind::kFloat:
      // NaN is turned away before a Number is made from it; the infinities pass, since writeNumber
      // sends them as floats.
      if (std::isnan(item.f)) return fail(std::string(kErrNaN));
      out = value::NumberFloatVal(item.f);
      return true;
    case Kind::kStr: {
      auto parsed = value::ParseNumberVal(item.bytes);
      if (!parsed.ok()) return fail(std::string(kErrNumber));
      out = std::move(parsed).value();
      return true;
    }
    default:
      return fail(std::string(kErrNumber));
  }
}

bool Decoder::unknown(const Type& ty, const Item& ext, Value& out) {
  // A body of at most one byte means a plain unknown whatever the extension type. That covers d4
  // 00 00, and also a refinement map without entries, whose encoding is the single byte 80.
  if (ext.bytes.size() <= 1) {
    out = value::UnknownVal(shapes_.Concrete(ty));
    return true;
  }
  if (ext.extType != kRefinementsExtType) {
    char text[80];
    // The cast through uint8_t keeps a negative extension type to two hex digits: -1 prints as
    // 0xff. Even with a 20-digit length the text stays within the 80 bytes.
    std::snprintf(text, sizeof text, "unsupported extension type 0x%02x with len %zu",
                  static_cast<unsigned>(static_cast<uint8_t>(ext.extType)), ext.bytes.size());
    return fail(text);
  }
  // The size is checked before any of the body is parsed; 1024 bytes are accepted, 1025 are not.
  if (ext.bytes.size() > kMaxRefinementBytes) return fail(std::string(kErrOversize));
  return refinements(ty, ext.bytes, out);
}

// body := map { key(int) : refinement }
bool Decoder::refinements(const Type& ty, std::string_view body, Value& out) {
  // A separate decoder confines reading to the extension body, while the outer reader keeps its
  // own position. Its messages are copied into this decoder's error with the extension prefix,
  // since the caller looks only there.
  Decoder d(body);
  auto bad = [&](std::string_view why) { return fail(std::string(kErrExtBody) + std::string(why)); };
  Item header;
  if (!d.next(header)) return bad(d.err_.message);
  if (header.kind != Kind::kMap) return bad(kErrNotAMap);

  // The dynamic pseudo-type takes no refinements: the body is checked for
  // shape only and then ignored.
  const bool ignore = ty.IsDynamic();
  value::RefinementBuilder b = value::UnknownVal(shapes_.Concrete(ty)).Refine();
  for (uint32_t k = 0; k < header.length; ++k) {
    Item key;
    if (!d.next(key)) return bad(d.err_.message);
    int64_t code = 0;
    // Integer keys may be reported as signed or unsigned, so both kinds are accepted. An unsigned
    // key above INT64_MAX is refused, as it would not fit the signed code.
    if (key.kind == Kind::kUint && key.u <= INT64_MAX) {
      code = static_cast<int64_t>(key.u);
    } else if (key.kind == Kind::kInt) {
      code = key.i;
    } else {
      return bad("refinement key must be an integer");
    }
    Item val;
    // The value's header is read before the key is examined, so an unrecognised key with a scalar
    // value is already consumed when the default case is reached.
    if (!d.next(val)) return bad(d.err_.message);
    switch (code) {
      case kRefNotNull:
        if (val.kind != Kind::kBool) return bad("not-null refinement must be a bool");
        // True would only say that null is possible, which an unrefined unknown already implies,
        // so it is accepted without effect.
        if (!ignore && !val.boolean) b.NotNull();
        break;
      case kRefStringPrefix:
        if (ignore) break;
        if (!ty.IsString()) return bad(kErrPrefixType);
        if (val.kind != Kind::kStr) return bad("string prefix refinement must be a string");
        b.StringPrefix(val.bytes);
        break;
      case kRefNumberLower:
      case kRefNumberUpper: {
        if (!ignore && !ty.IsNumber()) return bad(kErrBoundType);
        if (val.kind != Kind::kArray || val.length != 2) return bad("numeric bound must be a two-element array");
        Item numItem, inclItem;
        Value bound;
        // val was only the array header; its two items still follow in the body. They are read
        // even when the result is ignored, or the next round would take the bound for a key.
        if (!d.next(numItem) || !d.number(numItem, bound)) return bad(d.err_.message);
        if (!d.next(inclItem)) return bad(d.err_.message);
        if (inclItem.kind != Kind::kBool) return bad("numeric bound inclusiveness must be a bool");
        if (ignore) break;
        if (code == kRefNumberLower) {
          b.NumberRangeLowerBound(bound.AsNumber(), inclItem.boolean);
        } else {
          b.NumberRangeUpperBound(bound.AsNumber(), inclItem.boolean);
        }
        break;
      }
      case kRefLengthLower:
      case kRefLengthUpper: {
        if (!ignore && !ty.IsCollectionType()) {
          return bad(code == kRefLengthLower ? kErrLengthLowerType : kErrLengthUpperType);
        }
        int64_t n;
        // Zero is allowed, negative lengths are not, and unsigned values beyond INT64_MAX are
        // refused before the cast could turn them negative.
        if (val.kind == Kind::kUint && val.u <= INT64_MAX) {
          n = static_cast<int64_t>(val.u);
        } else if (val.kind == Kind::kInt && val.i >= 0) {
          n = val.i;
        } else {
          return bad("length bound must be a non-negative integer");
        }
        if (ignore) break;
        if (code == kRefLengthLower) {
          b.CollectionLengthLowerBound(n);
        } else {
          b.CollectionLengthUpperBound(n);
        }
        break;
      }
      default:
        // Keys from newer writers: a scalar is skipped, anything else is refused
        // (skipping nested data would need its own bounds).
        if (val.kind == Kind::kArray || val.kind == Kind::kMap) return bad("unsupported refinement");
        break;
    }
  }
  // Every announced pair has been read, so remaining bytes mean that the header and the body
  // disagree.
  if (!d.AtEnd()) return bad("extra data after refinements");
  out = b.NewValue();
  return true;
}

bool Decoder::dynamic(const Item& item, Value& out, int depth) {
  // A bare nil has no type beside it and becomes a null of the dynamic type. A null with a known
  // type arrives inside the two-element array instead.
  if (item.kind == Kind::kNil) {
    out = value::NullVal(Type::DynamicPseudoType());
    return true;
  }
  if (item.kind != Kind::kArray || item.length != 2) return fail(std::string(kErrDynamicArray));
  Item typeItem;
  if (!next(typeItem)) return false;
  if (typeItem.kind != Kind::kBin && typeItem.kind != Kind::kStr) return fail(std::string(kErrDynamicType));
  auto ty = typeCache().Get(typeItem.bytes);
  if (!ty.ok()) return fail(ty.status().message());
  // The wrapper counts as a level of its own. Should the type text name the dynamic type again,
  // wrappers could nest, and the depth limit is what ends that recursion.
  return Decode(*ty, out, depth + 1);
}

// Collections in this value system are homogeneous; a declared element type
// with "dynamic" in it lets the sender mix types, which no list can hold.
bool Decoder::sameTypes(const std::vector<Value>& elems) {
  const Type* first = nullptr;
  for (const Value& e : elems) {
    // The first element with a concrete type sets the standard. A string, an untyped null and
    // another string pass; a string followed by a number fails.
    if (e.Type().IsDynamic()) continue;  // retyped by the collection
    if (first == nullptr) {
      first = &e.Type();
    } else if (!first->Equals(e.Type())) {
      return fail(std::string(kErrMixedElements));
    }
  }
  return true;
}

bool Decoder::sequence(const Type& ty, const Item& item, Value& out, int depth) {
  const bool isTuple = ty.IsTupleType();
  if (item.kind != Kind::kArray) {
    return fail(std::string(isTuple ? kErrTuple : ty.IsListType() ? kErrList : kErrSet));
  }
  // Checked before any element is read, because the loop indexes the tuple's element types by the
  // sender's positions.
  if (isTuple && item.length != ty.TupleElementTypes().size()) {
    return fail("a tuple of length " + std::to_string(ty.TupleElementTypes().size()) + " is required");
  }
  // item.length is bounded by the bytes left (one byte per element at least).
  std::vector<Value> elems(item.length);
  for (uint32_t i = 0; i < item.length; ++i) {
    const Type& et = isTuple ? ty.TupleElementTypes()[i] : ty.ElementType();
    if (!Decode(et, elems[i], depth + 1)) {
      err_.steps.push_back(IndexStep(i));
      return false;
    }
  }
  if (isTuple) {
    out = value::TupleVal(std::move(elems));
    return true;
  }
  if (elems.empty()) {
    // ListVal and SetVal receive only elements, so with none present the element type has to come
    // from the declaration.
    const Type et = shapes_.Concrete(ty.ElementType());
    out = ty.IsListType() ? value::ListValEmpty(et) : value::SetValEmpty(et);
    return true;
  }
  // Elements are compared only when the declared element type is not exact; for an exact one the
  // pass over all elements is saved.
  if (!shapes_.Exact(ty.ElementType()) && !sameTypes(elems)) return false;
  out = ty.IsListType() ? value::ListVal(std::move(elems)) : value::SetVal(std::move(elems));
  return true;
}

bool Decoder::map(const Type& ty, const Item& item, Value& out, int depth) {
  if (item.kind != Kind::kMap) return fail(std::string(kErrMap));
  if (item.length == 0) {
    // As with sequences, an empty map has no value to take its element type from.
    out = value::MapValEmpty(shapes_.Concrete(ty.ElementType()));
    return true;
  }
  std::vector<std::pair<std::string, Value>> entries(item.length);
  for (uint32_t i = 0; i < item.length; ++i) {
    Item key;
    if (!next(key)) return false;
    if (key.kind != Kind::kStr) return fail(std::string(kErrMapKey));
    entries[i].first.assign(key.bytes);
    if (!Decode(ty.ElementType(), entries[i].second, depth + 1)) {
      err_.steps.push_back(KeyStep(key.bytes));
      return false;
    }
  }
  if (!shapes_.Exact(ty.ElementType())) {
    std::vector<Value> elems;
    elems.reserve(entries.size());
    for (const auto& e : entries) elems.push_back(e.second);
    if (!sameTypes(elems)) return false;
  }
  out = value::MapVal(std::move(entries));
  return true;
}

bool Decoder::object(const Type& ty, const Item& item, Value& out, int depth) {
  if (item.kind != Kind::kMap) return fail(std::string(kErrObject));
  const auto& attrs = ty.AttributeTypes();
  // The count must match exactly, so a null attribute has to be sent as nil. Together with the
  // refusal of unknown and repeated names below, n entries for n attributes guarantee that each
  // slot is filled once the loop ends.
  if (item.length != attrs.size()) {
    return fail("an object with " + std::to_string(attrs.size()) + " attributes is required (" +
                std::to_string(item.length) + " given)");
  }
  std::vector<Value> vals(attrs.size());
  for (uint32_t k = 0; k < item.length; ++k) {
    Item key;
    if (!next(key)) return false;
    if (key.kind != Kind::kStr) return fail(std::string(kErrObjectKey));
    // Writers send the attributes in order, so the k-th name is tried first.
    const int idx = k < attrs.size() && attrs[k].first == key.bytes ? static_cast<int>(k) : ty.AttributeIndex(key.bytes);
    if (idx < 0) {
      err_.steps.push_back(PathStep::Attr(std::string(key.bytes)));
      return fail(std::string(kErrUnsupportedAttr));
    }
    Value& slot = vals[static_cast<size_t>(idx)];
    // Slots start out empty and are filled by a successful Decode, so a filled slot means the name
    // was seen before.
    if (!slot.IsEmpty()) {
      // With exactly as many entries as attributes, a repeated key would
      // leave another attribute without a value.
      err_.steps.push_back(PathStep::Attr(std::string(key.bytes)));
      return fail(std::string(kErrDuplicateAttr));
    }
    if (!Decode(attrs[static_cast<size_t>(idx)].second, slot, depth + 1)) {
      err_.steps.push_back(PathStep::Attr(std::string(key.bytes)));
      return false;
    }
  }
  // With an exact type the decoded object can take the declared type as it stands, with vals
  // already in its attribute order. Otherwise the type is built from the names and the decoded
  // values.
  if (shapes_.Exact(ty)) {
    out = value::ObjectValOfType(ty, std::move(vals));
    return true;
  }
  // The value's own type follows its attributes, as for any object value.
  std::vector<std::pair<std::string, Value>> named;
  named.reserve(attrs.size());
  for (size_t i = 0; i < attrs.size(); ++i) named.emplace_back(attrs[i].first, std::move(vals[i]));
  out = value::ObjectVal(std::move(named));
  return true;
}

bool Decoder::Decode(const Type& ty, Value& out, int depth) {
  // Tested before anything is read. Depths 0 to 256 are accepted, so a scalar inside 256 nested
  // lists decodes and one inside 257 does not.
  if (depth > kMaxValueDepth) {
    err_.bare = true;
    return fail(std::string(kErrTooDeep));
  }
  Item item;
  if (!next(item)) return false;
  // Extensions are handled before the declared type is looked at, so an unknown may stand in any
  // position, including a dynamic one, where it needs no wrapper.
  if (item.kind == Kind::kExt) return unknown(ty, item, out);
  // This must precede the nil test, since dynamic makes its own null and otherwise expects the
  // two-element wrapper.
  if (ty.IsDynamic()) return dynamic(item, out, depth);
  if (item.kind == Kind::kNil) {
    out = value::NullVal(shapes_.Concrete(ty));
    return true;
  }
  switch (ty.Kind()) {
    case TypeKind::kBool:
      if (item.kind != Kind::kBool) return fail(std::string(kErrBool));
      out = value::BoolVal(item.boolean);
      return true;
    case TypeKind::kNumber:
      return number(item, out);
    case TypeKind::kString:
      // Strings are accepted as binary items too, although the encoder writes them as str.
      if (item.kind != Kind::kStr && item.kind != Kind::kBin) return fail(std::string(kErrString));
      out = value::StringVal(item.bytes);
      return true;
    case TypeKind::kList:
    case TypeKind::kSet:
    case TypeKind::kTuple:
      return sequence(ty, item, out, depth);
    case TypeKind::kMap:
      return map(ty, item, out, depth);
    case TypeKind::kObject:
      return object(ty, item, out, depth);
    case TypeKind::kCapsule:
      return fail(std::string(kErrCapsule));
    case TypeKind::kDynamic:
    case TypeKind::kNil:
      break;
  }
  return fail("cannot msgpack-deserialize " + ty.FriendlyName());
}

}  // namespace

common::Result<std::string> MarshalValue(const Value& v, const Type& declared) {
  Value val = v;
  // An empty value skips the type comparison and goes straight to the encoder, which reports it
  // with its own message.
  if (!v.IsEmpty() && !v.Type().Conforms(declared)) {
    // A failed conversion keeps its path as the context of its message.
    ASSIGN_OR_RETURN(val, value::Convert(v, declared));
  }
  Encoder enc;
  if (!enc.Encode(val, declared)) return common::Status::Error(enc.error().Text());
  return enc.Take();
}

common::Result<Value> UnmarshalValue(std::string_view bytes, const Type& declared) {
  Decoder dec(bytes);
  Value out;
  if (!dec.Decode(declared, out, 0)) return common::Status::Error(dec.error().Text());
  // Decode stops after one complete value, so leftover bytes are noticed only here; the decoded
  // value is then dropped.
  if (!dec.AtEnd()) return common::Status::Error(std::string(kErrTrailing));
  return out;
}

}  // namespace valuecodec
