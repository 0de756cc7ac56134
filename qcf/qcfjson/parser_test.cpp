/*
 * Checks the JSON entry points from the outside: source text or a file goes in, and the tests
 * compare the diagnostics, source ranges and decoded attributes that come out. Messages are mostly
 * flattened to text first, so a change in wording, subject or number shows up as a string
 * difference. Expected ranges give the file, line and columns, counted from 1 with the end column
 * excluded. The sources are kept short, so that these columns can be counted by hand.
 */
#include "qcf/qcfjson/parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "qcf/qcfjson/navigation.h"

namespace qcfjson {
namespace {

// A message without a subject, such as a failure to open a file, gets a marker, so it can be
// compared like the others.
std::string subjectText(const qcf::Diagnostic& d) { return d.Subject ? d.Subject->String() : "<nil>"; }

// Every diagnostic as "summary | detail | subject", one per line.
std::string describe(const qcf::Diagnostics& diags) {
  // Each message ends in a newline, so no messages give an empty string and a second one cannot go
  // unnoticed in a comparison.
  std::string out;
  for (const auto& d : diags) out += d->Summary + " | " + d->Detail + " | " + subjectText(*d) + "\n";
  return out;
}

// The expected text leaves out the final newline; the loop over the cases adds it.
struct MessageCase {
  std::string src;
  std::string want;  // the single expected diagnostic, as describe() prints it
};

// One malformed input gives exactly one message, with its exact subject.
TEST(ParserTest, MalformedJSONMessages) {
  // Shared by the cases where no value could start; the summary in front of it depends on the
  // token found there.
  const std::string kStart =
      "A JSON value must start with a brace, a bracket, a number, a string, or a keyword. | ";
  // The subjects can be counted off: in {"a": 1 "b": 2} the second name with its quotes fills
  // columns 9 to 11, hence 9-12. An unclosed object or array points at its opener instead.
  const MessageCase cases[] = {
      // Objects.
      {R"({"a": 1,})",
       "Trailing comma in object | JSON does not permit a trailing comma after the final property in an object. | "
       "f.json:1,8-9"},
      {R"({"a" = 1})",
       "Missing property value colon | JSON uses a colon as its name/value delimiter, not an equals sign. | "
       "f.json:1,6-7"},
      {R"({"a" 1})",
       "Missing property value colon | A colon must appear between an object property's name and its value. | "
       "f.json:1,6-7"},
      {R"({"a"})",
       "Missing object value | A JSON object attribute must have a value, introduced by a colon. | f.json:1,5-6"},
      {R"({"a", "b": 1})",
       "Missing object value | A JSON object attribute must have a value, introduced by a colon. | f.json:1,5-6"},
      {R"({1: 2})", "Invalid object property name | A JSON object property name must be a string | f.json:1,2-3"},
      {R"({"a": 1 "b": 2})",
       "Missing attribute seperator comma | A comma must appear between each property definition in an object. | "
       "f.json:1,9-12"},
      {"{\"a\": 1\n", "Unclosed object | No closing brace was found for this JSON object. | f.json:1,1-2"},
      {R"({"a": 1])",
       "Mismatched braces | A JSON object must be closed with a brace, not a bracket. | f.json:1,8-9"},
      // Arrays.
      {"[1 2]", "Missing attribute seperator comma | A comma must appear between each value in an array. | f.json:1,4-5"},
      {"[1:2]", "Invalid array value | A colon is not used to introduce values in a JSON array. | f.json:1,3-4"},
      {"[1,]",
       "Trailing comma in array | JSON does not permit a trailing comma after the final value in an array. | "
       "f.json:1,3-4"},
      {"[1", "Unclosed object | No closing bracket was found for this JSON array. | f.json:1,1-2"},
      {"[1}", "Mismatched brackets | A JSON array must be closed with a bracket, not a brace. | f.json:1,3-4"},
      // Missing values.
      {R"({"a": })", "Missing JSON value | " + kStart + "f.json:1,7-8"},
      {R"({"a": ]})", "Missing array element value | " + kStart + "f.json:1,7-8"},
      {R"({"a": :})", "Invalid start of value | " + kStart + "f.json:1,7-8"},
      {R"({"a":)", "Missing value | The JSON data ends prematurely. | f.json:1,6-6"},
      {"", "Missing value | The JSON data ends prematurely. | f.json:1,1-1"},
      // One stray byte is one error, however deep it sits.
      {"@", "Invalid start of value | " + kStart + "f.json:1,1-2"},
      {R"({"a": {"b": [@)", "Invalid start of value | " + kStart + "f.json:1,14-15"},
      // Keywords.
      {"True", "Invalid JSON keyword | \"True\" is not a valid JSON keyword. Did you mean \"true\"? | f.json:1,1-5"},
      {R"({"a": nul})",
       "Invalid JSON keyword | \"nul\" is not a valid JSON keyword. Did you mean \"null\"? | f.json:1,7-10"},
      {R"({"a": xyz})", "Invalid JSON keyword | \"xyz\" is not a valid JSON keyword. | f.json:1,7-10"},
      {"NaN", "Invalid JSON keyword | The JavaScript identifier \"NaN\" cannot be used in JSON. | f.json:1,1-4"},
      {"[undefined]",
       "Invalid JSON keyword | The JavaScript identifier \"undefined\" cannot be used in JSON. | f.json:1,2-11"},
      // Numbers follow the JSON grammar.
      {R"({"a": 01})", "Invalid JSON number | There is a syntax error in the given JSON number. | f.json:1,7-9"},
      {R"({"a": 1.})", "Invalid JSON number | There is a syntax error in the given JSON number. | f.json:1,7-9"},
      {R"({"a": +1})", "Invalid JSON number | There is a syntax error in the given JSON number. | f.json:1,7-9"},
      {R"({"a": 1e})", "Invalid JSON number | There is a syntax error in the given JSON number. | f.json:1,7-9"},
      {R"({"a": 1-2})", "Invalid JSON number | There is a syntax error in the given JSON number. | f.json:1,7-10"},
      // Strings: the subject is the character where decoding failed.
      {R"({"a": "\x"})", "Invalid JSON string | There is a syntax error in the given JSON string. | f.json:1,9-10"},
      {R"({"a": "ab)", "Invalid JSON string | There is a syntax error in the given JSON string. | f.json:1,10-11"},
      {"{\"a\": \"ab\ncd\"}",
       "Invalid JSON string | There is a syntax error in the given JSON string. | f.json:1,10-11"},
      {R"({"a": "\u12"})", "Invalid JSON string | There is a syntax error in the given JSON string. | f.json:1,12-13"},
      // After the root.
      {"{} {}", "Extraneous data after value | Extra characters appear after the JSON value. | f.json:1,4-5"},
      // The root must be an object or an array.
      {R"("hello")",
       "Root value must be object | The root value in a JSON-based configuration must be either a JSON object or a "
       "JSON array of objects. | f.json:1,1-8"},
      {"\t 42",
       "Root value must be object | The root value in a JSON-based configuration must be either a JSON object or a "
       "JSON array of objects. | f.json:1,4-6"},
  };
  for (const auto& c : cases) {
    auto [file, diags] = Parse(c.src, "f.json");
    // Even broken input has to give a file.
    ASSERT_NE(file, nullptr) << c.src;
    // Comparing the whole text also proves that there was no second message, for example from an
    // enclosing object.
    EXPECT_EQ(describe(diags), c.want + "\n") << "source: " << c.src;
  }
}

TEST(ParserTest, InvalidStringContextIsTheWholeToken) {
  auto [file, diags] = Parse(R"({"a": "x\q"})", "f.json");
  ASSERT_EQ(diags.size(), 1u);
  ASSERT_TRUE(diags[0]->Context.has_value());
  // The string token fills columns 7 to 11. The q, which is no valid escape, is at offset 3 in it
  // and so in column 10.
  EXPECT_EQ(diags[0]->Context->String(), "f.json:1,7-12");
  EXPECT_EQ(subjectText(*diags[0]), "f.json:1,10-11");
}

// An error abandons only the innermost object or array: the rest stays.
TEST(ParserTest, ErrorAbandonsOnlyTheEnclosingContainer) {
  auto [file, diags] = Parse(R"({"a": [1 2], "b": {"c": 1,}, "d": tru, "e": 5})", "f.json");
  // One message each for the missing comma in a, the trailing comma in b and the keyword in d:
  // parsing went on after every one of them.
  ASSERT_EQ(diags.size(), 3u) << describe(diags);
  EXPECT_EQ(diags[0]->Summary, "Missing attribute seperator comma");
  EXPECT_EQ(diags[1]->Summary, "Trailing comma in object");
  EXPECT_EQ(diags[2]->Summary, "Invalid JSON keyword");
  auto [attrs, attrDiags] = file->Body->JustAttributes();
  EXPECT_TRUE(attrDiags.empty());
  // Failed values stay in place as invalid nodes, so a, b, d and e are all there.
  ASSERT_EQ(attrs.size(), 4u);
  // The abandoned array spans from its bracket to the bracket recovery stopped at.
  EXPECT_EQ(attrs.at("a")->Expr->Range().String(), "f.json:1,7-12");
  // This property follows all three errors, so a correct value shows that recovery stopped at the
  // right tokens.
  auto [e, eDiags] = attrs.at("e")->Expr->Value(nullptr);
  EXPECT_EQ(e.GoString(), value::NumberIntVal(5).GoString());
}

TEST(ParserTest, NestingDepthIsBounded) {
  // Far beyond the limit and never closed. The first 200 brackets open arrays and the one in
  // column 201 is refused; the 200 arrays around it add no message, as their element has already
  // failed.
  std::string deep(100000, '[');
  auto [file, diags] = Parse(deep, "f.json");
  ASSERT_EQ(diags.size(), 1u) << describe(diags);
  EXPECT_EQ(diags[0]->Summary, "JSON value nested too deeply");
  EXPECT_EQ(subjectText(*diags[0]), "f.json:1,201-202");

  // Within the limit, deep nesting parses and closes normally.
  std::string ok = std::string(kMaxNestingDepth, '[') + std::string(kMaxNestingDepth, ']');
  auto [okFile, okDiags] = Parse(ok, "f.json");
  EXPECT_TRUE(okDiags.empty()) << describe(okDiags);

  // A too-deep value inside a valid file is skipped; its siblings stay.
  std::string mixed = "{\"a\": " + std::string(300, '[') + std::string(300, ']') + ", \"b\": 1}";
  // The object takes one level, so 199 arrays open and the 200th is skipped with its contents. The
  // 199 closing brackets left over then close their arrays as usual.
  auto [mixedFile, mixedDiags] = Parse(mixed, "f.json");
  ASSERT_EQ(mixedDiags.size(), 1u) << describe(mixedDiags);
  auto [attrs, attrDiags] = mixedFile->Body->JustAttributes();
  EXPECT_EQ(attrs.size(), 2u);
}

TEST(ParserTest, RangesCountTabsAsTwoColumnsAndGraphemesAsOne) {
  auto [file, diags] = Parse("{\n\t\"n\u00e9e\": \"\xF0\x9F\x91\x8D!\"}", "f.json");
  ASSERT_TRUE(diags.empty()) << describe(diags);
  auto [attrs, attrDiags] = file->Body->JustAttributes();
  const auto& a = attrs.at("n\u00e9e");
  EXPECT_EQ(a->NameRange.String(), "f.json:2,3-8");
  EXPECT_EQ(a->Expr->Range().String(), "f.json:2,10-14");
  // An attribute runs from the start of its name to the end of its value.
  EXPECT_EQ(a->Range.String(), "f.json:2,3-14");
  // Bytes count from the start of the source, with two for the accented letter: the name starts at
  // byte 3, and the value at byte 11 with a length of 7, so it ends at 18.
  EXPECT_EQ(a->NameRange.Start.Byte, 3);
  EXPECT_EQ(a->Expr->Range().End.Byte, 18);
}

TEST(ParserTest, StartPositionShiftsEveryRange) {
  // The trailing comma is in column 8, at byte 7. With the source starting in column 5 at byte
  // 200, it moves to column 12 and byte 207.
  auto [file, diags] = ParseWithStartPos("{\"a\": 1,}", "f.json", qcf::Pos{10, 5, 200});
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(subjectText(*diags[0]), "f.json:10,12-13");
  EXPECT_EQ(diags[0]->Subject->Start.Byte, 207);
}

TEST(ParserTest, RootReplacedByEmptyObject) {
  auto [file, diags] = Parse("[1, 2] ", "f.json");
  EXPECT_TRUE(diags.empty());  // an array root is accepted here; its elements are checked when read
  auto [stringFile, stringDiags] = Parse("  \"x\"", "f.json");
  ASSERT_EQ(stringDiags.size(), 1u);
  auto [content, contentDiags] = stringFile->Body->Content(qcf::BodySchema{});
  EXPECT_TRUE(contentDiags.empty()) << describe(contentDiags);
  EXPECT_EQ(content.MissingItemRange.String(), "f.json:1,1-1");
  EXPECT_EQ(stringFile->Bytes, "  \"x\"");
}

TEST(ParserTest, ParseFileReadsOrReports) {
  namespace fs = std::filesystem;
  // The process id keeps test runs that overlap in time apart.
  fs::path dir = fs::temp_directory_path() / ("qcfjson_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path good = dir / "a.policy.json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before ParseFile opens it.
  std::ofstream(good) << "{\"policy\": {}}";

  auto [file, diags] = ParseFile(good.string());
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(diags.empty());
  EXPECT_EQ(file->Bytes, "{\"policy\": {}}");

  std::string missing = (dir / "missing.json").string();
  auto [noFile, openDiags] = ParseFile(missing);
  EXPECT_EQ(noFile, nullptr);
  EXPECT_EQ(describe(openDiags), "Failed to open file | The file \"" + missing + "\" could not be opened. | <nil>\n");

  // A directory is expected to open as a stream but fail on the first read, which leads to the
  // second kind of error.
  auto [dirFile, readDiags] = ParseFile(dir.string());
  EXPECT_EQ(dirFile, nullptr);
  EXPECT_EQ(describe(readDiags), "Failed to read file | The file \"" + dir.string() +
                                     "\" was opened, but an error occured while reading it. | <nil>\n");
  fs::remove_all(dir);
}

TEST(NavigationTest, ContextStringNamesTheInnermostContainer) {
  const std::string src = R"({"a": {"x": 1, "b": [{"c": 1}, [2]]}, "z": {}})";
  auto [file, diags] = Parse(src, "f.json");
  ASSERT_TRUE(diags.empty());
  // The cast asks for the interface that offers context strings, which the navigation implements
  // beside its general base.
  auto nav = std::dynamic_pointer_cast<const qcf::ContextStringer>(file->Nav);
  ASSERT_NE(nav, nullptr);
  struct Case {
    std::string at;  // the offset is where this text first occurs
    std::string want;
  };
  // A property's name lies outside the range of its value, so the names a and z give an empty
  // path, while the comma before b is still inside a.
  const Case cases[] = {
      {"\"a\"", ""}, {"\"x\"", "a"}, {"\"c\"", "a.b[0]"}, {"2]", "a.b[1]"}, {", \"b\"", "a"}, {"\"z\"", ""},
  };
  for (const auto& c : cases) {
    // Only the first occurrence counts, so each text must appear at the intended place before any
    // other.
    int offset = static_cast<int>(src.find(c.at));
    EXPECT_EQ(nav->ContextString(offset), c.want) << c.at;
  }
  // An offset past the end lies in no nested container, so the walk stops at the root.
  EXPECT_EQ(nav->ContextString(static_cast<int>(src.size()) + 10), "");
}

}  // namespace
}  // namespace qcfjson
