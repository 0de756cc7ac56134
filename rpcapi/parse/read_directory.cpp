/*
 * Lists a directory, picks the entries whose names carry the requested kind and has the caller's
 * parser read them. Names are gathered and sorted before parsing, so the order of files and
 * diagnostics does not depend on the file system. A listing error ends the call without a table,
 * while errors in a single file only add diagnostics.
 */
#include "rpcapi/parse/read_directory.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace parse {
namespace {

constexpr std::string_view kReadDirectorySummary = "Failed to read directory";

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::pair<std::optional<FileTable>, qcf::Diagnostics> ReadDirectory(const std::string& directory,
                                                                    const std::string& kind,
                                                                    qcfparse::Parser& parser) {
  namespace fs = std::filesystem;
  qcf::Diagnostics diags;
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code typeEc;
    // A separate error code, so an entry whose type cannot be read does not end the listing; it
    // counts as a file.
    if (it->is_directory(typeEc)) continue;
    names.push_back(it->path().filename().string());
  }
  if (ec) {
    diags.Append(qcf::NewError(std::string(kReadDirectorySummary), "open " + directory + ": " + ec.message(),
                               std::nullopt));
    return {std::nullopt, std::move(diags)};
  }
  std::sort(names.begin(), names.end());

  // With kind "policy" this is ".policy.qcf", so "c.qcf" does not match.
  const std::string qcfSuffix = "." + kind + ".qcf";
  const std::string jsonSuffix = "." + kind + ".json";
  FileTable table;
  for (const std::string& name : names) {
    const std::string path = (fs::path(directory) / name).string();
    std::pair<qcf::FilePtr, qcf::Diagnostics> parsed;
    if (endsWith(name, qcfSuffix)) {
      parsed = parser.ParseQCFFile(path);
    } else if (endsWith(name, jsonSuffix)) {
      parsed = parser.ParseJSONFile(path);
    } else {
      continue;
    }
    diags.Extend(parsed.second);
    // Without a file only its diagnostics remain.
    if (parsed.first) table.emplace(name, std::move(parsed.first));
  }
  return {std::move(table), std::move(diags)};
}

}  // namespace parse
