// libFuzzer entry: one JSON-lines request to qcf-eval, answered and written
// out as the batch mode does. The handler lives beside the console in
// main.cpp, which is included whole without its main.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#define QCF_EVAL_NO_MAIN
// The console's helpers are unused here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include "tools/qcf-eval/main.cpp"
#pragma GCC diagnostic pop

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // core::gethttprequest must not reach the network: every request goes to a
  // proxy port where nothing listens, and fails at once.
  static const bool noNetwork = [] {
    for (const char* var : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY"}) setenv(var, "http://127.0.0.1:9", 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    return true;
  }();
  (void)noNetwork;
  std::string line(reinterpret_cast<const char*>(data), size);
  (void)handle(line).dump(-1, ' ', false, json::error_handler_t::replace);
  return 0;
}
