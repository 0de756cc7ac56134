// Encoding functions: csvdecode, jsondecode, jsonencode, yamldecode, yamlencode.
#include "stdlib/funcs.h"
#include "valuecodec/value_json.h"
#include "valuecodec/value_yaml.h"

namespace stdlib::detail {
namespace {

const Type& Dyn() { return Type::DynamicPseudoType(); }

// RFC 4180 CSV: fields separated by ',', records by LF or CRLF; fields in
// double quotes may hold commas, line breaks and doubled quotes. Blank lines
// are skipped.
class CsvReader {
 public:
  explicit CsvReader(std::string_view s) : s_(s) {}

  // Reads the next record into `out`; false at the end. `err` is set on failure.
  bool Next(std::vector<std::string>& out, std::string& err) {
    // Callers pass the same vector for each record, so the fields of the last one must go first.
    out.clear();
    // Skip blank lines.
    while (pos_ < s_.size() && (s_[pos_] == '\n' || (s_[pos_] == '\r' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n'))) {
      // CRLF is two characters but one line. A lone CR is not a line break here and stays in the
      // data.
      pos_ += s_[pos_] == '\r' ? 2 : 1;
      line_++;
      lineStart_ = pos_;
    }
    // A clean end leaves err untouched, so a caller tells it from a failure by whether err is
    // empty.
    if (pos_ >= s_.size()) return false;
    // Noted after the blank lines and before the fields, because a quoted field with line breaks
    // moves line_ on.
    recordLine_ = line_;
    // One field per pass. A comma always leads to another pass, so "b," gives "b" and an empty
    // second field, even at the end of the input.
    for (;;) {
      std::string field;
      // A quote opens a quoted field only as its first character; later in an unquoted field it is
      // an error.
      if (pos_ < s_.size() && s_[pos_] == '"') {
        pos_++;
        for (;;) {
          if (pos_ >= s_.size()) {
            err = errAt("extraneous or missing \" in quoted-field");
            return false;
          }
          char c = s_[pos_];
          if (c == '"') {
            if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '"') {
              field += '"';
              pos_ += 2;
              continue;
            }
            pos_++;
            // After the closing quote only a comma, a line break or the end of the input may
            // follow, so "x"y fails at the y.
            if (pos_ < s_.size() && s_[pos_] != ',' && s_[pos_] != '\n' &&
                !(s_[pos_] == '\r' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n')) {
              err = errAt("extraneous or missing \" in quoted-field");
              return false;
            }
            break;
          }
          // The line break stays in the field, but the line count must still move on or later
          // error positions would be off.
          if (c == '\n') {
            line_++;
            lineStart_ = pos_ + 1;
          }
          field += c;
          pos_++;
        }
      } else {
        while (pos_ < s_.size() && s_[pos_] != ',' && s_[pos_] != '\n' &&
               !(s_[pos_] == '\r' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n')) {
          if (s_[pos_] == '"') {
            err = errAt("bare \" in non-quoted-field");
            return false;
          }
          field += s_[pos_++];
        }
      }
      out.push_back(std::move(field));
      if (pos_ < s_.size() && s_[pos_] == ',') {
        pos_++;
        continue;
      }
      // Consumes one line break and leaves further ones to the skipping at the top of the next
      // call. At the end of the input there is nothing to consume, and the last record still
      // counts.
      if (pos_ < s_.size()) {
        pos_ += s_[pos_] == '\r' ? 2 : 1;
        line_++;
        lineStart_ = pos_;
      }
      return true;
    }
  }

  int64_t RecordLine() const { return recordLine_; }

 private:
  std::string errAt(const std::string& what) const {
    return "parse error on line " + Itoa(line_) + ", column " + Itoa(static_cast<int64_t>(pos_ - lineStart_) + 1) +
           ": " + what;
  }

  // Only a view, so the text must stay alive as long as the reader is used.
  std::string_view s_;
  size_t pos_ = 0;
  size_t lineStart_ = 0;
  int64_t line_ = 1;
  int64_t recordLine_ = 1;
};

// Works out the result type from the header alone; bad records further down are found by csvImpl.
// With unknown text there is no header to read, so the type stays dynamic.
FuncResult<Type> csvType(std::span<const Value> a) {
  if (!a[0].IsKnown()) return Dyn();
  CsvReader r(a[0].AsString());
  std::vector<std::string> header;
  std::string err;
  // An empty err means that Next found no record at all, as with empty text or blank lines only.
  if (!r.Next(header, err)) return FunctionError::Arg(0, err.empty() ? "missing header line" : err);
  std::map<std::string, Type> attrs;
  for (const std::string& name : header) {
    if (!attrs.emplace(name, Type::String()).second) {
      return FunctionError::Arg(0, "duplicate column name " + Quote(name));
    }
  }
  return Type::List(Type::Object(std::move(attrs)));
}

// Expects rt to be the list-of-objects type built by csvType, and reads the header again to learn
// the column order of the text.
FuncResult<Value> csvImpl(std::span<const Value> a, const Type& rt) {
  const Type& ot = rt.ElementType();
  CsvReader r(a[0].AsString());
  std::vector<std::string> header, rec;
  std::string err;
  if (!r.Next(header, err)) return FunctionError::Arg(0, err.empty() ? "missing header line" : err);
  // Columns in the object type's (sorted) attribute order.
  std::vector<size_t> slot(header.size());
  // For the header "b,a" slot is {1, 0}, so the record "1,2" is stored as {"2", "1"}, matching
  // attributes a and b.
  for (size_t i = 0; i < header.size(); i++) slot[i] = static_cast<size_t>(ot.AttributeIndex(header[i]));
  std::vector<Value> rows;
  while (r.Next(rec, err)) {
    // This check also keeps the writes through slot within bounds.
    if (rec.size() != header.size()) {
      return FunctionError::Arg(0, "record on line " + Itoa(r.RecordLine()) + ": wrong number of fields");
    }
    std::vector<Value> attrs(header.size());
    for (size_t i = 0; i < rec.size(); i++) attrs[slot[i]] = StringVal(rec[i]);
    rows.push_back(ObjectValOfType(ot, std::move(attrs)));
  }
  // Next returns false for a bad record too, so without this check a broken file would pass as a
  // shorter table.
  if (!err.empty()) return FunctionError::Arg(0, err);
  // With no rows there is no element to take the type from, so it is given outright.
  if (rows.empty()) return ListValEmpty(ot);
  return ListVal(std::move(rows));
}

// The first character of the JSON text a value of this type will have.
std::string jsonPrefix(const Type& t) {
  if (t.IsObjectType() || t.IsMapType()) return "{";
  if (t.IsTupleType() || t.IsListType() || t.IsSetType()) return "[";
  if (t.IsString()) return "\"";
  // Numbers, bools and undecided types have no single first character; a bool may start with t or
  // f.
  return "";
}

// Encoders: values that are not wholly known give an unknown string.
FuncResult<Value> jsonEncodeImpl(std::span<const Value> a, const Type&) {
  const Value& v = a[0];
  if (!v.IsWhollyKnown()) {
    auto b = UnknownVal(Type::String()).Refine();
    b.NotNull();
    // The prefix holds only if the value cannot turn out null, since null is encoded as "null"
    // whatever its type. A known value that gets here is a collection with unknown parts, so its
    // bracket is certain.
    if (v.IsKnown() || v.GetRefinements().notNull) b.StringPrefix(jsonPrefix(v.Type()));
    return b.NewValue();
  }
  if (v.IsNull()) return StringVal("null");
  auto s = valuecodec::MarshalJSON(v, v.Type());
  if (!s.ok()) return FunctionError::Arg(0, s.status().message());
  return StringVal(*s);
}

FuncResult<Value> yamlEncodeImpl(std::span<const Value> a, const Type&) {
  const Value& v = a[0];
  // Unlike jsonEncodeImpl, this promises no prefix, only that the result is not null.
  if (!v.IsWhollyKnown()) return UnknownVal(Type::String()).RefineNotNull();
  auto s = valuecodec::EncodeYAML(v);
  if (!s.ok()) return FunctionError::Arg(0, s.status().message());
  return StringVal(*s);
}

}  // namespace

void AddEncodingFunctions(FunctionTable& t) {
  t["csvdecode"] = Make("Parses the given string as Comma Separated Values (as defined by RFC 4180) and returns a "
                        "map of objects representing the table of data, using the first row as a header row to "
                        "define the object attributes.",
                        {Param("str", Type::String())}, csvType, csvImpl, NotNull);
  t["jsondecode"] = Make(
      "Parses the given string as JSON and returns a value corresponding to what the JSON document describes.",
      {Param("str", Type::String())},
      [](std::span<const Value> a) -> FuncResult<Type> {
        // The type depends on the text, so an unknown string leaves it open. For known text the
        // document is read twice: here for its type, then below to build the value of that type.
        if (!a[0].IsKnown()) return Dyn();
        auto t = valuecodec::ImpliedType(a[0].AsString());
        if (!t.ok()) return FunctionError::Arg(0, t.status().message());
        return *t;
      },
      [](std::span<const Value> a, const Type& rt) -> FuncResult<Value> {
        auto v = valuecodec::UnmarshalJSON(a[0].AsString(), rt);
        if (!v.ok()) return FunctionError::Arg(0, v.status().message());
        return *v;
      });
  // The flags let null and unknown values reach jsonEncodeImpl, which has its own answer for each.
  t["jsonencode"] = Make("Returns a string containing a JSON representation of the given value.",
                         {Param("val", Dyn(), kAllowNull | kAllowUnknown | kAllowDynamic)},
                         StaticReturnType(Type::String()), jsonEncodeImpl, NotNull);
  // The decoded type is only known after decoding, so the declared result
  // type is "any"; one parse per call.
  t["yamldecode"] = Make(
      "Parses the given string as YAML and returns a value corresponding to what the YAML document describes.",
      {Param("src", Type::String())}, StaticReturnType(Dyn()),
      [](std::span<const Value> a, const Type&) -> FuncResult<Value> {
        auto v = valuecodec::DecodeYAML(a[0].AsString());
        if (!v.ok()) return FunctionError::Arg(0, v.status().message());
        return *v;
      });
  t["yamlencode"] = Make("Returns a string containing a YAML representation of the given value.",
                         {Param("value", Dyn(), kAllowNull | kAllowUnknown | kAllowDynamic)},
                         StaticReturnType(Type::String()), yamlEncodeImpl, NotNull);
}

}  // namespace stdlib::detail
