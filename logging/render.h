// Text rendering of log values: default text forms, quoting and escaping,
// printf-style Format rendering and JSON encoding. Used by the logger only.
#pragma once

#include <string>
#include <string_view>

#include "logging/logger.h"

namespace logging::detail {

// The default text form of a value ("<nil>", "true", "12", "map[a:1 b:2]", "[a b]").
void AppendText(std::string& out, const Arg& arg);
std::string Text(const Arg& arg);

// Renders a Format value printf-style.
void AppendFormatted(std::string& out, const Format& format);

// A double-quoted string with backslash escapes (\a \b \f \n \r \t \v \\ \"),
// \x for invalid bytes and ASCII controls, \u / \U for other non-printable runes.
void AppendQuoted(std::string& out, std::string_view s);

// Escapes non-printable runes for the text format: \" (when escapeQuotes),
// \a \b \t \n \v \f \r, \xNN for other controls, \uNNNN / \UNNNNNNNN otherwise.
void AppendEscaped(std::string& out, std::string_view s, bool escapeQuotes);

// True when a rune is printable: a letter, mark, number, punctuation, symbol or
// the ASCII space.
bool IsPrintable(char32_t r);

// Appends the JSON encoding of a value; false when it cannot be encoded
// (a NaN or infinite number somewhere inside).
bool AppendJSON(std::string& out, const Arg& arg);
// Appends a JSON string literal; "<", ">" and "&" become \u003c, \u003e, \u0026.
void AppendJSONString(std::string& out, std::string_view s);

// Shortest decimal text form of a double ("1e+06", "0.5"); the JSON form is
// common::AppendJSONFloat.
void AppendFloatText(std::string& out, double d);

}  // namespace logging::detail
