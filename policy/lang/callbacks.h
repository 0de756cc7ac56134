// Callbacks: the pair of host callbacks that core::getresources and
// core::getdatasource go through. Built per evaluation call by the service layer.
#pragma once

#include <functional>
#include <string>

#include "common/context.h"
#include "common/status.h"
#include "value/value.h"

namespace lang {

// Either member may be empty: provider and module evaluations pass none, and
// the functions then fail with their "is not available" messages. Both must be
// safe to call from several threads at once.
struct Callbacks {
  // Resources of the plan of `resourceType` whose attributes match `filter`.
  std::function<common::Result<value::Value>(const common::Context& ctx, const std::string& resourceType,
                                             const value::Value& filter)>
      GetResources;
  // The result of reading a data source of `dataSourceType` with `config`.
  std::function<common::Result<value::Value>(const common::Context& ctx, const std::string& dataSourceType,
                                             const value::Value& config)>
      GetDataSource;
};

}  // namespace lang
