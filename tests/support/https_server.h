// A loopback HTTP(S) server for tests of network code.
//
// It listens on 127.0.0.1 on a free port, TLS by default with a server
// certificate for 127.0.0.1 and "localhost" signed by a throw-away test CA
// (ca_file() is that CA's PEM, for the client's trust store), or plain
// HTTP. Each connection is served on its own thread: the request head and
// its body (by its Content-Length) are read, the handler decides the
// response. Responses can stall (send the head and then nothing until the
// server stops), be cut short (close after a part of the body) or never come
// (close at once) to test time-outs and broken transfers. A server made with
// `keep_alive` serves one request after another on a connection; otherwise
// it answers "Connection: close" and closes after the first. A response can
// also come late or trickle, and the server counts its TLS handshakes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarnix::testing {

struct HttpRequest {
  std::string method;
  std::string target;                          // path and query as sent
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;                            // by its Content-Length
  int connection = 0;                          // 1 for the first connection accepted, ...
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Generated body of this many bytes (pattern), in place of `body`.
  std::size_t generated_size = 0;
  // Send the head, then nothing until the server stops.
  bool stall_after_head = false;
  // Never answer at all (the head never comes).
  bool never_answer = false;
  // Close the connection after this many body bytes (a broken transfer).
  std::size_t cut_after = static_cast<std::size_t>(-1);
  // Omit Content-Length (the body ends when the connection closes).
  bool no_length = false;
  // Close the connection without sending anything.
  bool close_without_answer = false;
  // Wait this long before sending the head.
  std::chrono::milliseconds head_delay{0};
  // Send the body a byte at a time, this long apart (a trickle).
  std::chrono::milliseconds byte_interval{0};
  // Send an interim "103 Early Hints" head with these headers before the
  // answer's own head.
  std::optional<std::vector<std::pair<std::string, std::string>>> early_hints;
};

class HttpsServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  explicit HttpsServer(Handler handler, bool tls = true, bool keep_alive = false);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // "https://127.0.0.1:<port>" (or http://).
  std::string origin() const;
  int port() const { return port_; }
  // The test CA's certificate (PEM); empty for a plain server.
  const std::filesystem::path& ca_file() const { return ca_file_; }
  // Requests received so far.
  std::vector<HttpRequest> requests() const;
  // TLS handshakes completed so far, and how many of them resumed an
  // earlier session (an abbreviated handshake).
  int handshakes() const { return handshakes_; }
  int resumed_handshakes() const { return resumed_handshakes_; }

 private:
  void accept_loop();
  void serve(int fd, int connection);
  // Answers one request; false when the connection must close after it.
  bool answer(void* ssl, int fd, const HttpRequest& request);

  Handler handler_;
  bool tls_;
  bool keep_alive_;
  int connections_ = 0;
  int listen_fd_ = -1;
  int port_ = 0;
  std::filesystem::path dir_;
  std::filesystem::path ca_file_;
  void* ctx_ = nullptr;  // SSL_CTX
  std::atomic<bool> stopping_{false};
  std::atomic<int> handshakes_{0};
  std::atomic<int> resumed_handshakes_{0};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  std::vector<HttpRequest> requests_;
};

}  // namespace tarnix::testing
