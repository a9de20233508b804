// SocketServer: the OBRI server on a stream socket.
//
// It accepts any number of connections. Each reads framed requests, answers
// them through the application and writes framed responses back in request
// order. Responses are buffered per connection and reach the socket when a
// flush request is answered (or the buffer fills); the thread that answers
// a request writes its response, so no answer waits for another thread to
// wake. Calls into the application are serialised across all connections
// by one lock; only the PrepareTx hint is called outside it, by the
// reader, so the application can work ahead of the requests still queued
// before it. The reader queues every
// request it has buffered before it hints their transactions, newest first:
// in a pipelined run the request thread takes the oldest and the reader the
// newest, and both cores work on the run.
//
// Query only reads, so it is answered outside the application lock (as are
// echo and flush, which never reach the application): a client looping
// queries never holds up the blocks.
//
// Threads: one accept thread; a frame watch that closes connections whose
// request frame is overdue; per connection a reader thread, a request
// thread (which calls the application and writes the responses) and a
// closing thread (which joins the other two). All are joined by Stop. Lock
// order: conns_mu_ is never taken while app_mu_ is held.
//
// Only one connection at a time may make consensus calls (see
// ConsensusRole): the first to make one, until it closes. Such a call from
// another connection is answered with an exception and logged.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cvlibs/common/service.h"
#include "obri/server/consensus_role.h"
#include "obri/types/application.h"

namespace obri::server {

class Listener;

struct SocketServerOptions {
  // Longest request frame accepted; a longer one ends its connection.
  // 0 means no limit. Default 64 MiB.
  size_t max_frame = 64u << 20;
  // Requests read and not yet answered that a connection may hold before
  // its reader waits. Default 1000.
  size_t request_queue = 1000;
  // Bytes of such requests; past it the reader waits too, so a client that
  // sends and does not read holds at most this much of the server's memory
  // (one larger request still goes alone). Default 16 MiB.
  size_t request_bytes = 16u << 20;
  // An answer the client takes no byte of for this long closes the
  // connection: it does not read. 0: no limit. Default 30 s.
  std::chrono::milliseconds write_timeout = std::chrono::seconds(30);
  // A request frame whose first byte has come must be complete within this
  // time, or the connection is closed. Between frames a connection may stay
  // idle for any time. 0: no limit. Default 10 s.
  std::chrono::milliseconds frame_timeout = std::chrono::seconds(10);
  // Buffer sizes of each connection's reader and writer. Default 4096.
  size_t read_buffer = 4096;
  size_t write_buffer = 4096;
  // Connections open at once. One accepted at the cap takes the place of the
  // connection idle the longest (a frame begun counts from its start) that
  // does not hold the consensus role, so idle or trickling clients never
  // lock the engine out. The engine opens three. 0 means
  // no limit. Default 16.
  size_t max_connections = 16;
};

class SocketServer final : public cvlibs::common::BaseService {
 public:
  // proto_addr is "tcp://host:port" or "unix:///path"; it is checked by
  // Start. The application must outlive the server.
  SocketServer(std::string proto_addr, types::Application& app, SocketServerOptions options = {});
  ~SocketServer() override;

  support::Error OnStart() override;
  void OnStop() override;

  // The address the server listens on, with the chosen port when the
  // configured one was 0. Empty before Start.
  std::string ListenAddr() const;

  // Open connections (for tests and status).
  size_t NumConnections() const;

 private:
  struct Connection;

  void AcceptLoop();
  void StartConnection(std::unique_ptr<class Conn> conn);
  void ReadLoop(Connection& c);
  void RequestLoop(Connection& c);
  void CloseLoop(Connection& c);
  void ReapFinished();
  // Makes room for one more connection at the cap. REQUIRES: conns_mu_ held.
  std::shared_ptr<Connection> LongestIdleLocked();
  // Closes the connections whose frame is overdue, until stopped.
  void WatchFrames(std::stop_token stop);
  void CloseWith(Connection& c, support::Error why);

  // Constant after construction.
  const std::string proto_addr_;
  types::Application& app_;
  const SocketServerOptions options_;

  // Set by OnStart, read-only until OnStop.
  std::unique_ptr<Listener> listener_;
  std::jthread accept_thread_;
  std::jthread frame_watch_;  // runs when frame_timeout is set

  std::mutex app_mu_;  // the application lock
  ConsensusRole role_;  // held by a connection id

  mutable std::mutex conns_mu_;
  // Guarded by conns_mu_.
  std::map<int, std::shared_ptr<Connection>> conns_;  // open connections
  int next_conn_id_ = 0;
  // Every connection whose threads are not yet joined, open or closed. A
  // connection is freed only after its closing thread is joined, never on
  // that thread.
  std::vector<std::shared_ptr<Connection>> live_;
  bool stopping_ = false;
};

}  // namespace obri::server
