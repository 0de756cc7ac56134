// ReadDirectory: reads the policy files of one policy-set directory with the
// Setup's parser. Used by Setup.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "qcf/body.h"
#include "qcf/diagnostic.h"
#include "qcf/qcfparse/parser.h"

namespace parse {

// File name (no directory) to parsed file.
using FileTable = std::map<std::string, qcf::FilePtr>;

// Parses every "*.<kind>.qcf" (native syntax) and "*.<kind>.json" (JSON
// syntax) entry of `directory` that is not itself a directory, in ascending
// name order, as `directory` joined with the name. A file the parser returns
// is in the table also when it came with errors. No table and one
// "Failed to read directory" error when the directory cannot be listed.
std::pair<std::optional<FileTable>, qcf::Diagnostics> ReadDirectory(const std::string& directory,
                                                                    const std::string& kind,
                                                                    qcfparse::Parser& parser);

}  // namespace parse
