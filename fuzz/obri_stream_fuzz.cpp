// Fuzzes the OBRI socket server as a hostile peer reaches it: the input's
// bytes are sent over a real connection in chunks of sizes the input picks,
// with pauses between them, while the answers are read slowly, a few bytes
// at a time, or not at all. Frames arrive split at any byte, end in the
// middle, or never end (the server's frame time limit closes those).
//
// Beyond "never crash": the server stays responsive (a fresh connection is
// answered after every input), and a connection is never left open past its
// peer's end plus the time limits.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "obri/server/net.h"
#include "obri/server/socket_server.h"
#include "obri/types/application.h"
#include "obri/types/framing.h"
#include "obri/types/schema.h"
#include "pellet/buffered.h"

namespace {

namespace ob = obri::types;
using namespace std::chrono_literals;

class EchoApplication final : public ob::Application {
 public:
  ob::ResponseInfo Info() override { return {"fuzz", "0", 0, {}}; }
  std::string SetOption(const std::string& key, const std::string& value) override { return key + "=" + value; }
  ob::Result DeliverTx(std::span<const uint8_t> tx) override { return ob::NewResultOK(pellet::data::Bytes(tx), ""); }
  ob::Result CheckTx(std::span<const uint8_t> tx) override { return ob::NewResultOK(pellet::data::Bytes(tx), ""); }
  ob::Result Commit() override { return ob::NewResultOK({}, ""); }
  ob::ResponseQuery Query(const ob::RequestQuery& q) override {
    ob::ResponseQuery r;
    r.Key = q.Data;
    return r;
  }
  void InitChain(const std::vector<ob::Validator>&) override {}
  void BeginBlock(std::span<const uint8_t>, const std::optional<ob::Header>&) override {}
  ob::ResponseEndBlock EndBlock(uint64_t) override { return {}; }
};

// One server for the whole run, with short limits so that stuck peers end
// within an input's time.
struct Fixture {
  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("obri-stream-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    obri::server::SocketServerOptions options;
    options.max_frame = 1 << 16;
    options.request_bytes = 1 << 16;
    options.write_timeout = 50ms;
    options.frame_timeout = 30ms;
    options.max_connections = 4;
    options.read_buffer = 64;
    options.write_buffer = 64;
    server = std::make_unique<obri::server::SocketServer>("unix://" + (dir / "s.sock").string(), app, options);
    if (!server->Start()) std::abort();
  }
  EchoApplication app;
  std::filesystem::path dir;
  std::unique_ptr<obri::server::SocketServer> server;
};

Fixture& TheFixture() {
  static Fixture* f = new Fixture();  // never destroyed: threads of the server outlive main's return
  return *f;
}

std::unique_ptr<obri::server::Conn> Dial() {
  auto c = obri::server::Conn::Dial(*obri::server::SplitProtoAddr(TheFixture().server->ListenAddr()));
  if (!c) std::abort();
  return std::move(*c);
}

// A fresh connection's echo is answered within a second.
void CheckResponsive() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto conn = Dial();
    ::types::Request echo;
    echo.mutable_echo()->set_message("alive");
    ::types::Request flush;
    flush.mutable_flush();
    pellet::BufferedWriter w(*conn);
    if (ob::WriteMessage(echo, w) || ob::WriteMessage(flush, w) || w.Flush()) continue;
    pellet::BufferedReader r(*conn);
    ::types::Response res;
    if (!ob::ReadMessage(r, res) && res.echo().message() == "alive") return;
    std::this_thread::sleep_for(10ms);  // closed to make room: try again
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  TheFixture();
  // The first byte shapes the run: the chunk size (1-16), whether the
  // answers are read, and pauses between chunks.
  const size_t chunk = 1 + (data[0] & 0x0F);
  const bool reads = (data[0] & 0x10) != 0;
  const bool pauses = (data[0] & 0x20) != 0;
  const std::span<const uint8_t> bytes(data + 1, size - 1);

  auto conn = Dial();
  std::jthread reader;
  if (reads) {
    reader = std::jthread([&conn] {
      uint8_t buf[5];
      for (;;) {
        auto n = conn->Read(buf);
        if (!n) return;
        std::this_thread::sleep_for(100us);
      }
    });
  }
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    const auto piece = bytes.subspan(at, std::min(chunk, bytes.size() - at));
    auto sent = conn->TryWrite(piece);
    if (!sent || *sent < piece.size()) break;  // closed, or not read: enough
    if (pauses) std::this_thread::sleep_for(std::chrono::microseconds(200 * (piece[0] & 7)));
  }
  conn->Shutdown();
  if (reader.joinable()) reader.join();
  conn->Close();
  CheckResponsive();
  // The server lets go of what the input's connections held before the
  // next input, so nothing of this one is counted against it.
  for (int i = 0; i < 200 && TheFixture().server->NumConnections() > 0; ++i) std::this_thread::sleep_for(5ms);
  if (TheFixture().server->NumConnections() > 0) std::abort();  // a connection outlived its peer and every limit
  return 0;
}
