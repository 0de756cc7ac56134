/*
 * Runs the parser's entry points on short source strings and compares the outcome, rendered as
 * text, with expected text. Most tests walk a table of cases: a helper parses the source, Print or
 * PrintBody turns the tree into a compact string, and PrintDiags writes each diagnostic as
 * summary, detail and range joined by bars. Because ranges are compared as text too, the fixed
 * file names and start positions are part of the expected results. Configuration tests get a raw
 * body pointer, so they must hold the parsed file for as long as they read the body.
 */
#include "qcf/qcfsyntax/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qcf/qcfsyntax/tree_printer_test_util.h"

namespace qcfsyntax {
namespace {

using testing::Print;
using testing::PrintBody;
using testing::PrintDiags;

std::pair<NodePtr, qcf::Diagnostics> expr(std::string_view src) { return ParseExpression(src, "e.qcf", {1, 1, 0}); }

// The returned Body is a plain pointer into the parsed file, and keep is what holds that file. It
// must outlive each use of the pointer, and passing the same keep to a second call drops its hold
// on the earlier file, so a body from the first call must not be read afterwards.
std::pair<const Body*, qcf::Diagnostics> config(std::string_view src, qcf::FilePtr* keep) {
  // The file is used without a null check because ParseConfig returns one even when there are
  // errors, which the diagnostics tests depend on.
  auto [file, diags] = ParseConfig(src, "f.qcf", {1, 1, 0});
  *keep = file;
  // The cast is unchecked. It relies on ParseConfig putting this namespace's own Body type behind
  // the generic body pointer; if that changed, the tests would read the wrong type without any
  // failure at this point.
  return {static_cast<const Body*>(file->Body.get()), diags};
}

// One row of a table, shared by tests that give the expected text different meanings: a printed
// tree, printed diagnostics, a list of references, or a tree and diagnostics joined by a bar.
struct ShapeCase {
  std::string src;
  // Compared as an exact string, so a change to the wording of a message, a range or the printer's
  // notation shows up as a failed case.
  std::string want;
};

// Checks precedence, associativity and desugaring through the printed tree. The printer puts its
// own parentheses around operators and marks those from the source with paren, so "(1 + 2) * 3"
// becomes "(paren((1 + 2)) * 3)" and the two kinds cannot be confused.
TEST(ParseExpression, Shapes) {
  // The less obvious rows follow a few rules. A literal index joins the reference, while foo[bar]
  // becomes an index node and a later .baz hangs off it through rel. A string holding just one
  // interpolation prints as wrap, not tmpl. The <<- heredoc removes the smallest indentation
  // found: lines indented by 4 and 6 come out with 0 and 2, but a line starting with ${x} at
  // column 1 makes the smallest 0, so the 4 spaces before a stay.
  const std::vector<ShapeCase> cases = {
      {"1 + 2 * 3", "(1 + (2 * 3))"},
      {"1 - 2 - 3", "((1 - 2) - 3)"},
      {"true || false && false", "(true || (false && false))"},
      {"!true == false", "((!true) == false)"},
      {"-46 + 5", "((-46) + 5)"},
      {"-a.b", "(-a.b)"},
      {"a < b == c >= d", "((a < b) == (c >= d))"},
      {"a % b / c", "((a % b) / c)"},
      {"a ? b : c ? d : e", "(a ? b : (c ? d : e))"},
      {"(1 + 2) * 3", "(paren((1 + 2)) * 3)"},
      {"null", "null"},
      {"1.5e+3", "1500"},
      {"foo.0", "foo[0]"},
      {"foo.bar[\"baz\"][1]", "foo.bar[\"baz\"][1]"},
      {"foo[bar]", "index(foo, bar)"},
      {"foo[bar].baz", "rel(index(foo, bar)).baz"},
      {"[1, 2,]", "[1, 2]"},
      {"[\n1,\n2\n]", "[1, 2]"},
      {"{a = 1, \"b\" = 2\n(c) = 3, d: 4}", "{key(a)=1, key(tmpl(\"b\"))=2, key!(paren(c))=3, key(d)=4}"},
      {"{}", "{}"},
      {"core::length(x)", "core::length(x)"},
      {"f(a, b...)", "f(a, b...)"},
      {"f(\n a,\n b,\n)", "f(a, b)"},
      {"f()", "f()"},
      {"list[*].id", "splat(list, rel(*).id)"},
      {"list.*.id", "splat(list, rel(*).id)"},
      {"list[*].a[0].b", "splat(list, rel(*).a[0].b)"},
      {"list.*.a.0", "splat(list, rel(*).a[0])"},
      {"[for x in y: x if x > 1]", "for(x in y: x if (x > 1))"},
      {"{for k, v in m: v => k...}", "for(k, v in m: v => k...)"},
      {"{\nfor k, v in m: k => v}", "for(k, v in m: k => v)"},
      {"\"\"", "tmpl(\"\")"},
      {"\"${x}\"", "wrap(x)"},
      {"\"n=${x}\"", "tmpl(\"n=\", x)"},
      {"\"a ${~ \"b\" ~} c\"", "tmpl(\"a\", tmpl(\"b\"), \"c\")"},
      {"\"%{ if c }yes%{ else }no%{ endif }\"", "tmpl((c ? tmpl(\"yes\") : tmpl(\"no\")))"},
      {"\"%{ if c }yes%{ endif }\"", "tmpl((c ? tmpl(\"yes\") : tmpl(\"\")))"},
      {"\"%{ for s in l }${s},%{ endfor }\"", "tmpl(join(for(s in l: tmpl(s, \",\"))))"},
      {"\"%{~ if c ~}  x  %{~ endif ~}\"", "tmpl((c ? tmpl(\"x\") : tmpl(\"\")))"},
      {"<<EOT\n  hi ${y}\n  EOT\n", "tmpl(\"  hi \", y, \"\\n\")"},
      {"<<-EOT\n    a\n      b\n\n    EOT\n", "tmpl(\"a\\n  b\\n\\n\")"},
      {"<<-EOT\n    a\n${x}\n  EOT\n", "tmpl(\"    a\\n\", x, \"\\n\")"},
  };
  for (const auto& c : cases) {
    auto [node, diags] = expr(c.src);
    // EXPECT rather than ASSERT lets the comparison below still print the tree that came out, and
    // lets the remaining rows run after a failure.
    EXPECT_FALSE(diags.HasErrors()) << c.src << "\n" << PrintDiags(diags);
    EXPECT_EQ(Print(node), c.want) << c.src;
  }
}

// Checks two ranges per node: the full extent, and the smaller part returned by StartRange, which
// differs by kind of expression. End columns are exclusive, so the six characters of "a.b[0]" give
// 1-7.
TEST(ParseExpression, Ranges) {
  struct Case {
    std::string src;
    std::string range;
    std::string startRange;
  };
  // StartRange need not begin where the expression does. For "x[y]" it is the opening bracket at
  // 2-3, for "(a)" it is the inner a at 2-3, for a splat it is the operator (2-5 for [*], 2-4 for
  // .*), and for a call it runs through the opening parenthesis, 1-14 for core::length(.
  const std::vector<Case> cases = {
      {"core::length(x, y)", "e.qcf:1,1-19", "e.qcf:1,1-14"},
      {"a.b[0]", "e.qcf:1,1-7", "e.qcf:1,1-7"},
      {"x[y]", "e.qcf:1,1-5", "e.qcf:1,2-3"},
      {"[1, 2]", "e.qcf:1,1-7", "e.qcf:1,1-2"},
      {"{a = 1}", "e.qcf:1,1-8", "e.qcf:1,1-2"},
      {"l[*].x", "e.qcf:1,1-7", "e.qcf:1,2-5"},
      {"l.*.x", "e.qcf:1,1-6", "e.qcf:1,2-4"},
      {"-x", "e.qcf:1,1-3", "e.qcf:1,1-2"},
      {"(a)", "e.qcf:1,1-4", "e.qcf:1,2-3"},
      {"a + b", "e.qcf:1,1-6", "e.qcf:1,1-2"},
      {"c ? 1 : 2", "e.qcf:1,1-10", "e.qcf:1,1-2"},
      {"[for x in y: x]", "e.qcf:1,1-16", "e.qcf:1,1-2"},
      {"\"a${b}\"", "e.qcf:1,1-8", "e.qcf:1,2-3"},
  };
  for (const auto& c : cases) {
    auto [node, diags] = expr(c.src);
    // ASSERT leaves the whole test at the first row that fails to parse, since ranges of a
    // recovered tree would say nothing about the rule being checked.
    ASSERT_FALSE(diags.HasErrors()) << c.src << "\n" << PrintDiags(diags);
    EXPECT_EQ(node->Range().String(), c.range) << c.src;
    EXPECT_EQ(node->StartRange().String(), c.startRange) << c.src;
  }
}

// Pins the first diagnostic for each kind of malformed expression or template. Later diagnostics
// for the same source are left out of the comparison.
TEST(ParseExpression, Diagnostics) {
  // Problems found at the end of input have a zero-width range just past the last character: "a ?
  // b" has five characters, so the range is 1,6-6. A newline token ends at the start of the next
  // line, which is why "{a\n}" reports 1,3-2,1. Unterminated constructs point back at their
  // opening, as "f(a" does with 1,1-3.
  const std::vector<ShapeCase> cases = {
      {"a b", "Extra characters after expression|An expression was successfully parsed, but extra characters were "
              "found after it.|e.qcf:1,3-4"},
      {"a ? b", "Missing false expression in conditional|The conditional operator (...?...:...) requires a false "
                "expression, delimited by a colon.|e.qcf:1,6-6"},
      {"(a b)", "Unbalanced parentheses|Expected a closing parenthesis to terminate the expression.|e.qcf:1,4-5"},
      {"1..2", "Invalid number literal|Failed to recognize the value of this number literal.|e.qcf:1,1-5"},
      {"", "Missing expression|Expected the start of an expression, but found the end of the file.|e.qcf:1,1-1"},
      {")", "Invalid expression|Expected the start of an expression, but found an invalid expression token.|e.qcf:1,1-2"},
      {"foo.0.1", "Invalid legacy index syntax|When using the legacy index syntax, chaining two indexes together is "
                  "not permitted. Use the proper index syntax instead, like [0][1].|e.qcf:1,5-8"},
      {"foo.*.0.1", "Invalid legacy index syntax|When using the legacy index syntax, chaining two indexes together is "
                    "not permitted. Use the proper index syntax with a full splat expression [*] instead, like "
                    "[0][1].|e.qcf:1,7-10"},
      {"foo.\"x\"", "Invalid attribute name|An attribute name is required after a dot.|e.qcf:1,5-6"},
      {"foo.*.*", "Nested splat expression not allowed|A splat expression (*) cannot be used inside another "
                  "attribute-only splat expression.|e.qcf:1,7-8"},
      {"foo[*", "Missing close bracket on splat index|The star for a full splat operator must be immediately "
                "followed by a closing bracket (\"]\").|e.qcf:1,6-6"},
      {"foo[1 2]", "Missing close bracket on index|The index operator must end with a closing bracket "
                   "(\"]\").|e.qcf:1,7-8"},
      {"core::(1)", "Missing function name|Function scope resolution symbol :: must be followed by a function name "
                    "in this scope.|e.qcf:1,7-8"},
      {"core::f", "Missing open parenthesis|Function selector must be followed by an open parenthesis to begin the "
                  "function call.|e.qcf:1,8-8"},
      {"f(a... b)", "Missing closing parenthesis|An expanded function argument (with ...) must be immediately "
                    "followed by closing parentheses.|e.qcf:1,8-9"},
      {"f(a", "Unterminated function call|There is no closing parenthesis for this function call before the end of "
              "the file. This may be caused by incorrect parenthesis nesting elsewhere in this file.|e.qcf:1,1-3"},
      {"f(a b)", "Missing argument separator|A comma is required to separate each function argument from the "
                 "next.|e.qcf:1,5-6"},
      {"[1, 2", "Unterminated tuple constructor expression|There is no corresponding closing bracket before the end "
                "of the file. This may be caused by incorrect bracket nesting elsewhere in this file.|e.qcf:1,1-2"},
      {"[1 2]", "Missing item separator|Expected a comma to mark the beginning of the next item.|e.qcf:1,4-5"},
      {"{a}", "Missing key/value separator|Expected an equals sign (\"=\") to mark the beginning of the attribute "
              "value.|e.qcf:1,3-4"},
      {"{a\n}", "Missing attribute value|Expected an attribute value, introduced by an equals sign (\"=\").|e.qcf:1,3-2,1"},
      {"{a b = 1}", "Missing key/value separator|Expected an equals sign (\"=\") to mark the beginning of the "
                    "attribute value. If you intended to given an attribute name containing periods or spaces, write "
                    "the name in quotes to create a string literal.|e.qcf:1,4-5"},
      {"{a = 1", "Unterminated object constructor expression|There is no corresponding closing brace before the end "
                 "of the file. This may be caused by incorrect brace nesting elsewhere in this file.|e.qcf:1,1-2"},
      {"{a = 1 b = 2}", "Missing attribute separator|Expected a newline or comma to mark the beginning of the next "
                        "attribute.|e.qcf:1,8-9"},
      {"[for 1 in x: 1]", "Invalid 'for' expression|For expression requires variable name after 'for'.|e.qcf:1,6-7"},
      {"[for k, 1 in x: 1]", "Invalid 'for' expression|For expression requires value variable name after comma.|e.qcf:1,9-10"},
      {"[for x y: 1]", "Invalid 'for' expression|For expression requires the 'in' keyword after its name "
                       "declarations.|e.qcf:1,8-9"},
      {"[for x in y 1]", "Invalid 'for' expression|For expression requires a colon after the collection "
                         "expression.|e.qcf:1,13-14"},
      {"[for x in y: x x]", "Invalid 'for' expression|Extra characters after the end of the 'for' expression.|e.qcf:1,16-17"},
      {"[for x in y: x => x]", "Invalid 'for' expression|Key expression is not valid when building a tuple.|e.qcf:1,14-15"},
      {"[for x in y: x...]", "Invalid 'for' expression|Grouping ellipsis (...) cannot be used when building a "
                             "tuple.|e.qcf:1,15-18"},
      {"{for x in y: x}", "Invalid 'for' expression|Key expression is required when building an object.|e.qcf:1,14-15"},
      {"\"${x\"", "Unclosed template interpolation sequence|There is no closing brace for this interpolation sequence "
                  "before the end of the quoted template. This might be caused by incorrect nesting inside the given "
                  "expression.|e.qcf:1,5-6"},
      {"\"${x:y}\"", "Extra characters after interpolation expression|Template interpolation doesn't expect a colon "
                     "at this location. Did you intend this to be a literal sequence to be processed as part of another "
                     "language? If so, you can escape it by starting with \"$${\" instead of just \"${\".|e.qcf:1,5-6"},
      {"\"%{ fi }\"", "Invalid template control keyword|\"fi\" is not a valid template control keyword. Did you mean "
                      "\"if\"?|e.qcf:1,5-7"},
      {"\"%{ 1 }\"", "Invalid template directive|A template directive keyword (\"if\", \"for\", etc) is expected at the "
                     "beginning of a %{ sequence.|e.qcf:1,5-6"},
      {"\"%{ endif }\"", "Unexpected endif directive|The control directives within this template are "
                         "unbalanced.|e.qcf:1,2-12"},
      {"\"%{ if x }a\"", "Unexpected end of template|The if directive at e.qcf:1,2-11 is missing its corresponding "
                         "endif directive.|e.qcf:1,12-13"},
      {"\"%{ if x }%{ else }%{ else }%{ endif }\"",
       "Unexpected else directive|Already in the else clause for the if started at e.qcf:1,2-11.|e.qcf:1,20-29"},
      {"\"%{ for x in y }%{ endif }\"",
       "Unexpected endif directive|Expecting an endfor directive corresponding to the for directive at "
       "e.qcf:1,2-17.|e.qcf:1,17-27"},
      {"\"%{ for x in y }%{ else }\"", "Unexpected else directive|An else clause is not expected for a for "
                                       "directive.|e.qcf:1,17-26"},
      {"\"%{ for 1 in y }%{ endfor }\"", "Invalid 'for' directive|For directive requires variable name after "
                                       "'for'.|e.qcf:1,9-10"},
      {"\"%{ if x y }a%{ endif }\"", "Extra characters in if marker|Expected a closing brace to end the sequence, "
                                     "but found extra characters.|e.qcf:1,10-11"},
  };
  for (const auto& c : cases) {
    auto [node, diags] = expr(c.src);
    // A broken source must still give a node, even an empty one, because callers such as the fuzz
    // entry point dereference the result without looking at the diagnostics.
    ASSERT_NE(node, nullptr) << c.src;
    ASSERT_FALSE(diags.empty()) << c.src;
    // Diagnostics are printed one per line, so cutting at the first newline keeps the first. With
    // a single diagnostic find returns npos, and substr then keeps the whole string.
    EXPECT_EQ(PrintDiags(diags).substr(0, PrintDiags(diags).find('\n')), c.want) << c.src;
  }
}

TEST(ParseExpression, Variables) {
  // In "[for x in x: [for y in x: y + x + w]]" the outer collection is read before x is bound, so
  // that x is reported; the inner uses of x and y are bound, which leaves "x w". In an object, a
  // bare key such as a is a literal name, while (b) and c.d are references.
  const std::vector<ShapeCase> cases = {
      {"[for x in y: x + z]", "y z"},
      {"{for k, v in m: k => v if v != other}", "m other"},
      {"a.b[0] + f(c, d.e)", "a.b[0] c d.e"},
      {"{a = 1, (b) = 2, c.d = 3, e = f}", "b c.d f"},
      {"l[*].x + l2.*.y", "l l2"},
      {"\"${a}%{ for s in b }${s}${c}%{ endfor }\"", "a b c"},
      {"[for x in x: [for y in x: y + x + w]]", "x w"},
      {"x.y + x.y", "x.y x.y"},
  };
  for (const auto& c : cases) {
    auto [node, diags] = expr(c.src);
    ASSERT_FALSE(diags.HasErrors()) << c.src << "\n" << PrintDiags(diags);
    std::string got;
    for (const auto& t : node->Variables()) {
      if (!got.empty()) got += " ";
      // Print takes a node, so each bare traversal is wrapped in a temporary reference node. Just
      // its Traversal is filled in, which is enough for printing.
      auto scope = std::make_shared<ScopeTraversalExpr>();
      scope->Traversal = t;
      got += Print(scope);
    }
    // Comparing the joined string checks order and repetition as well as the set of names.
    EXPECT_EQ(got, c.want) << c.src;
  }
}

// Checks well-formed files through the printed body, where attributes are joined by semicolons and
// blocks show their labels in quotes whether or not the source had them: policy x prints as policy
// "x".
TEST(ParseConfig, Structure) {
  // Also covers input at the edges: a last line with no newline, comments between items, a leading
  // byte order mark with CRLF line ends, and a heredoc whose closing line must not swallow the
  // attribute after it.
  const std::vector<ShapeCase> cases = {
      {"a = 1\nb = \"x\"\n", "a=1; b=tmpl(\"x\")"},
      {"a = 1", "a=1"},
      {"policy x {\n  a = 1\n}\n", "policy \"x\" {a=1}"},
      {"policy \"x\" \"y\" {\n}\n", "policy \"x\" \"y\" {}"},
      {"block \"x\" { a = 1 }\n", "block \"x\" {a=1}"},
      {"block {}\n", "block {}"},
      {"# c\na = 1 # trailing\n/* b */ b = 2 // x\n", "a=1; b=2"},
      {"outer {\n  inner \"l\" {\n    x = [\n      1,\n    ]\n  }\n}\n", "outer {inner \"l\" {x=[1]}}"},
      {"\xEF\xBB\xBF" "a = 1\r\nb = 2\r\n", "a=1; b=2"},
      {"msg = <<EOT\nhello\nEOT\nnext = 1\n", "msg=tmpl(\"hello\\n\"); next=1"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that each row's file lives until its body has been printed, then
    // goes away before the next row.
    qcf::FilePtr keep;
    auto [body, diags] = config(c.src, &keep);
    EXPECT_FALSE(diags.HasErrors()) << c.src << "\n" << PrintDiags(diags);
    EXPECT_EQ(PrintBody(*body), c.want) << c.src;
  }
}

// Compares the full diagnostic text, unlike the expression table, so a follow-on message caused by
// poor recovery fails the row. Two rows expect a second line because the lexer and the parser each
// report the same spot, with the lexer's message first.
TEST(ParseConfig, Diagnostics) {
  // Each source yields exactly these diagnostics (and nothing else).
  const std::vector<ShapeCase> cases = {
      {"a = 1\na = 2\n", "Attribute redefined|The argument \"a\" was already set at f.qcf:1,1-2. Each argument may be "
                         "set only once.|f.qcf:2,1-2"},
      {"a = 1, b = 2\n", "Unexpected comma after argument|Argument definitions must be separated by newlines, not "
                         "commas. An argument definition must end with a newline.|f.qcf:1,6-7"},
      {"a = 1 b\n", "Missing newline after argument|An argument definition must end with a newline.|f.qcf:1,7-8"},
      {"\"name\" = 1\n", "Invalid argument name|Argument names must not be quoted.|f.qcf:1,1-2"},
      {"= 1\n", "Argument or block definition required|An argument or block definition is required here.|f.qcf:1,1-2"},
      {"a\n", "Argument or block definition required|An argument or block definition is required here. To set an "
              "argument, use the equals sign \"=\" to introduce the argument value.|f.qcf:1,1-2"},
      {"block {\n a = 1\n", "Unclosed configuration block|There is no closing brace for this block before the end of "
                            "the file. This may be caused by incorrect brace nesting elsewhere in this "
                            "file.|f.qcf:1,7-8"},
      {"block \"x\" = {\n}\n", "Invalid block definition|The equals sign \"=\" indicates an argument definition, and must "
                         "not be used when defining a block.|f.qcf:1,11-12"},
      {"block \"x\"\n{\n}\n", "Invalid block definition|A block definition must have block content delimited by \"{\" "
                              "and \"}\", starting on the same line as the block header.|f.qcf:1,10-2,1"},
      {"block \"x\" 1 {\n}\n", "Invalid block definition|Either a quoted string block label or an opening brace "
                               "(\"{\") is expected here.|f.qcf:1,11-12"},
      {"block { a = 1, b = 2 }\n", "Invalid single-argument block definition|Single-line block syntax can include "
                                   "only one argument definition. To define multiple arguments, use the multi-line "
                                   "block syntax with one argument definition per line.|f.qcf:1,14-15"},
      {"block { a = 1\n}\n", "Invalid single-argument block definition|An argument definition on the same line as its "
                             "containing block creates a single-line block definition, which must also be closed on "
                             "the same line. Place the block's closing brace immediately after the argument "
                             "definition.|f.qcf:1,14-2,1"},
      {"block { a = 1 x }\n", "Invalid single-argument block definition|A single-line block definition must end with "
                              "a closing brace immediately after its single argument definition.|f.qcf:1,15-16"},
      {"block { a = 1", "Unclosed configuration block|There is no closing brace for this block before the end of the "
                        "file. This may be caused by incorrect brace nesting elsewhere in this file.|f.qcf:1,7-8"},
      {"block { inner {} }\n", "Argument definition required|A single-line block definition can contain only a single "
                               "argument. If you meant to define argument \"inner\", use an equals sign to assign it a "
                               "value. To define a nested block, place it on a line of its own within its parent "
                               "block.|f.qcf:1,9-16"},
      {"block {\n} x\n", "Missing newline after block definition|A block definition must end with a "
                         "newline.|f.qcf:2,3-4"},
      {"block \"a${x}\" {\n}\n", "Invalid string literal|Template sequences are not allowed in this string. To include "
                                 "a literal \"$\", double it (as \"$$\") to escape it.|f.qcf:1,9-11"},
      {"block \"a\n", "Invalid multi-line string|Quoted strings may not be split over multiple lines. To produce a "
                      "multi-line string, either use the \\n escape to represent a newline character or use the "
                      "\"heredoc\" multi-line template syntax.|f.qcf:1,9-2,1\n"
                      "Invalid string literal|This item is not valid in a string literal.|f.qcf:1,9-2,1"},
      // A bad byte inside a string is one problem, reported once.
      {"a = \"x\xffy\"\n", "Invalid character encoding|All input files must be UTF-8 encoded. Ensure that UTF-8 "
                           "encoding is selected in your editor.|f.qcf:1,7-8"},
      {"block \"x\xffy\" {\n}\n", "Invalid character encoding|All input files must be UTF-8 encoded. Ensure that "
                                 "UTF-8 encoding is selected in your editor.|f.qcf:1,9-10"},
      {"a = 1 & 2\n", "Unsupported operator|Bitwise operators are not supported. Did you mean boolean AND "
                      "(\"&&\")?|f.qcf:1,7-8\n"
                      "Missing newline after argument|An argument definition must end with a newline.|f.qcf:1,7-8"},
  };
  for (const auto& c : cases) {
    qcf::FilePtr keep;
    auto [body, diags] = config(c.src, &keep);
    // The body is not examined here; these rows fix the messages and their ranges, and the shape
    // left after an error is checked in the recovery test.
    EXPECT_EQ(PrintDiags(diags), c.want) << c.src;
  }
}

// A template sequence in a label is an error, yet the block must survive with a readable label.
// The sequence is replaced by a fixed placeholder and the literal text on both sides is kept.
TEST(ParseConfig, LabelTemplateTextKept) {
  qcf::FilePtr keep;
  auto [body, diags] = config("block \"a${x}b\" {\n}\n", &keep);
  // ASSERT guards the indexing below, which would read past the end of the vector if recovery had
  // dropped the block.
  ASSERT_EQ(body->Blocks.size(), 1u);
  EXPECT_EQ(body->Blocks[0]->Labels[0], "a${ ... }b");
}

TEST(ParseConfig, RecoveryKeepsGoingWithoutCascade) {
  // One broken attribute in each block; every other item survives and only
  // the first problem is reported.
  const std::string src =
      "a = 1\n"
      "b = 1 +\n"
      "c = 3\n"
      "blk \"x\" {\n"
      "  d = [1 2 3]\n"
      "  e = 5\n"
      "}\n"
      "f = 6\n";
  qcf::FilePtr keep;
  auto [body, diags] = config(src, &keep);
  // The error sits on the newline after the plus sign: "b = 1 +" is seven characters, so the range
  // starts at column 8 and ends at 3,1. The missing commas in d add no second message, because the
  // whole text is compared.
  EXPECT_EQ(PrintDiags(diags),
            "Invalid expression|Expected the start of an expression, but found an invalid expression token.|"
            "f.qcf:2,8-3,1");
  // Broken values keep what was parsed before the problem: b keeps its left operand 1 and d its
  // first element. The printer puts attributes before blocks, so f appears ahead of blk although
  // it comes later in the source.
  EXPECT_EQ(PrintBody(*body), "a=1; b=1; c=3; f=6; blk \"x\" {d=[1]; e=5}");
}

// Positions come from the header: res is at 1-4, "t" at 5-8, "n" at 9-12 and the brace at 13. The
// definition range therefore stops at 12, after the last label, while the full range runs past the
// closing brace to 3,2.
TEST(ParseConfig, RangesOfBlocksAndAttributes) {
  qcf::FilePtr keep;
  auto [body, diags] = config("res \"t\" \"n\" {\n  attr = a.b\n}\n", &keep);
  ASSERT_FALSE(diags.HasErrors()) << PrintDiags(diags);
  const auto& block = *body->Blocks[0];
  EXPECT_EQ(block.TypeRange.String(), "f.qcf:1,1-4");
  EXPECT_EQ(block.DefRange().String(), "f.qcf:1,1-12");
  EXPECT_EQ(block.Range().String(), "f.qcf:1,1-3,2");
  EXPECT_EQ(block.LabelRanges[1].String(), "f.qcf:1,9-12");
  // Where a required item is absent there is no text to point at, so the range is zero-width and
  // placed at the opening brace.
  EXPECT_EQ(block.Body->MissingItemRange().String(), "f.qcf:1,13-13");
  const auto& attr = *block.Body->Attributes.at("attr");
  EXPECT_EQ(attr.SrcRange.String(), "f.qcf:2,3-13");
  EXPECT_EQ(attr.NameRange.String(), "f.qcf:2,3-7");

  // Nav is held as a general pointer, so the interface has to be asked for at run time. The cast
  // gives null if the object lacks it, hence the ASSERT before use.
  auto nav = std::dynamic_pointer_cast<const qcf::ContextStringer>(keep->Nav);
  ASSERT_NE(nav, nullptr);
  // The argument is a byte offset. The header line takes 14 bytes with its newline, so 20 falls
  // just after attr on the second line, inside the block, and its header is returned. Offset 1000
  // is past the end and gives an empty string.
  EXPECT_EQ(nav->ContextString(20), "res \"t\" \"n\"");
  EXPECT_EQ(nav->ContextString(1000), "");
}

// An expression taken out of a file stays whole after the file and every
// other node of it are gone: callers keep attribute expressions alone.
TEST(ParseConfig, ExpressionOutlivesItsFile) {
  // Declared outside the inner scope so that the node is still held once the file and its
  // diagnostics have been destroyed.
  NodePtr kept;
  {
    auto [file, diags] = ParseConfig("a = [for s in xs : \"${s}-x\" if s != \"\"]\nb = 1\n", "f.qcf", {1, 1, 0});
    ASSERT_FALSE(diags.HasErrors()) << PrintDiags(diags);
    // Copying the expression pointer is the one thing carried out of the scope. Whatever the
    // subtree needs, including text, children and file name, must be owned through it and not
    // borrowed from the file.
    kept = static_cast<const Body&>(*file->Body).Attributes.at("a")->Expr;
  }
  // Printing visits the collection, the template, the condition and their literals, so a child
  // that depended on the file would be touched here. This is most telling when run under a memory
  // checker.
  EXPECT_EQ(Print(kept), "for(s in xs: tmpl(s, \"-x\") if (s != tmpl(\"\")))");
  EXPECT_EQ(kept->Range().String(), "f.qcf:1,5-40");
  ASSERT_EQ(kept->Variables().size(), 1u);
  // Just xs is reported: s is bound by the for, both in the template and in the condition.
  EXPECT_EQ(kept->Variables()[0].RootName(), "xs");
}

// Goes far past kMaxNestingDepth, which is 200, through each kind of construct that can nest. An
// unbounded recursive parser could exhaust the stack and kill the test process, so returning at
// all is part of what is checked.
TEST(ParseConfig, DeepNestingIsDiagnosedNotFatal) {
  // Each opener drives a different path into recursion: brackets, object values, unary operators,
  // calls, interpolations and indexes. "x[y[" opens two levels per repeat.
  for (std::string open : {"(", "[", "{a=", "-", "f(", "\"${", "x[y[", "!"}) {
    std::string src = "a = ";
    for (int i = 0; i < 5000; ++i) src += open;
    src += "1\n";
    qcf::FilePtr keep;
    auto [body, diags] = config(src, &keep);
    ASSERT_TRUE(diags.HasErrors()) << open;
    // HasErrors is not proof enough, since most of these sources also lack their closing tokens
    // and would fail anyway. The loop looks for the depth message by its summary, wherever it
    // stands among the diagnostics.
    bool sawDepth = false;
    for (const auto& d : diags) sawDepth |= d->Summary == "Configuration too deeply nested";
    EXPECT_TRUE(sawDepth) << open << "\n" << diags.Error();
  }
  // Long flat operator chains are bounded the same way.
  std::string chain = "a = 1";
  // Left-associative operators nest to the left, as "1 - 2 - 3" becomes "((1 - 2) - 3)", so 20000
  // additions would build a tree that deep although the source has no brackets. The chain is
  // otherwise valid, so the error below comes from the limit.
  for (int i = 0; i < 20000; ++i) chain += " + 1";
  qcf::FilePtr keep;
  auto [body, diags] = config(chain + "\n", &keep);
  EXPECT_TRUE(diags.HasErrors());
  std::string blocks;
  // Nested blocks recurse through the body parser rather than the expression parser, so they need
  // a case of their own.
  for (int i = 0; i < 3000; ++i) blocks += "b {\n";
  auto [body2, diags2] = config(blocks, &keep);
  EXPECT_TRUE(diags2.HasErrors());
}

// Expected text is the printed reference, a bar, then the diagnostics. A good reference ends with
// the bare bar, and a failure keeps the steps parsed before it: "a[1" yields a, because the
// unclosed index is not added.
TEST(ParseTraversalAbs, StepsAndErrors) {
  const std::vector<ShapeCase> cases = {
      {"a.b[0][\"k\"]", "a.b[0][\"k\"]|"},
      {"1", "|Variable name required|Must begin with a variable name.|e.qcf:1,1-2"},
      {"a.*", "a|Attribute name required|Splat expressions (.*) may not be used here.|e.qcf:1,3-4"},
      {"a.1", "a|Attribute name required|Dot must be followed by attribute name.|e.qcf:1,3-4"},
      {"a[*]", "a|Attribute name required|Splat expressions ([*]) may not be used here.|e.qcf:1,3-4"},
      {"a[b]", "a|Index value required|Index brackets must contain either a literal number or a literal "
               "string.|e.qcf:1,3-4"},
      {"a[1", "a|Unclosed index brackets|Index key must be followed by a closing bracket.|e.qcf:1,4-4"},
      {"a b", "a|Invalid character|Expected an attribute access or an index operator.|e.qcf:1,3-4"},
  };
  for (const auto& c : cases) {
    auto [trav, diags] = ParseTraversalAbs(c.src, "e.qcf", {1, 1, 0});
    std::string got;
    // When the first token is not a name the traversal is empty and there is nothing to print, so
    // the expected text for "1" begins with the bar.
    if (!trav.empty()) {
      auto scope = std::make_shared<ScopeTraversalExpr>();
      scope->Traversal = trav;
      got = Print(scope);
    }
    got += "|" + PrintDiags(diags);
    EXPECT_EQ(got, c.want) << c.src;
  }
}

TEST(ParseTemplate, StandaloneTemplate) {
  auto [node, diags] = ParseTemplate("Hello, ${name}!", "t.qcf", {3, 10, 40});
  ASSERT_FALSE(diags.HasErrors()) << PrintDiags(diags);
  EXPECT_EQ(Print(node), "tmpl(\"Hello, \", name, \"!\")");
  EXPECT_EQ(node->Range().String(), "t.qcf:3,10-25");
  // Without surrounding quotes the same rule holds as for quoted strings: a lone interpolation
  // becomes wrap, not a one-part template.
  auto [wrap, d2] = ParseTemplate("${x}", "t.qcf", {1, 1, 0});
  EXPECT_EQ(Print(wrap), "wrap(x)");
}

}  // namespace
}  // namespace qcfsyntax
