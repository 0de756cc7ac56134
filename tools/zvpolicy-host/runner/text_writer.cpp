// The text report: what a policy author reads in a terminal or a CI log.
#include <algorithm>
#include <map>
#include <sstream>

#include "tools/zvpolicy-host/runner/writers.h"

namespace runner {
namespace {

// SGR escape sequences, written only when the style asks for colour. Each painted stretch ends
// with kReset, which clears all attributes, so painted text must not be nested: the inner reset
// would also end the outer colour.
constexpr const char* kReset = "\x1b[0m";
constexpr const char* kBold = "\x1b[1m";
constexpr const char* kRed = "\x1b[1;31m";
constexpr const char* kYellow = "\x1b[1;33m";
constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kCyan = "\x1b[36m";
constexpr const char* kHighlight = "\x1b[1;4;31m";

// Prints a report, or one part of it, to a stream. It keeps references to the report and the
// stream, so both must outlive it. policy, object and diagnostic take what they print as arguments
// and read only the exit policy and style from the instance, which lets them run on an empty
// report.
class TextWriter {
 public:
  TextWriter(const Report& report, ExitPolicy exitPolicy, TextStyle style, std::ostream& out)
      : report_(report), exitPolicy_(exitPolicy), style_(style), out_(out) {}

  void Write() {
    // The summary comes last so that the totals stand at the end of a long log, after any fatal
    // error.
    for (const Diagnostic& d : report_.SetupDiagnostics) diagnostic(d, "");
    for (const ObjectOutcome& o : report_.Objects) object(o, "");
    for (const TestCase& t : report_.Tests) test(t);
    if (!report_.Fatal.empty()) out_ << paint(kRed, "error") << ": " << report_.Fatal << "\n";
    summary();
  }

 public:
  std::string paint(const char* color, const std::string& text) const {
    return style_.Color ? color + text + kReset : text;
  }

  // Only an advisory deny is softened to yellow. A deny without a level, an error and any result
  // not named here come out red.
  const char* resultColor(const std::string& result, const std::string& level = "") const {
    if (result == "allow") return kGreen;
    if (result == "unknown") return kCyan;
    if (result == "deny" && level == "advisory") return kYellow;
    return kRed;
  }

  static std::string where(const SourceRange& r) {
    return r.File + ":" + std::to_string(r.Start.Line) + ":" + std::to_string(r.Start.Column);
  }

