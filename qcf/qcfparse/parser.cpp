/*
 * Puts a by-name cache in front of two parsers, one for the native syntax and one for JSON. Each
 * parse method first looks the name up in files_, and on a miss parses the source and stores the
 * result there. Both syntaxes share the map, so a file parsed as one also answers calls for the
 * other. A hit carries no diagnostics, so callers must keep those of the first parse.
 */
#include "qcf/qcfparse/parser.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "qcf/qcfjson/parser.h"
#include "qcf/qcfsyntax/parser.h"
#include "common/textfmt.h"

namespace qcfparse {
namespace {

constexpr std::string_view kReadFailedSummary = "Failed to read file";
constexpr std::string_view kReadFailedDetail = "The configuration file %q could not be read.";

bool readWholeFile(const std::string& filename, std::string* out) {
  std::error_code ec;
  // On some platforms an ifstream opens a directory without error, so directories are refused
  // first. The error_code form does not throw, and a missing path goes on to fail at the open.
  if (std::filesystem::is_directory(filename, ec)) return false;
  std::ifstream in(filename, std::ios::binary);
  if (!in) return false;
  std::ostringstream buf;
  buf << in.rdbuf();
  // Streaming an empty file sets the fail bit on buf, not on in, so an empty file still succeeds
  // with empty text.
  if (in.bad()) return false;
  *out = std::move(buf).str();
  return true;
}

}  // namespace

std::pair<qcf::FilePtr, qcf::Diagnostics> Parser::ParseQCFFile(const std::string& filename) {
  if (auto it = files_.find(filename); it != files_.end()) return {it->second, qcf::Diagnostics()};
  std::string bytes;
  if (!readWholeFile(filename, &bytes)) {
    qcf::Diagnostics diags;
    diags.Append(qcf::NewError(std::string(kReadFailedSummary), common::Sprintf(kReadFailedDetail, filename),
                               std::nullopt));
    // Nothing is stored in files_ on this path, so the next call with the same name goes to disk
    // again.
    return {nullptr, std::move(diags)};
  }
  return ParseQCF(bytes, filename);
}

std::pair<qcf::FilePtr, qcf::Diagnostics> Parser::ParseQCF(std::string_view bytes, const std::string& filename) {
  if (auto it = files_.find(filename); it != files_.end()) return {it->second, qcf::Diagnostics()};
  auto [file, diags] = qcfsyntax::ParseConfig(bytes, filename, qcf::Pos{1, 1, 0});
  files_[filename] = file;
  return {std::move(file), std::move(diags)};
}

std::pair<qcf::FilePtr, qcf::Diagnostics> Parser::ParseJSONFile(const std::string& filename) {
  if (auto it = files_.find(filename); it != files_.end() && it->second) return {it->second, qcf::Diagnostics()};
  auto [file, diags] = qcfjson::ParseFile(filename);
  files_[filename] = file;
  return {std::move(file), std::move(diags)};
}

std::pair<qcf::FilePtr, qcf::Diagnostics> Parser::ParseJSON(std::string_view bytes, const std::string& filename) {
  if (auto it = files_.find(filename); it != files_.end() && it->second) return {it->second, qcf::Diagnostics()};
  auto [file, diags] = qcfjson::Parse(bytes, filename);
  files_[filename] = file;
  return {std::move(file), std::move(diags)};
}

std::map<std::string, std::string> Parser::Sources() const {
  std::map<std::string, std::string> out;
  for (const auto& [name, file] : files_) {
    if (file) out[name] = file->Bytes;
  }
  return out;
}

}  // namespace qcfparse
