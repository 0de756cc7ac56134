// Quote: text in double quotes with backslash escapes, the %q form that
// messages, diagnostics and the format functions print.
#pragma once

#include <string>
#include <string_view>

namespace common {

// \" \\ \a \b \f \n \r \t \v for those characters, \xNN for other control
// bytes and bytes that are not well-formed UTF-8, \uNNNN for C1 controls;
// other printable UTF-8 is kept as it is.
std::string Quote(std::string_view text);

}  // namespace common
