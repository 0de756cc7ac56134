// The policy plugin evaluating a policy whose function plugin never answers:
// the host's cancellation and deadline reach the plugin call the evaluation
// makes, so neither the evaluation nor the plugin process is held.
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rpcapi/version.h"
#include "tools/zvpolicy-host/policy_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous bounds: they only keep a broken build from hanging the test.
constexpr auto kWait = 30s;

// The source path is relative to the policy set's directory, where SetUp writes the wrapper
// script. The argument "x" does not contain "deadline", so the plugin hangs instead of answering.
// An answer would make the condition true, since echo returns its argument.
constexpr char kPolicy[] = R"(
policy {
  plugins {
    hung = {
      source = "plugins/hung"
    }
  }
}

resource_policy "bucket" "waits" {
  enforce {
    condition = plugin::hung::echo("x") == "x"
  }
}
)";

// Three processes are involved: the test acts as the host, the session runs the policy plugin, and
// that one starts the hung function plugin. The test observes the last one only through its notes
// file.
class ServedCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zv-served-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    fs::create_directories(root_ + "/set/plugins");
    std::ofstream(root_ + "/set/main.policy.qcf") << kPolicy;
    const std::string plugin = root_ + "/set/plugins/hung";
    // The policy plugin starts this wrapper, not the test, so the mode and the notes path are
    // written into the script.
    std::ofstream(plugin) << "#!/bin/sh\nZV_TEST_FPLUGIN_MODE=hang ZV_TEST_FPLUGIN_NOTES=" << notesPath()
                          << " exec " ZV_MISBEHAVING_PLUGIN_PATH "\n";
    chmod(plugin.c_str(), 0755);

    host::Config c;
    c.Path = ZV_POLICY_PLUGIN_PATH;
    c.Handshake = {rpcapi::kProtocolVersion, rpcapi::kCookieKey, rpcapi::kCookieValue};
    c.StartTimeout = kWait;
    c.Env = {"PLUGIN_UNIX_SOCKET_DIR=" + root_};
    auto s = host::PolicySession::Start(std::move(c));
    ASSERT_TRUE(s.ok()) << s.status().message();
    session_ = std::move(*s);
    proto::PolicySetupResponse setup;
    ASSERT_TRUE(session_->Setup({root_ + "/set"}, &setup).ok());
    // Checked apart from the call's status: a Setup call can succeed and still report problems
    // with the policy set in its response.
    ASSERT_EQ(setup.diagnostics_size(), 0) << setup.DebugString();
  }
  void TearDown() override {
    // The session is released before its directory is removed, because the policy set, the wrapper
    // script and the notes file are all in there.
    session_.reset();
    fs::remove_all(root_);
  }

  std::string notesPath() const { return root_ + "/notes"; }
  // How many times the plugin noted `line` so far, waiting until at least `n`.
  bool waitForNote(const std::string& line, int n) {
    const auto limit = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < limit) {
      std::ifstream in(notesPath());
      int seen = 0;
      // Each comparison adds 0 or 1. The file is read from the start on every poll, so the count
      // starts again at zero.
      for (std::string got; std::getline(in, got);) seen += got == line;
      if (seen >= n) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::string root_;
  std::unique_ptr<host::PolicySession> session_;
};

TEST_F(ServedCallTest, TheHostsCancellationAndDeadlineEndThePluginCall) {
  proto::PolicyEvaluateResourceRequest request;
  request.set_resource("bucket");
  request.mutable_metadata()->set_operation(proto::CREATE);
  const struct {
    const char* name;
    bool cancel;  // else a deadline of two seconds
    grpc::StatusCode want;
  } cases[] = {
      {"cancelled", true, grpc::StatusCode::CANCELLED},
      {"deadline", false, grpc::StatusCode::DEADLINE_EXCEEDED},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases append to one notes file, so the second must wait for a second "hanging" and a
    // second "cancelled"; the lines of the first case are still there.
    ++n;
    // A gRPC client context serves a single call, so each case needs a new one.
    grpc::ClientContext call;
    if (!c.cancel) call.set_deadline(std::chrono::system_clock::now() + 2s);
    proto::PolicyEvaluateResourceResponse response;
    // Declared after the context and the response it refers to. If the assertion below leaves
    // early, the future is destroyed first, and its destructor waits for the call to finish.
    auto done =
        std::async(std::launch::async, [&] { return session_->Policy().EvaluateResource(&call, request, &response); });
    // Shows that the evaluation is really waiting in the plugin before the host's call is
    // cancelled.
    ASSERT_TRUE(waitForNote("hanging", n)) << "the evaluation never called the plugin";
    if (c.cancel) call.TryCancel();
    EXPECT_EQ(done.get().error_code(), c.want);
    EXPECT_TRUE(waitForNote("cancelled", n)) << "the plugin call outlived the host's call";
  }
}

}  // namespace
