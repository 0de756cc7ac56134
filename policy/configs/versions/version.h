// Versions of providers and tools: the version grammar, the canonical text and
// the ordering with pre-release rules. Used by constraints and core:: version functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace configs {

class Version;

namespace detail {
struct VersionMatch;
common::Result<Version> VersionFromMatch(std::string_view original, const VersionMatch& m);
}  // namespace detail

class Version {
 public:
  // At least three segments: shorter texts are padded with zeros.
  const std::vector<int64_t>& Segments() const { return segments_; }
  // Number of segments written in the text (si), before padding.
  size_t SegmentsWritten() const { return si_; }
  const std::string& Prerelease() const { return pre_; }
  const std::string& Metadata() const { return metadata_; }
  const std::string& Original() const { return original_; }

  // Canonical text: segments joined with ".", then "-pre", then "+metadata".
  std::string String() const;

 private:
  friend common::Result<Version> detail::VersionFromMatch(std::string_view, const detail::VersionMatch&);
  Version() = default;

  std::vector<int64_t> segments_;
  size_t si_ = 0;
  std::string pre_;
  std::string metadata_;
  std::string original_;
};

// version := [ "v" ] numeric [ prerelease ] [ "+" metadata ]
common::Result<Version> NewVersion(std::string_view text);

// -1, 0 or 1 as a is lower than, equal to or higher than b. Build metadata
// never orders; a release is higher than its own pre-releases.
int Compare(const Version& a, const Version& b);

// Pre-release texts compared part by part (split at ".").
int ComparePrerelease(std::string_view a, std::string_view b);

namespace detail {

// Where the pieces of a version stand in a text.
struct VersionMatch {
  std::string_view numeric;   // "1.2.3", without the "v"
  std::string_view pre;       // without the introducing "-"
  std::string_view metadata;  // without the "+"
  size_t end = 0;             // offset just past the version
};

// Matches the longest version at the start of text; the caller decides what
// may follow it. No value when no version begins there.
std::optional<VersionMatch> MatchVersion(std::string_view text);

// Builds a version from a match; fails only on a segment out of range.
common::Result<Version> VersionFromMatch(std::string_view original, const VersionMatch& m);

}  // namespace detail

}  // namespace configs
