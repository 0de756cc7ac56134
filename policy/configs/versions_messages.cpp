/*
 * Fills message templates in one left-to-right pass, taking the next argument for each verb.
 */
#include "policy/configs/versions_messages.h"


namespace configs::messages {
std::string Format(std::string_view tmpl, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(tmpl.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < tmpl.size(); ++i) {
    const char c = tmpl[i];
    // A percent sign at the very end has no verb after it, so it is copied as is; this also keeps
    // the tmpl[++i] below in range.
    if (c != '%' || i + 1 == tmpl.size()) {
      out += c;
      continue;
    }
    const char verb = tmpl[++i];
    if (verb == '%') {
      out += '%';
    } else if (next == args.end()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
    } else if (verb == 'q') {
      out += Quote(*next++);
    } else {
      out.append(*next++);
    }
  }
  return out;
}

}  // namespace configs::messages
