// The multiplexer's cost: stream throughput against the bare socket, and a
// gRPC unary call over a multiplexed stream (with its relays) against a
// plain Unix socket connection.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/server_builder.h>

#include "plugin/broker.h"
#include "plugin/grpc_controller.grpc.pb.h"
#include "plugin/mux/multiplexer.h"
#include "plugin/mux_listener.h"
#include "plugin/stream_relay.h"
#include "plugin/unix_socket.h"

namespace {

// Compares transports in two pairs: bulk data over a bare socket pair and over one multiplexed
// stream, then a gRPC call over a Unix socket and over a multiplexer with relays. In the bulk pair
// the main thread writes while a reader thread drains the other end. The gRPC pair runs the same
// call loop on a fixture that sets up either route and takes it down in a fixed order.
constexpr size_t kChunk = 64 * 1024;
// A whole multiple of kChunk, 256 chunks, so the sender stops exactly at the total the reader
// waits for and no bytes spill into the next iteration.
constexpr size_t kPerIteration = 16 * 1024 * 1024;

void BM_SocketPairThroughput(benchmark::State& state) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  const std::string chunk(kChunk, 'x');
  for (auto _ : state) {
    // The reader must run alongside the writer: a socket buffer holds far less than 16 MiB, so
    // writing everything first would block.
    std::thread reader([&] {
      std::string buf(kChunk, '\0');
      for (size_t got = 0; got < kPerIteration;) got += static_cast<size_t>(read(fds[1], buf.data(), buf.size()));
    });
    for (size_t sent = 0; sent < kPerIteration; sent += kChunk) {
      // A write may accept only part of the chunk, so the next one continues at the offset
      // reached.
      for (size_t off = 0; off < kChunk;) off += static_cast<size_t>(write(fds[0], chunk.data() + off, kChunk - off));
    }
    // Joining inside the iteration makes the time cover receipt of the last byte, along with
    // starting and ending the thread.
    reader.join();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPerIteration));
  close(fds[0]);
  close(fds[1]);
}
BENCHMARK(BM_SocketPairThroughput)->UseRealTime();

void BM_MuxStreamThroughput(benchmark::State& state) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  auto client = plugin::Multiplexer::Create(fds[0], plugin::MuxRole::kClient, nullptr);
  auto server = plugin::Multiplexer::Create(fds[1], plugin::MuxRole::kServer, nullptr);
  auto out = client->OpenStream();
  auto in = server->AcceptStream();
  if (!out.ok() || !in.ok()) {
    state.SkipWithError("no stream");
    return;
  }
  const std::string chunk(kChunk, 'x');
  for (auto _ : state) {
    std::thread reader([&] {
      std::string buf(kChunk, '\0');
      for (size_t got = 0; got < kPerIteration;) got += *(*in)->Read(buf.data(), buf.size());
    });
    for (size_t sent = 0; sent < kPerIteration; sent += kChunk) (void)(*out)->Write(chunk);
    reader.join();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPerIteration));
}
BENCHMARK(BM_MuxStreamThroughput)->UseRealTime();

// The handler only returns OK and leaves the server running, so it can be called repeatedly and
// the time is that of the transport.
class Controller final : public plugin::GRPCController::Service {
  grpc::Status Shutdown(grpc::ServerContext*, const plugin::Empty*, plugin::Empty*) override {
    return grpc::Status::OK;
  }
};

// A gRPC server on a private socket, reached plainly or through a multiplexer
// the way the plugin serves a host that multiplexes.
struct Fixture {
  Fixture(bool multiplexed) {
    dir = plugin::PrivateSocketDir::Create().value();
    grpcPath = dir->NewPath();
    grpc::ServerBuilder builder;
    builder.AddListeningPort("unix:" + grpcPath, grpc::InsecureServerCredentials());
    builder.RegisterService(&service);
    server = builder.BuildAndStart();
    if (!multiplexed) {
      conn = grpc::CreateChannel("unix:" + grpcPath, grpc::InsecureChannelCredentials());
      return;
    }
    const std::string muxPath = dir->NewPath();
    // The listening socket exists before the dial below, and the feed thread is already accepting
    // streams and relaying each one to the gRPC server's own socket.
    listener = plugin::MuxListener::AcceptFirst(*plugin::ListenUnix(muxPath), logging::Logger());
    feed = std::thread([this] {
      while (true) {
        auto s = listener->Accept();
        if (!s.ok()) return;
        (void)relays.StartTo(std::move(*s), grpcPath);
      }
    });
    auto dialled = plugin::DialGRPCMultiplexed(muxPath, std::nullopt, logging::Logger());
    hostMux = dialled->Muxer;
    conn = dialled->Conn;
  }
  // The feed thread leaves its loop only when Accept fails, so the listener is closed before the
  // join. The relays are closed after it, when no new one can be added. On the plain route the
  // multiplexer pointers are null and the thread was never started, hence the checks.
  ~Fixture() {
    conn.reset();
    if (hostMux) hostMux->Close();
    if (listener) listener->Close();
    if (feed.joinable()) feed.join();
    relays.Close();
    server->Shutdown();
  }

  std::unique_ptr<plugin::PrivateSocketDir> dir;
  std::string grpcPath;
  // Declared before the server, so it is destroyed after it; the server refers to the registered
  // service without owning it.
  Controller service;
  std::unique_ptr<grpc::Server> server;
  std::shared_ptr<plugin::MuxListener> listener, hostMux;
  plugin::StreamRelays relays;
  std::thread feed;
  std::shared_ptr<grpc::Channel> conn;
};

void unaryCalls(benchmark::State& state, bool multiplexed) {
  Fixture f(multiplexed);
  auto stub = plugin::GRPCController::NewStub(f.conn);
  for (auto _ : state) {
    // A ClientContext serves a single call, so each iteration needs a new one; the channel and
    // stub are reused.
    grpc::ClientContext ctx;
    plugin::Empty response;
    if (!stub->Shutdown(&ctx, plugin::Empty(), &response).ok()) {
      state.SkipWithError("call failed");
      return;
    }
  }
}
void BM_UnaryCallPlain(benchmark::State& state) { unaryCalls(state, false); }
void BM_UnaryCallMultiplexed(benchmark::State& state) { unaryCalls(state, true); }
// Wall time is used because much of a call happens on other threads while the caller waits.
BENCHMARK(BM_UnaryCallPlain)->UseRealTime();
BENCHMARK(BM_UnaryCallMultiplexed)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
