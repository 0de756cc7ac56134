// The diagnostic texts of the native syntax (scanner, structure, expressions,
// templates, evaluation), kept together as one table. Used by the qcfsyntax
// parsers and evaluators.
#pragma once

#include <string_view>

namespace qcfsyntax::msg {

// Pairs a short headline with a longer explanation. Both members are non-owning views, so the
// characters must outlive the struct. The table meets this by using string literals, whereas a
// view of a temporary std::string would dangle.
struct Text {
  // May hold placeholders too, as in "Extraneous label for %s" or "Unexpected %q block", so code
  // that formats the detail has to consider the summary as well.
  std::string_view summary;
  // Placeholders carry no index and are filled in order of appearance, so rewording a text in a
  // way that swaps them also changes the argument order its callers must use.
  std::string_view detail;  // may hold %s/%q/%d placeholders
};

// --- Scanner: invalid tokens and literal decoding ---
inline constexpr Text kBitwiseOperator{"Unsupported operator", "Bitwise operators are not supported.%s"};
// Starts with a space because it is a suffix for the %s that ends kBitwiseOperator: "Bitwise
// operators are not supported." runs straight into " Did you mean boolean AND". Without the space
// the two sentences would stick together.
inline constexpr std::string_view kDidYouMeanAnd = " Did you mean boolean AND (\"&&\")?";
inline constexpr std::string_view kDidYouMeanOr = " Did you mean boolean OR (\"||\")?";
inline constexpr std::string_view kDidYouMeanNot = " Did you mean boolean NOT (\"!\")?";
inline constexpr Text kApostrophe{"Invalid character",
                                  "Single quotes are not valid. Use double quotes (\") to enclose strings."};
inline constexpr Text kBacktick{"Invalid character",
                                "The \"`\" character is not valid. To create a multi-line string, use the "
                                "\"heredoc\" syntax, like \"<<EOT\"."};
inline constexpr Text kSemicolon{"Invalid character",
                                 "The \";\" character is not valid. Use newlines to separate arguments and "
                                 "blocks, and commas to separate items in collection values."};
// The doubled backslash makes the user see a backslash followed by n, not a real line break.
// Dropping one backslash would split the message in the middle of its own advice.
inline constexpr Text kQuotedNewline{
    "Invalid multi-line string",
    "Quoted strings may not be split over multiple lines. To produce a multi-line string, either use the \\n "
    "escape to represent a newline character or use the \"heredoc\" multi-line template syntax."};
inline constexpr Text kCurlyQuote{
    "Invalid character",
    "\"Curly quotes\" are not valid here. These can sometimes be inadvertently introduced when sharing code via "
    "documents or discussion forums. It might help to replace the character with a \"straight quote\"."};
// Takes no argument, so the text does not name the offending character.
inline constexpr Text kInvalidChar{"Invalid character", "This character is not used within the language."};
inline constexpr Text kBadUTF8{"Invalid character encoding",
                               "All input files must be UTF-8 encoded. Ensure that UTF-8 encoding is selected "
                               "in your editor."};
// A bare summary and not a Text, because one headline serves the several escape details that
// follow. The caller pairs it with the detail that fits.
inline constexpr std::string_view kInvalidEscape = "Invalid escape sequence";
inline constexpr std::string_view kEscapeAtEnd =
    "Backslash must be followed by an escape sequence selector character.";
// Four digits reach no further than U+FFFF, so a character such as U+1F600 needs the eight-digit
// form, written \U0001F600. The letter's case is what tells the two forms apart.
inline constexpr std::string_view kEscapeU4 = "The \\u escape sequence must be followed by four hexadecimal digits.";
inline constexpr std::string_view kEscapeU8 =
    "The \\U escape sequence must be followed by eight hexadecimal digits.";
// Covers digits that are well formed but name no encodable character, such as the surrogate D800
// or a value above 10FFFF. "U+" is already in the text, so the argument is just the code point,
// passed as text because the placeholder is %s.
inline constexpr std::string_view kEscapeCannotEncode = "Cannot encode character U+%s in UTF-8.";
inline constexpr std::string_view kEscapeBadSelector = "The symbol %q is not a valid escape sequence selector.";

// --- Structure: bodies, attributes and blocks ---
inline constexpr Text kAttributeRedefined{
    "Attribute redefined", "The argument %q was already set at %s. Each argument may be set only once."};
inline constexpr Text kQuotedArgName{"Invalid argument name", "Argument names must not be quoted."};
// The detail points elsewhere because the reported block may be closed correctly. In "a { b { }"
// the single brace closes b, so it is a that reaches the end of the file still open.
inline constexpr Text kUnclosedBlock{"Unclosed configuration block",
                                     "There is no closing brace for this block before the end of the file. This "
                                     "may be caused by incorrect brace nesting elsewhere in this file."};
inline constexpr Text kArgOrBlockRequired{"Argument or block definition required",
                                          "An argument or block definition is required here."};
// Shares its summary with kArgOrBlockRequired and adds how to set an argument, so the two can be
// told apart by their detail alone.
inline constexpr Text kArgOrBlockRequiredEquals{
    "Argument or block definition required",
    "An argument or block definition is required here. To set an argument, use the equals sign \"=\" to "
    "introduce the argument value."};
inline constexpr Text kMissingNewlineAfterArg{"Missing newline after argument",
                                              "An argument definition must end with a newline."};
// Fits input such as "a = 1, b = 2" on one line. It names the comma, where kMissingNewlineAfterArg
// states just the general rule.
inline constexpr Text kCommaAfterArg{"Unexpected comma after argument",
                                     "Argument definitions must be separated by newlines, not commas. An argument "
                                     "definition must end with a newline."};
// Headline for the three kBlockDef details below, which differ in what stands where a label or the
// opening brace should be.
inline constexpr std::string_view kInvalidBlockDefinition = "Invalid block definition";
// Fits a header such as service "web" = {, where the equals sign makes the block look like an
// argument.
inline constexpr std::string_view kBlockDefEquals =
    "The equals sign \"=\" indicates an argument definition, and must not be used when defining a block.";
// Fits a header whose opening brace was put on the next line. The newline ends the header, so the
// brace no longer belongs to it.
inline constexpr std::string_view kBlockDefNewline =
    "A block definition must have block content delimited by \"{\" and \"}\", starting on the same line as the "
    "block header.";
inline constexpr std::string_view kBlockDefOther =
    "Either a quoted string block label or an opening brace (\"{\") is expected here.";
// Headline for the three kSingleArg details below, which cover what may wrongly follow the one
// argument in a block written on a single line.
inline constexpr std::string_view kInvalidSingleArgBlock = "Invalid single-argument block definition";
// Fits "a { x = 1, y = 2 }": the comma tries to start a second argument, which the one-line form
// has no room for.
inline constexpr std::string_view kSingleArgComma =
    "Single-line block syntax can include only one argument definition. To define multiple arguments, use the "
    "multi-line block syntax with one argument definition per line.";
// Fits "a { x = 1" with the closing brace on a later line. Having started an argument beside the
// opening brace, the block is committed to the one-line form.
inline constexpr std::string_view kSingleArgNewline =
    "An argument definition on the same line as its containing block creates a single-line block definition, "
    "which must also be closed on the same line. Place the block's closing brace immediately after the argument "
    "definition.";
inline constexpr std::string_view kSingleArgOther =
    "A single-line block definition must end with a closing brace immediately after its single argument "
    "definition.";
inline constexpr Text kMissingNewlineAfterBlock{"Missing newline after block definition",
                                                "A block definition must end with a newline."};
// For a name without an equals sign, as in "a { b }". It could be a forgotten assignment or a
// nested block, so the text explains both, and %q receives that name.
inline constexpr Text kSingleArgOnly{
    "Argument definition required",
    "A single-line block definition can contain only a single argument. If you meant to define argument %q, use "
    "an equals sign to assign it a value. To define a nested block, place it on a line of its own within its "
    "parent block."};
inline constexpr std::string_view kInvalidStringLiteral = "Invalid string literal";
// Takes the same marker character three times, once for %q and twice for %s%s. With a dollar sign
// the advice ends in: double it (as "$$") to escape it.
inline constexpr std::string_view kStringLitTemplateSeq =
    "Template sequences are not allowed in this string. To include a literal %q, double it (as \"%s%s\") to "
    "escape it.";
inline constexpr std::string_view kStringLitBadItem = "This item is not valid in a string literal.";
inline constexpr std::string_view kStringLitRequired = "A quoted string is required here.";
inline constexpr Text kUnterminatedStringLit{"Unterminated string literal",
                                             "Unable to find the closing quote mark before the end of the file."};
// The limit comes in through %d and is not written into the text, so the message stays right when
// the parser's limit changes.
inline constexpr Text kTooDeep{"Configuration too deeply nested",
                               "This construct is nested more than %d levels deep, which is more than the parser "
                               "accepts."};

// --- Body content ---
inline constexpr Text kMissingRequiredArg{"Missing required argument",
                                          "The argument %q is required, but no definition was found."};
// The block type goes into the summary here. The two texts below give the matching explanation,
// one for block types without labels and one for those with a fixed number.
inline constexpr Text kExtraneousLabel{"Extraneous label for %s", ""};
inline constexpr std::string_view kNoLabelsExpected = "No labels are expected for %s blocks.";
// Takes the count, the list of label names and the block type, in that order: 2, "type, name" and
// "service" give "Only 2 labels (type, name) are expected for service blocks."
inline constexpr std::string_view kOnlyNLabels = "Only %d labels (%s) are expected for %s blocks.";
// Summary and detail take different arguments. The summary wants the missing label and then the
// block type, as in "Missing name for service", while the detail wants the block type, the count
// and the label names.
inline constexpr Text kMissingLabel{"Missing %s for %s", "All %s blocks must have %d labels (%s)."};
// The closing %s takes a suggestion or nothing. A suggestion has a placeholder of its own, so it
// must be formatted first and then inserted: "colour" is not expected here, followed by " Did you
// mean "color"?".
inline constexpr Text kUnsupportedArgument{"Unsupported argument", "An argument named %q is not expected here.%s"};
inline constexpr Text kUnsupportedBlockType{"Unsupported block type", "Blocks of type %q are not expected here.%s"};
inline constexpr std::string_view kDidYouMean = " Did you mean %q?";
// Completes kUnsupportedArgument when the name is known as a block type, so the user learns that
// the form is wrong and not the spelling.
inline constexpr std::string_view kDidYouMeanBlock = " Did you mean to define a block of type %q?";
// The reverse case, completing kUnsupportedBlockType: the name is known as an argument, but was
// written as a block.
inline constexpr std::string_view kDidYouMeanArg =
    " Did you mean to define argument %q? If so, use the equals sign to assign it a value.";
inline constexpr Text kUnexpectedBlock{"Unexpected %q block", "Blocks are not allowed here."};

// --- Evaluation budget: the work one evaluation may do ---
inline constexpr Text kTooManyElements{
    "Evaluation too costly",
    "Evaluating this expression would build more than %d elements (iterations of 'for' and splat expressions "
    "and elements of function results), the most one evaluation may build. Iterate over less data, or filter "
    "it before iterating."};
// The number is in MiB, so a limit kept in bytes has to be divided by 1048576 before it is
// inserted: 67108864 bytes are shown as 64.
inline constexpr Text kTooManyBytes{
    "Evaluation too costly",
    "Evaluating this expression would produce more than %d MiB of text (from templates and function results), "
    "the most one evaluation may produce. Build shorter strings, or fewer of them."};
// Tells the user that the list was cut short, so that new problems showing up after a round of
// fixes come as no surprise.
inline constexpr Text kTooManyEvalErrors{
    "Too many errors", "Only the first %d problems of this evaluation are reported; fix them to see the rest."};

// --- Expressions ---
inline constexpr Text kExtraAfterExpr{"Extra characters after expression",
                                      "An expression was successfully parsed, but extra characters were found "
                                      "after it."};
// Fits "a ? b" with nothing after it: the colon that would introduce the false result is absent.
inline constexpr Text kMissingFalseExpr{
    "Missing false expression in conditional",
    "The conditional operator (...?...:...) requires a false expression, delimited by a colon."};
inline constexpr Text kUnbalancedParens{"Unbalanced parentheses",
                                        "Expected a closing parenthesis to terminate the expression."};
inline constexpr Text kInvalidNumber{"Invalid number literal", "Failed to recognize the value of this number literal."};
// Separate from kInvalidExpression because at the end of the file there is no token to blame.
inline constexpr Text kMissingExpression{"Missing expression",
                                         "Expected the start of an expression, but found the end of the file."};
inline constexpr Text kInvalidExpression{"Invalid expression",
                                         "Expected the start of an expression, but found an invalid expression "
                                         "token."};
// The two placeholders are the chained indexes, so that the advice can be copied as it stands: for
// a.0.1 it ends in "like [0][1]".
inline constexpr Text kLegacyIndexChain{
    "Invalid legacy index syntax",
    "When using the legacy index syntax, chaining two indexes together is not permitted. Use the proper index "
    "syntax instead, like [%s][%s]."};
inline constexpr Text kLegacyIndexChainSplat{
    "Invalid legacy index syntax",
    "When using the legacy index syntax, chaining two indexes together is not permitted. Use the proper index "
    "syntax with a full splat expression [*] instead, like [%s][%s]."};
inline constexpr Text kInvalidAttrName{"Invalid attribute name", "An attribute name is required after a dot."};
// Concerns the dotted form, as in a.*.b.*.c, where a second star falls inside the first. The
// bracketed form [*] is the full splat that other texts here refer to.
inline constexpr Text kNestedSplat{
    "Nested splat expression not allowed",
    "A splat expression (*) cannot be used inside another attribute-only splat expression."};
// Nothing may stand between the star and the bracket, so a[*.b] is refused here and not read as an
// index expression.
inline constexpr Text kMissingSplatClose{
    "Missing close bracket on splat index",
    "The star for a full splat operator must be immediately followed by a closing bracket (\"]\")."};
inline constexpr Text kMissingIndexClose{"Missing close bracket on index",
                                         "The index operator must end with a closing bracket (\"]\")."};
inline constexpr Text kMissingFunctionName{
    "Missing function name", "Function scope resolution symbol :: must be followed by a function name in this scope."};
inline constexpr Text kMissingOpenParen{
    "Missing open parenthesis",
    "Function selector must be followed by an open parenthesis to begin the function call."};
// The ellipsis spreads the last argument, so f(a..., b) is refused. The summary speaks of a
// missing parenthesis because that is what had to follow the dots.
inline constexpr Text kExpandNotLast{
    "Missing closing parenthesis",
    "An expanded function argument (with ...) must be immediately followed by closing parentheses."};
inline constexpr Text kUnterminatedCall{
    "Unterminated function call",
    "There is no closing parenthesis for this function call before the end of the file. This may be caused by "
    "incorrect parenthesis nesting elsewhere in this file."};
inline constexpr Text kMissingArgSeparator{"Missing argument separator",
                                           "A comma is required to separate each function argument from the next."};
inline constexpr Text kUnterminatedTuple{
    "Unterminated tuple constructor expression",
    "There is no corresponding closing bracket before the end of the file. This may be caused by incorrect "
    "bracket nesting elsewhere in this file."};
// For collection items, where kMissingArgSeparator is for call arguments. Both demand a comma,
// unlike kMissingAttrSeparator, which also accepts a newline between object attributes.
inline constexpr Text kMissingItemSeparator{"Missing item separator",
                                            "Expected a comma to mark the beginning of the next item."};
inline constexpr Text kMissingAttrValue{"Missing attribute value",
                                        "Expected an attribute value, introduced by an equals sign (\"=\")."};
// The variant for a key that starts as a bare name. In { foo bar = 1 } the equals sign is missing
// after foo, and the added advice is to write "foo bar" in quotes.
inline constexpr Text kMissingKVSeparatorIdent{
    "Missing key/value separator",
    "Expected an equals sign (\"=\") to mark the beginning of the attribute value. If you intended to given an "
    "attribute name containing periods or spaces, write the name in quotes to create a string literal."};
inline constexpr Text kMissingKVSeparator{"Missing key/value separator",
                                          "Expected an equals sign (\"=\") to mark the beginning of the attribute "
                                          "value."};
inline constexpr Text kUnterminatedObject{
    "Unterminated object constructor expression",
    "There is no corresponding closing brace before the end of the file. This may be caused by incorrect brace "
    "nesting elsewhere in this file."};
inline constexpr Text kMissingAttrSeparator{"Missing attribute separator",
                                            "Expected a newline or comma to mark the beginning of the next "
                                            "attribute."};
// Headline for the eight kFor details below. The first four follow the order in which the header
// is read: name, second name, 'in', colon.
inline constexpr std::string_view kInvalidFor = "Invalid 'for' expression";
inline constexpr std::string_view kForNoName = "For expression requires variable name after 'for'.";
// A comma promises a second name: in "for k, v" the first is the key and the second the value, so
// "for k, in m" has no name for the value.
inline constexpr std::string_view kForNoValueName = "For expression requires value variable name after comma.";
inline constexpr std::string_view kForNoIn = "For expression requires the 'in' keyword after its name declarations.";
inline constexpr std::string_view kForNoColon = "For expression requires a colon after the collection expression.";
inline constexpr std::string_view kForExtra = "Extra characters after the end of the 'for' expression.";
// Tuple items are found by position, so a computed key would have no use.
inline constexpr std::string_view kForTupleKey = "Key expression is not valid when building a tuple.";
// Grouping collects the values that share a key. A tuple has no keys, so there is nothing to group
// by.
inline constexpr std::string_view kForTupleGroup = "Grouping ellipsis (...) cannot be used when building a tuple.";
inline constexpr std::string_view kForObjectNoKey = "Key expression is required when building an object.";

// --- Plain traversals ---
inline constexpr Text kTravVarRequired{"Variable name required", "Must begin with a variable name."};
// Twin of kTravIndexSplat: this one is for the ".*" spelling and the other for "[*]". A plain
// traversal names one fixed path, which a splat does not.
inline constexpr Text kTravAttrSplat{"Attribute name required", "Splat expressions (.*) may not be used here."};
inline constexpr Text kTravAttrDot{"Attribute name required", "Dot must be followed by attribute name."};
inline constexpr Text kTravUnclosedIndex{"Unclosed index brackets", "Index key must be followed by a closing bracket."};
inline constexpr Text kTravIndexSplat{"Attribute name required", "Splat expressions ([*]) may not be used here."};
// A plain traversal is read without evaluating anything, so a[0] and a["x"] are accepted, while
// a[b] would need the value of b.
inline constexpr Text kTravIndexValue{"Index value required",
                                      "Index brackets must contain either a literal number or a literal string."};
inline constexpr Text kTravInvalidChar{"Invalid character", "Expected an attribute access or an index operator."};

// --- Templates ---
inline constexpr Text kUnclosedInterpEOF{
    "Unclosed template interpolation sequence",
    "There is no closing brace for this interpolation sequence before the end of the file. This might be caused by "
    "incorrect nesting inside the given expression."};
// Fits shell text such as ${HOME:-x}, where the colon gives it away as another language. Doubling
// the dollar sign keeps the sequence as literal text.
inline constexpr Text kInterpColon{
    "Extra characters after interpolation expression",
    "Template interpolation doesn't expect a colon at this location. Did you intend this to be a literal sequence "
    "to be processed as part of another language? If so, you can escape it by starting with \"$${\" instead of "
    "just \"${\"."};
// Same summary as kUnclosedInterpEOF, but here a closing quote cuts the expression short, as in
// "${a", so the problem lies within that one string.
inline constexpr Text kUnclosedInterpQuote{
    "Unclosed template interpolation sequence",
    "There is no closing brace for this interpolation sequence before the end of the quoted template. This might "
    "be caused by incorrect nesting inside the given expression."};
// Holds two real line breaks, unlike kQuotedNewline, so whatever prints a detail must cope with
// text of more than one paragraph.
inline constexpr Text kInterpExtra{
    "Extra characters after interpolation expression",
    "Expected a closing brace to end the interpolation expression, but found extra characters.\n\nThis can happen "
    "when you include interpolation syntax for another language, such as shell scripting, but forget to escape the "
    "interpolation start token. If this is an embedded sequence for another language, escape it by starting with "
    "\"$${\" instead of just \"${\"."};
// The "%{" in the detail is literal template syntax and not a placeholder. The text takes no
// arguments and has to be shown as it stands.
inline constexpr Text kInvalidDirective{
    "Invalid template directive",
    "A template directive keyword (\"if\", \"for\", etc) is expected at the beginning of a %{ sequence."};
// Headline for the three kForDir details below. They mirror the first texts of the 'for'
// expression but say "directive", so that the user looks at the template marker.
inline constexpr std::string_view kInvalidForDirective = "Invalid 'for' directive";
inline constexpr std::string_view kForDirNoName = "For directive requires variable name after 'for'.";
inline constexpr std::string_view kForDirNoValueName = "For directive requires value variable name after comma.";
inline constexpr std::string_view kForDirNoIn = "For directive requires 'in' keyword after names.";
// Takes the unknown word and then an optional suggestion, which brings its own leading space just
// as in kUnsupportedArgument.
inline constexpr Text kInvalidControlKeyword{"Invalid template control keyword",
                                             "%q is not a valid template control keyword.%s"};
// The placeholder is the marker's keyword, giving for example "Extra characters in endif marker".
inline constexpr Text kExtraInMarker{"Extra characters in %s marker",
                                     "Expected a closing brace to end the sequence, but found extra characters."};
inline constexpr Text kUnterminatedTemplate{"Unterminated template string", "No closing marker was found for the string."};
// For a closing or middle directive that has no opener, such as an endif without an if. The
// summary names the keyword found.
inline constexpr Text kUnexpectedDirective{"Unexpected %s directive",
                                           "The control directives within this template are unbalanced."};
// The fault shows up at the end of the template, often far from its cause, so the placeholder
// gives the position where the if began.
inline constexpr Text kIfMissingEndif{"Unexpected end of template",
                                      "The if directive at %s is missing its corresponding endif directive."};
inline constexpr Text kIfSecondElse{"Unexpected else directive", "Already in the else clause for the if started at %s."};
// Directives must close in the reverse order of opening. An endfor that arrives while an if is
// innermost is reported with that if's position, and kForEndif covers the opposite mix.
inline constexpr Text kIfEndfor{"Unexpected endfor directive", "Expecting an endif directive for the if started at %s."};
inline constexpr Text kForMissingEndfor{"Unexpected end of template",
                                        "The for directive at %s is missing its corresponding endfor directive."};
inline constexpr Text kForElse{"Unexpected else directive", "An else clause is not expected for a for directive."};
inline constexpr Text kForEndif{"Unexpected endif directive",
                                "Expecting an endfor directive corresponding to the for directive at %s."};

// --- Evaluation: operators and conditionals ---
inline constexpr Text kInvalidOperandLeft{"Invalid operand", "Unsuitable value for left operand: %s."};
// The left, right and unary texts differ just in naming the operand. Each ends in "%s.", so the
// inserted reason must come without its own full stop.
inline constexpr Text kInvalidOperandRight{"Invalid operand", "Unsuitable value for right operand: %s."};
inline constexpr Text kInvalidOperandUnary{"Invalid operand", "Unsuitable value for unary operand: %s."};
inline constexpr Text kOperationFailed{"Operation failed", "Error during operation: %s."};
// The %s takes one of the kMismatch texts below, which leave out the final full stop because this
// one supplies it: "The 'true' value is string, but the 'false' value is number" slots in
// unchanged.
inline constexpr Text kInconsistentCondTypes{
    "Inconsistent conditional result types",
    "The true and false result expressions must have consistent types. %s."};
inline constexpr Text kCondTrueWrongType{"Inconsistent conditional result types",
                                         "The true result value has the wrong type: %s."};
inline constexpr Text kCondFalseWrongType{"Inconsistent conditional result types",
                                          "The false result value has the wrong type: %s."};
// Apart from kIncorrectCondType because a null can still carry the type bool, so a type check
// alone would let it through.
inline constexpr Text kNullCondition{"Null condition",
                                     "The condition value is null. Conditions must either be true or false."};
inline constexpr Text kIncorrectCondType{"Incorrect condition type", "The condition expression must be of type bool."};
// Why two result types of a conditional do not unify (filled into the detail above).
inline constexpr std::string_view kMismatchTrueOnlyAttr =
    "The 'true' value includes object attribute %q, which is absent in the 'false' value";
// Mirror of kMismatchTrueOnlyAttr. Both are needed since either object may hold the attribute that
// the other lacks.
inline constexpr std::string_view kMismatchFalseOnlyAttr =
    "The 'false' value includes object attribute %q, which is absent in the 'true' value";
// The second placeholder takes another mismatch text, so reasons nest from the outside in: Type
// mismatch for object attribute "a": Mismatched list element types: and so on.
inline constexpr std::string_view kMismatchAttrType = "Type mismatch for object attribute %q: %s";
// The true length comes first and the false length second. Both are plain numbers, so swapping
// them would go unnoticed and blame the wrong side.
inline constexpr std::string_view kMismatchTupleLength =
    "The 'true' tuple has length %d, but the 'false' tuple has length %d";
inline constexpr std::string_view kMismatchTupleElement = "Type mismatch for tuple element %d: %s";
inline constexpr std::string_view kMismatchElementTypes = "Mismatched %s element types: %s";
// Has no placeholder and names no place, which makes it the wording for a mismatch that is not
// narrowed down to one attribute or element.
inline constexpr std::string_view kMismatchDeep =
    "At least one deeply-nested attribute or element is not compatible across both the 'true' and the 'false' "
    "value";
inline constexpr std::string_view kMismatchTypes = "The 'true' value is %s, but the 'false' value is %s";

// --- Evaluation: constructors, `for` expressions and splats ---
inline constexpr Text kNullKey{"Null value as key", "Can't use a null value as a key."};
inline constexpr Text kIncorrectKeyType{"Incorrect key type", "Can't use this value as a key: %s."};
// For a key such as a.b, which could be a reference or a name with a dot in it. Writing (a.b)
// chooses the reference and "a.b" the name.
inline constexpr Text kAmbiguousKey{
    "Ambiguous attribute key",
    "If this expression is intended to be a reference, wrap it in parentheses. If it's instead intended as a literal "
    "name containing periods, wrap it in quotes to create a string literal."};
inline constexpr Text kIterateNull{"Iteration over null value",
                                   "A null value cannot be used as the collection in a 'for' expression."};
inline constexpr Text kIterateNonIterable{"Iteration over non-iterable value",
                                          "A value of type %s cannot be used as the collection in a 'for' "
                                          "expression."};
inline constexpr Text kForConditionNull{"Condition is null", "The value of the 'if' clause must not be null."};
inline constexpr Text kForConditionInvalid{"Invalid 'for' condition", "The 'if' clause value is invalid: %s."};
// Words the same rule as kForConditionNull under a different summary, so a change to the wording
// of one probably belongs in the other too.
inline constexpr Text kForConditionItemNull{"Invalid 'for' condition",
                                            "The value of the 'if' clause must not be null."};
inline constexpr Text kForKeyNull{"Invalid object key",
                                  "Key expression in 'for' expression must not produce a null value."};
inline constexpr Text kForKeyInvalid{"Invalid object key", "The key expression produced an invalid result: %s."};
// Iterating over "x", "y", "x" with the item as key yields "x" twice and ends up here. With the
// ellipsis, both values would be gathered under the one key.
inline constexpr Text kForDuplicateKey{
    "Duplicate object key",
    "Two different items produced the key %q in this 'for' expression. If duplicates are expected, use the "
    "ellipsis (...) after the value expression to enable grouping by key."};
inline constexpr Text kSplatNull{"Splat of null value",
                                 "Splat expressions (with the * symbol) cannot be applied to null sequences."};

// --- Evaluation: function calls ---
inline constexpr Text kCallsNotAllowed{"Function calls not allowed", "Functions may not be called here."};
// Headline for the three details that follow, which separate a wrong name from a namespace that
// has no functions at all.
inline constexpr std::string_view kUnknownFunction = "Call to unknown function";
inline constexpr std::string_view kNoSuchFunction = "There is no function named %q.%s";
inline constexpr std::string_view kNoFunctionsInNamespace = "There are no functions in namespace %q.";
// The function is inserted with %q and the namespace with %s, followed by an optional suggestion.
inline constexpr std::string_view kNoSuchFunctionInNamespace = "There is no function named %q in namespace %s.%s";
// Nothing separates the two placeholders, so the first must bring its own "::". The parts "ns::"
// and "abs" give " Did you mean ns::abs?".
inline constexpr std::string_view kDidYouMeanInNamespace = " Did you mean %s%s?";
inline constexpr std::string_view kInvalidExpandArg = "Invalid expanding argument value";
inline constexpr std::string_view kExpandArgNull = "The expanding argument (indicated by ...) must not be null.";
inline constexpr std::string_view kExpandArgType =
    "The expanding argument (indicated by ...) must be of a tuple, list, or set type.";
// Takes the function, an optional kAtLeast, the count and the first missing parameter. There is no
// space before the second placeholder, because kAtLeast brings one: "expects at least 1
// argument(s)" or "expects 1 argument(s)".
inline constexpr Text kNotEnoughArgs{"Not enough function arguments",
                                     "Function %q expects%s %d argument(s). Missing value for %q."};
inline constexpr std::string_view kAtLeast = " at least";
inline constexpr Text kTooManyArgs{"Too many function arguments", "Function %q expects only %d argument(s)."};
inline constexpr Text kInvalidFunctionArg{"Invalid function argument", "Invalid value for %q parameter: %s."};
inline constexpr Text kFunctionCallFailed{"Error in function call", "Call to function %q failed: %s."};

// --- Evaluation: templates ---
inline constexpr Text kInterpNull{"Invalid template interpolation value",
                                  "The expression result is null. Cannot include a null value in a string template."};
inline constexpr Text kInterpInvalid{"Invalid template interpolation value",
                                     "Cannot include the given value in a string template: %s."};
// The join texts speak of one result among several, where kInterpNull and kInterpInvalid concern a
// single interpolated value. All four share a summary.
inline constexpr Text kJoinItemNull{"Invalid template interpolation value",
                                    "An iteration result is null. Cannot include a null value in a string template."};
inline constexpr Text kJoinItemInvalid{
    "Invalid template interpolation value",
    "Cannot include one of the interpolation results into the string template: %s."};

}  // namespace qcfsyntax::msg
