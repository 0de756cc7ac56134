// The message formatting helpers, under the names the QCF modules use.
#pragma once

#include "common/textfmt.h"

namespace qcf {

using common::FmtArg;
using common::Quote;
using common::Sprintf;

}  // namespace qcf
