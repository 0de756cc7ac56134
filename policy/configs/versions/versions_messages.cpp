/*
 * Fills a message template by passing its text arguments, in order, to common::Format as one list.
 */
#include "policy/configs/versions/versions_messages.h"

#include <vector>

#include "common/textfmt.h"

namespace configs::messages {
std::string Format(std::string_view tmpl, std::initializer_list<std::string_view> args) {
  std::vector<common::FmtArg> list(args.begin(), args.end());
  return common::Format(tmpl, list);
}

}  // namespace configs::messages
