#include "tarncore/rpc/inproc.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/chan.h"

namespace tarncore::rpc {

namespace {

// Messages queued in one direction. A reader that falls this far behind has
// stopped reading: the connection is closed rather than blocking the writer.
constexpr size_t kPipeCapacity = 1 << 16;

inline constexpr support::ErrorDef ErrPipeClosed{"io: read/write on closed pipe"};
inline constexpr support::ErrorDef ErrPipeFull{"in-process connection queue full"};

struct Pipe {
  support::Chan<std::string> to_server{kPipeCapacity};
  support::Chan<std::string> to_client{kPipeCapacity};

  void Close() {
    to_server.Close();
    to_client.Close();
  }
};

class ServerEnd final : public Transport {
 public:
  explicit ServerEnd(std::shared_ptr<Pipe> pipe) : pipe_(std::move(pipe)) {}
  support::Error Write(std::string message) override {
    if (pipe_->to_client.closed()) return ErrPipeClosed;
    if (!pipe_->to_client.TrySend(std::move(message))) {
      if (pipe_->to_client.closed()) return ErrPipeClosed;
      pipe_->Close();
      return ErrPipeFull;
    }
    return {};
  }
  void Close() override { pipe_->Close(); }

 private:
  std::shared_ptr<Pipe> pipe_;
};

class ClientEnd final : public ClientConn {
 public:
  ClientEnd(Server& server, std::shared_ptr<Pipe> pipe) : pipe_(std::move(pipe)) {
    auto conn = server.OpenConn(std::make_shared<ServerEnd>(pipe_), OptionMethodInvocation | OptionSubscriptions);
    if (!conn) {
      pipe_->Close();
      return;
    }
    serving_ = std::jthread([conn, pipe = pipe_] { Serve(*conn, *pipe); });
  }
  ~ClientEnd() override {
    Close();
    // serving_ joins here.
  }

  support::Error Send(std::string message) override {
    if (pipe_->to_server.closed()) return ErrPipeClosed;
    if (!pipe_->to_server.Send(std::move(message))) return ErrPipeClosed;
    return {};
  }
  std::optional<std::string> Receive() override { return pipe_->to_client.Recv(); }
  void Close() override { pipe_->Close(); }

 private:
  // The connection's reading task: one message at a time into the server,
  // waiting while the connection has its fill of requests in flight.
  static void Serve(ServerConn& conn, Pipe& pipe) {
    // Shared with the resume callback, which a finishing request may still
    // hold after this task has returned.
    struct Gate {
      std::mutex mu;
      std::condition_variable cv;
      bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    conn.SetResume([gate] {
      std::lock_guard lock(gate->mu);
      gate->open = true;
      gate->cv.notify_one();
    });
    while (auto msg = pipe.to_server.Recv()) {
      const auto flow = conn.Deliver(std::move(*msg));
      if (flow == ServerConn::Flow::kStop) break;
      if (flow == ServerConn::Flow::kPause) {
        std::unique_lock lock(gate->mu);
        // Closing the pipe does not signal the gate, so look at it now and then.
        while (!gate->open && !pipe.to_server.closed()) gate->cv.wait_for(lock, std::chrono::milliseconds(20));
        gate->open = false;
      }
    }
    conn.EndOfInput();
  }

  std::shared_ptr<Pipe> pipe_;
  std::jthread serving_;
};

}  // namespace

std::unique_ptr<Client> DialInProc(Server& server) {
  return std::make_unique<Client>(std::make_unique<ClientEnd>(server, std::make_shared<Pipe>()));
}

}  // namespace tarncore::rpc