  // Display columns of a byte stretch: UTF-8 continuation bytes take no column.
  static size_t columns(const std::string& s, size_t from, size_t to) {
    size_t n = 0;
    // "é" is two bytes, of which the second matches 10xxxxxx, so it counts as one column.
    // Double-width characters also count as one.
    for (size_t i = from; i < to && i < s.size(); ++i) n += (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 ? 0 : 1;
    return n;
  }

  // Source lines with their numbers, and the highlighted range underlined
  // with carets (coloured on a terminal).
  void snippet(const Snippet& s, const std::string& indent) {
    if (s.Context) out_ << indent << "in " << *s.Context << "\n";
    const std::string& code = s.Code;
    // The offsets are signed, so negatives are raised to 0 before the cast, which would otherwise
    // make them huge. An end before the start becomes an empty range at the start.
    const size_t hs = static_cast<size_t>(std::max<int64_t>(0, s.HighlightStart));
    const size_t he = std::max(hs, static_cast<size_t>(std::max<int64_t>(0, s.HighlightEnd)));
    const std::string lastNumber = std::to_string(s.StartLine + std::count(code.begin(), code.end(), '\n'));
    const size_t width = lastNumber.size();
    int64_t line = s.StartLine;
    bool anyMarked = false;
    // The <= lets empty code, and the empty line after a final line end, still print one numbered
    // line. The break below ends the loop at the last line.
    for (size_t begin = 0; begin <= code.size();) {
      size_t end = code.find('\n', begin);
      if (end == std::string::npos) end = code.size();
      std::string number = std::to_string(line++);
      number.insert(0, width - number.size(), ' ');
      // Cuts the highlight down to this line. For "ab\ncd" with range 1 to 4, the first line (0 to
      // 2) gets 1 to 2, under b, and the second (3 to 5) gets 3 to 4, under c.
      const size_t from = std::clamp(hs, begin, end);
      const size_t to = std::clamp(he, begin, end);
      // An empty range, or one that covers only a line end, still gets one caret where it starts.
      const bool pointOnly = !anyMarked && to == from && hs >= begin && hs <= end && he <= end + 1;
      // A start beyond the code marks nothing, because both ends clamp to the same place and the
      // point test needs the start inside the line.
      const bool marked = to > from || pointOnly;
      anyMarked = anyMarked || marked;
      out_ << indent << number << " | ";
      if (marked && style_.Color) {
        out_ << code.substr(begin, from - begin) << kHighlight << code.substr(from, to - from) << kReset
             << code.substr(to, end - to);
      } else {
        out_ << code.substr(begin, end - begin);
      }
      out_ << "\n";
      if (marked) {
        // Tabs stay tabs so that the carets line up under them.
        std::string pad;
        for (size_t i = begin; i < from; ++i) {
          if (code[i] == '\t') pad += '\t';
          else if ((static_cast<unsigned char>(code[i]) & 0xC0) != 0x80) pad += ' ';
        }
        // The blank gutter is as wide as the number column. A point range has zero columns, so the
        // count is raised to one caret.
        out_ << indent << std::string(width, ' ') << " | " << pad
             << paint(kRed, std::string(std::max<size_t>(1, columns(code, from, to)), '^')) << "\n";
      }
      if (end == code.size()) break;
      begin = end + 1;
    }
  }

  void diagnostic(const Diagnostic& d, const std::string& indent) {
    out_ << indent;
    if (d.Subject) out_ << paint(kBold, where(*d.Subject)) << ": ";
    // Any severity other than "error" is painted as a warning.
    out_ << paint(d.Severity == "error" ? kRed : kYellow, d.Severity) << ": " << d.Summary << "\n";
    const std::string inner = indent + "    ";
    if (!d.Detail.empty()) out_ << inner << d.Detail << "\n";
    if (d.Snip) snippet(*d.Snip, inner);
    for (const ExpressionValue& v : d.Values) out_ << inner << v.Reference << " = " << v.Value << "\n";
  }

  void object(const ObjectOutcome& o, const std::string& indent) {
    // The level is not passed here, so an overall deny is red even when the policies behind it are
    // advisory.
    out_ << indent << paint(kBold, o.Kind + " " + o.Address) << " (" << o.Type << "): "
         << paint(resultColor(o.Result), o.Result) << "\n";
    if (!o.CallError.empty()) out_ << indent << "  the evaluation failed: " << o.CallError << "\n";
    // A failed call also leaves the list empty, and then it is not known whether any policy
    // applies, so the line is held back.
    if (o.Policies.empty() && o.CallError.empty()) out_ << indent << "  no policy applies\n";
    for (const PolicyOutcome& p : o.Policies) policy(p, indent + "  ");
  }

  void policy(const PolicyOutcome& p, const std::string& indent) {
    out_ << indent << p.Address << ": " << paint(resultColor(p.Result, p.Level), p.Result);
    // Level "advisory" and set "base" give "(advisory, set base)"; without a level it is "(set
    // base)", and with neither the parentheses are dropped.
    std::string about = p.Level;
    if (!p.PolicySet.empty()) about += (about.empty() ? "" : ", ") + std::string("set ") + p.PolicySet;
    if (!about.empty()) out_ << " (" << about << ")";
    if (p.Result == "deny" && !DenialCounts(p, exitPolicy_)) out_ << " [reported, does not fail the run]";
    out_ << "\n";
    for (const EnforceOutcome& e : p.Enforce) {
      // An empty level reads as mandatory here, while the policy line above simply omits it. The
      // colour agrees, since a deny without a level is red.
      out_ << indent << "  enforce #" << e.Index << " (" << (p.Level.empty() ? "mandatory" : p.Level)
           << "): " << paint(resultColor(e.Result, p.Level), e.Result);
      // A denied block's verdict diagnostic carries the error message; its info message would mislead.
      if (!e.Message.empty() && (e.Result == "allow" || e.Diagnostics.empty())) out_ << ": " << e.Message;
      out_ << "\n";
      // The verdict diagnostic carries the message as detail: show its place, not the text again.
      if (e.Snip && e.Diagnostics.empty()) snippet(*e.Snip, indent + "      ");
      for (const Diagnostic& d : e.Diagnostics) diagnostic(d, indent + "    ");
    }
    for (const Diagnostic& d : p.Diagnostics) diagnostic(d, indent + "  ");
  }

  void test(const TestCase& t) {
    out_ << (t.Passed ? paint(kGreen, "PASS") : paint(kRed, "FAIL")) << " " << t.File << ": " << t.Name << "\n";
    if (t.Passed) return;
    for (const std::string& d : t.Differences) out_ << "    - " << d << "\n";
    out_ << "    what the plugin answered:\n";
    object(t.Actual, "      ");
  }

  void summary() {
    switch (report_.Cmd) {
      case Command::kCheck: {
        int errors = 0, warnings = 0;
        // Everything that is not an error counts as a warning, so the two totals add up to the
        // number of setup diagnostics.
        for (const Diagnostic& d : report_.SetupDiagnostics) (d.Severity == "error" ? errors : warnings)++;
        out_ << "check: " << report_.Dirs.size() << " polic" << (report_.Dirs.size() == 1 ? "y set" : "y sets") << ", "
             << errors << " error(s), " << warnings << " warning(s)\n";
        break;
      }
      case Command::kEval: {
        std::map<std::string, int> counts;
        for (const ObjectOutcome& o : report_.Objects) counts[o.Result]++;
        out_ << "eval: " << report_.Objects.size() << " object(s)";
        // The fixed list sets the order of the output. A result outside it is counted in the
        // object total but gets no figure of its own.
        for (const char* r : {"allow", "unknown", "deny", "error", "setup_error"}) {
          if (counts[r] > 0) out_ << ", " << counts[r] << " " << r;
        }
        out_ << "\n";
        break;
      }
      case Command::kTest: {
        int passed = 0;
        for (const TestCase& t : report_.Tests) passed += t.Passed ? 1 : 0;
        out_ << passed << " passed, " << (report_.Tests.size() - passed) << " failed\n";
        break;
      }
    }
  }

 private:
  const Report& report_;
  ExitPolicy exitPolicy_;
  TextStyle style_;
  std::ostream& out_;
};

}  // namespace

void WriteText(const Report& report, ExitPolicy exitPolicy, TextStyle style, std::ostream& out) {
  TextWriter(report, exitPolicy, style, out).Write();
}

// The temporary Report lives until the end of the full expression, which covers the policy call.
// The default style has no colour, so no escape sequences reach the text.
std::string PolicyAsText(const PolicyOutcome& policy, ExitPolicy exitPolicy) {
  std::ostringstream out;
  TextWriter(Report(), exitPolicy, TextStyle(), out).policy(policy, "");
  return out.str();
}

std::string ObjectAsText(const ObjectOutcome& object, ExitPolicy exitPolicy) {
  std::ostringstream out;
  TextWriter(Report(), exitPolicy, TextStyle(), out).object(object, "");
  return out.str();
}

// The exit policy can be a default one because diagnostic does not read it.
std::string DiagnosticAsText(const Diagnostic& diagnostic) {
  std::ostringstream out;
  TextWriter(Report(), ExitPolicy(), TextStyle(), out).diagnostic(diagnostic, "");
  return out.str();
}

}  // namespace runner
