// HTTP GET requests made by core::gethttprequest: one libcurl transfer per
// call, limited to http and https, with a bounded body. Used by the function table.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/status.h"

namespace lang {

// The overall time a request may take: connecting, redirects and reading
// the body included.
inline constexpr std::chrono::milliseconds kHttpTimeout{30000};
// Redirects followed before the request fails.
inline constexpr long kHttpMaxRedirects = 10;
// The largest response body read; a longer body fails the request, so that a
// hostile server cannot exhaust the plugin's memory.
inline constexpr size_t kMaxHttpBodyBytes = size_t{64} << 20;

struct HttpOptions {
  std::chrono::milliseconds timeout = kHttpTimeout;
  size_t maxBodyBytes = kMaxHttpBodyBytes;
};

struct HttpResponse {
  std::string status;  // "404 Not Found": the status line's code and reason
  int64_t statusCode = 0;
  std::string body;    // raw bytes
};

// Header names and values as the caller gave them; names are sent in
// canonical form and replace the client's default header of that name.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Sends a GET request for `url` and reads the whole response. Any status
// code is a successful result. Fails for URLs that are not http or https
// (also as the target of a redirect), malformed URLs, invalid header names
// or values, transport errors, time-outs, cancellation of `ctx` and bodies
// longer than options.maxBodyBytes. Errors read "Get \"<url>\": <reason>".
common::Result<HttpResponse> HttpGet(const common::Context& ctx, std::string_view url, const HttpHeaders& headers,
                                     const HttpOptions& options = {});

// Whether `url` can be requested at all (an http or https URL that parses);
// the error is the one HttpGet would return for it.
common::Status CheckHttpURL(std::string_view url);

// The canonical form of a header name: the first letter and every letter
// after a hyphen upper case, the rest lower case (content-type becomes
// Content-Type). A name holding a character that is not allowed in header
// names is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

}  // namespace lang
