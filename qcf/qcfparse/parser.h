// qcfparse::Parser: reads policy files and keeps every parsed file by name,
// so that snippets can later be cut from their sources. Used by policy loading.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "qcf/body.h"
#include "qcf/diagnostic.h"

namespace qcfparse {

// One parser per policy-set load; used by one task at a time.
class Parser {
 public:
  Parser() = default;

  // The cached file for this name (no diagnostics), or the file read from
  // disk and parsed with the native syntax.
  std::pair<qcf::FilePtr, qcf::Diagnostics> ParseQCFFile(const std::string& filename);
  // The cached file for this name, or `bytes` parsed with the native syntax
  // and cached under the name (also when it has errors).
  std::pair<qcf::FilePtr, qcf::Diagnostics> ParseQCF(std::string_view bytes, const std::string& filename);

  // The same with the JSON syntax. An absent result (the file could not be
  // read) is stored too, so a later call finds nothing and tries again.
  std::pair<qcf::FilePtr, qcf::Diagnostics> ParseJSONFile(const std::string& filename);
  std::pair<qcf::FilePtr, qcf::Diagnostics> ParseJSON(std::string_view bytes, const std::string& filename);

  void AddFile(const std::string& filename, qcf::FilePtr file) { files_[filename] = std::move(file); }
  const std::map<std::string, qcf::FilePtr>& Files() const { return files_; }
  // File name to source bytes, for every cached file that has a result.
  std::map<std::string, std::string> Sources() const;

 private:
  std::map<std::string, qcf::FilePtr> files_;
};

inline std::unique_ptr<Parser> NewParser() { return std::make_unique<Parser>(); }

}  // namespace qcfparse
