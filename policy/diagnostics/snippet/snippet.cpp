#include "policy/diagnostics/snippet/snippet.h"

#include <algorithm>
#include <iterator>
#include <vector>
#include <mutex>
#include <shared_mutex>
#include <tuple>

#include "qcf/range_scanner.h"

namespace snippet {
namespace {

struct snippetKey {
  std::string filename;
  size_t fileLen;
  int subjStart, subjEnd, ctxStart, ctxEnd;

  friend bool operator<(const snippetKey& a, const snippetKey& b) {
    return std::tie(a.filename, a.fileLen, a.subjStart, a.subjEnd, a.ctxStart, a.ctxEnd) <
           std::tie(b.filename, b.fileLen, b.subjStart, b.subjEnd, b.ctxStart, b.ctxEnd);
  }
};

// The process-wide cache. The same enforce block yields the same snippet for
// every evaluated object, and the policy files never change after loading, so
// entries are never dropped: there is at most one per range pair of those files.
struct snippetCache {
  std::shared_mutex mu;
  std::map<snippetKey, SnippetPtr> entries;  // GUARDED_BY(mu)
};

snippetCache& cache() {
  static auto* c = new snippetCache();  // never destroyed: snippets may be built during shutdown
  return *c;
}

// An empty range is widened to one byte so that it can be highlighted.
qcf::Range normalised(qcf::Range r) {
  if (r.Start.Byte == r.End.Byte) {
    r.End.Byte++;
    r.End.Column++;
  }
  return r;
}

int clampTo(int v, int hi) { return std::clamp(v, 0, hi); }

SnippetPtr build(const qcf::Range& highlight, const qcf::Range& snip, const qcf::File& file,
                 const std::string& filename) {
  auto out = std::make_shared<DiagnosticSnippet>();
  out->StartLine = snip.Start.Line;
  if (auto* stringer = dynamic_cast<const qcf::ContextStringer*>(file.Nav.get())) {
    std::string context = stringer->ContextString(highlight.Start.Byte - 1);
    if (!context.empty()) out->Context = std::move(context);
  }

  // Where each copied line starts in the file and in Code. Blank lines and
  // carriage returns are not copied, so a file offset is translated through
  // the line that holds it rather than by subtracting the start of Code.
  struct copiedLine {
    int fileStart;
    int codeStart;
    int length;
  };
  std::vector<copiedLine> copied;
  qcf::RangeScanner lines(file.Bytes, filename, qcf::ScanLines);
  while (lines.Scan()) {
    const qcf::Range& line = lines.Range();
    if (line.Start.Byte > snip.End.Byte) break;
    if (!line.Overlaps(snip)) continue;
    std::string_view bytes = line.SliceBytes(file.Bytes);
    copied.push_back({line.Start.Byte, static_cast<int>(out->Code.size()), static_cast<int>(bytes.size())});
    out->Code += bytes;
    out->Code += '\n';
  }
  if (!out->Code.empty()) out->Code.pop_back();

  auto toCode = [&copied](int fileOffset) {
    if (copied.empty()) return fileOffset;
    if (fileOffset < copied.front().fileStart) return fileOffset - copied.front().fileStart;
    auto line = std::prev(std::upper_bound(copied.begin(), copied.end(), fileOffset,
                                           [](int off, const copiedLine& l) { return off < l.fileStart; }));
    // Past the line's end: its line feed, then the start of the next copied line.
    return line->codeStart + std::min(fileOffset - line->fileStart, line->length + 1);
  };
  const int length = static_cast<int>(out->Code.size());
  const int start = toCode(highlight.Start.Byte);
  int end = toCode(highlight.End.Byte);
  out->HighlightStartOffset = clampTo(start, length);
  if (start >= 0 && end < start) end = start + 1;
  out->HighlightEndOffset = clampTo(end, length);
  return out;
}

}  // namespace

SnippetPtr Snippet(const qcf::Diagnostic& diag, const std::string& filename, const qcf::File& file) {
  if (!diag.Subject) return nullptr;
  const qcf::Range highlight = normalised(*diag.Subject);
  if (highlight.Filename != filename) return nullptr;
  const qcf::Range context = diag.Context ? normalised(*diag.Context) : highlight;
  const qcf::Range snip = qcf::RangeOver(context, highlight);

  snippetKey key{filename, file.Bytes.size(), highlight.Start.Byte, highlight.End.Byte, snip.Start.Byte,
                 snip.End.Byte};
  snippetCache& c = cache();
  {
    std::shared_lock lock(c.mu);
    if (auto it = c.entries.find(key); it != c.entries.end()) return it->second;
  }
  SnippetPtr built = build(highlight, snip, file, filename);
  std::unique_lock lock(c.mu);
  c.entries[std::move(key)] = built;
  return built;
}

SnippetPtr Snippet(const qcf::Diagnostic& diag, const std::map<std::string, qcf::FilePtr>& files) {
  if (!diag.Subject) return nullptr;
  auto it = files.find(diag.Subject->Filename);
  if (it == files.end() || it->second == nullptr) return nullptr;
  return Snippet(diag, it->first, *it->second);
}

}  // namespace snippet
