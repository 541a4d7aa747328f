/*
 * Runs a small HTTP/1.1 server on the loopback address, with a TLS identity made afresh for each
 * instance. One thread accepts connections and starts a worker for each; the worker reads a
 * request, records it, asks the handler for a response and sends it, looping while the connection
 * may be kept. The list of open sockets, the workers and the recorded requests are shared under
 * mu_, while the stop flag and the handshake counters are atomic. Destruction relies on that
 * split: it raises the flag, ends the accepting thread, wakes the workers and only then frees what
 * they use.
 */
#include "support/https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>

namespace tarnix::testing {

namespace {

// The caller owns the returned key and must free it.
EVP_PKEY* new_key() {
  return EVP_EC_gen("P-256");
}

// Builds one extension from OpenSSL's text syntax. The context names issuer and subject because
// values such as "hash" and "keyid" are computed from those certificates. X509_add_ext stores a
// copy, so the local extension is freed here.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("test certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// With a null issuer this makes a self-signed CA, otherwise a server certificate signed with
// issuer_key. The caller owns the result.
X509* new_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
               long serial) {
  X509* cert = X509_new();
  // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Starting an hour in the past tolerates a small clock difference between the two ends.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  if (!issuer) {
    add_ext(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The hash is taken from the certificate's public key, so the key must be set before this. The
    // server certificate's "keyid" below is in turn copied from this extension of the CA.
    add_ext(cert, cert, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
    // Clients that connect by address match it against the IP entry here, and "localhost" against
    // the DNS entry.
    add_ext(cert, issuer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_ext(cert, issuer, NID_ext_key_usage, "serverAuth");
    add_ext(cert, issuer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers the names, dates, key and extensions set
  // above.
  X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256());
  return cert;
}

// Loops because one call may take only part of the data. The 64 KiB cap keeps the size passed to
// SSL_write within an int: 150000 bytes go as 65536, 65536 and 18928. False means the connection
// failed part way, and some bytes may already be out.
bool send_all(SSL* ssl, int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const int n = ssl ? SSL_write(ssl, data, static_cast<int>(std::min<std::size_t>(size, 1 << 16)))
                      : static_cast<int>(::send(fd, data, size, MSG_NOSIGNAL));
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 411:
      return "Length Required";
    case 429:
      return "Too Many Requests";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

HttpsServer::HttpsServer(Handler handler, bool tls, bool keep_alive)
    : handler_(std::move(handler)), tls_(tls), keep_alive_(keep_alive) {
  // A client that hangs up mid-answer must fail our write, not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays zero, which lets the kernel pick a free one; getsockname below reads back
  // which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("test server cannot listen");
  socklen_t length = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &length);
  port_ = ntohs(addr.sin_port);

  if (tls_) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/tarnix-https-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    EVP_PKEY* ca_key = new_key();
    X509* ca = new_cert(ca_key, "Tarnix Test CA", nullptr, nullptr, 1);
    EVP_PKEY* key = new_key();
    X509* cert = new_cert(key, "127.0.0.1", ca, ca_key, 2);
    ca_file_ = dir_ / "ca.pem";
    FILE* out = std::fopen(ca_file_.c_str(), "w");
    PEM_write_X509(out, ca);
    std::fclose(out);
    auto* ctx = SSL_CTX_new(TLS_server_method());
    // The context takes its own references to the certificate and key, which is why the local ones
    // can be freed below.
    SSL_CTX_use_certificate(ctx, cert);
    SSL_CTX_use_PrivateKey(ctx, key);
    ctx_ = ctx;
    X509_free(cert);
    X509_free(ca);
    EVP_PKEY_free(key);
    EVP_PKEY_free(ca_key);
  }
  // Started last, since the thread uses the listening socket and the TLS context at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters. Once the accepting thread is joined, no worker or socket can be added.
// Shutting the sockets down wakes workers blocked in a read or write. The lock is released before
// joining them, because a finishing worker takes it to remove its socket.
HttpsServer::~HttpsServer() {
  stopping_ = true;
  acceptor_.join();
  {
    std::lock_guard lock(mu_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& worker : workers_) worker.join();
  ::close(listen_fd_);
  if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

std::string HttpsServer::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Returns a copy, since workers may append while the caller looks at the result.
std::vector<HttpRequest> HttpsServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void HttpsServer::accept_loop() {
  const int one = 1;
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms limit bounds how long a stop goes unnoticed when no client connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A kept connection's answer goes out at once, not after the client's
    // delayed acknowledgement of its head.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Held until the worker is stored, so the socket is listed before that worker can try to
    // remove it.
    std::lock_guard lock(mu_);
    open_fds_.push_back(fd);
    const int connection = ++connections_;
    workers_.emplace_back([this, fd, connection] { serve(fd, connection); });
  }
}

namespace {

// A connection's incoming bytes, read as needed.
struct Incoming {
  SSL* ssl = nullptr;
  int fd = -1;
  std::string bytes;  // received, not yet taken

  // Appends whatever one read yields, up to 4096 bytes. False means the peer closed, the read
  // failed or the server shut the socket down.
  bool receive() {
    char buffer[4096];
    const int n = ssl ? SSL_read(ssl, buffer, sizeof buffer)
                      : static_cast<int>(::recv(fd, buffer, sizeof buffer, 0));
    if (n <= 0) return false;
    bytes.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
};

// The request line and the headers of `head` (up to its blank line).
HttpRequest parse_head(const std::string& head) {
  HttpRequest request;
  const auto line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const auto a = first.find(' ');
  const auto b = first.find(' ', a + 1);
  // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, giving the method "GET" and the six
  // characters "/a?b=1". A line with fewer than two spaces leaves both fields empty.
  if (a != std::string::npos && b != std::string::npos) {
    request.method = first.substr(0, a);
    request.target = first.substr(a + 1, b - a - 1);
  }
  for (std::size_t at = line_end + 2; line_end != std::string::npos && at < head.size();) {
    const auto end = head.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    const std::string line = head.substr(at, end - at);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      // A repeated header keeps its last value.
      request.headers[name] = value;
    }
    at = end + 2;
  }
  return request;
}

// The next request on the connection, its body read by its Content-Length;
// nothing when the peer closed before sending a byte of it.
std::optional<HttpRequest> read_request(Incoming& in) {
  while (in.bytes.find("\r\n\r\n") == std::string::npos && in.bytes.size() < 65536) {
    if (!in.receive()) break;
  }
  if (in.bytes.empty()) return std::nullopt;
  const auto head_end = in.bytes.find("\r\n\r\n");
  // Without a blank line, everything received counts as head and the body starts at its end.
  const std::size_t body_at = head_end == std::string::npos ? in.bytes.size() : head_end + 4;
  HttpRequest request = parse_head(in.bytes.substr(0, body_at));
  std::size_t length = 0;
  if (const auto it = request.headers.find("content-length"); it != request.headers.end())
    length = std::stoul(it->second);
  while (in.bytes.size() < body_at + length) {
    if (!in.receive()) break;
  }
  request.body = in.bytes.substr(body_at, length);
  // Bytes past this request stay for the next call. With an 80-byte head, a length of 5 and 100
  // bytes buffered, 85 are dropped and 15 remain.
  in.bytes.erase(0, std::min(in.bytes.size(), body_at + length));
  return request;
}

}  // namespace

void HttpsServer::serve(int fd, int connection) {
  SSL* ssl = nullptr;
  if (tls_) {
    ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      return;
    }
    ++handshakes_;
    if (SSL_session_reused(ssl)) ++resumed_handshakes_;
  }
  Incoming in{ssl, fd, {}};
  for (;;) {
    auto request = read_request(in);
    if (!request) break;
    request->connection = connection;
    {
      std::lock_guard lock(mu_);
      // Recorded before the handler runs, so requests() also shows those whose answer stalls or
      // never comes.
      requests_.push_back(*request);
    }
    if (!answer(ssl, fd, *request)) break;
  }
  if (ssl) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ::shutdown(fd, SHUT_RDWR);
  // Removing and closing under one lock keeps the destructor from shutting down a descriptor
  // number that has already been closed.
  std::lock_guard lock(mu_);
  std::erase(open_fds_, fd);
  ::close(fd);
}

// Calls the handler on the connection's own thread, so handlers for different connections can run
// at the same time.
bool HttpsServer::answer(void* ssl_handle, int fd, const HttpRequest& request) {
  auto* ssl = static_cast<SSL*>(ssl_handle);
  const HttpResponse response = handler_(request);
  const auto wait_for_stop = [this] {
    while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  if (response.close_without_answer) return false;
  if (response.never_answer) {
    wait_for_stop();
    return false;
  }
  // Sleeps `wait` unless the server stops first.
  const auto pause = [this](std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!stopping_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  pause(response.head_delay);
  const std::size_t size = response.generated_size ? response.generated_size : response.body.size();
  // By default cut_after is the largest size_t, so limit equals size. With a body of 1000 and
  // cut_after 300, the head still declares 1000 but 300 bytes follow before the close.
  const std::size_t limit = std::min(size, response.cut_after);
  const auto asks_close = request.headers.find("connection");
  // Reuse needs a body whose end the client can find, so a missing length, a stall or a cut rules
  // it out. The client's "close" is matched exactly, including case.
  const bool keep = keep_alive_ && !response.no_length && !response.stall_after_head &&
                    limit == size &&
                    (asks_close == request.headers.end() || asks_close->second != "close");
  std::string out;
  if (response.early_hints) {
    out += "HTTP/1.1 103 Early Hints\r\n";
    for (const auto& [name, value] : *response.early_hints) out += name + ": " + value + "\r\n";
    out += "\r\n";
  }
  out += "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  if (!response.no_length) out += "Content-Length: " + std::to_string(size) + "\r\n";
  if (!keep) out += "Connection: close\r\n";
  out += "\r\n";
  bool ok = send_all(ssl, fd, out.data(), out.size());
  if (ok && response.stall_after_head) {
    wait_for_stop();
  } else if (ok) {
    if (response.generated_size) {
      std::string chunk(1 << 16, '\0');
      // The same chunk is sent repeatedly, so the alphabet restarts at each 65536-byte boundary:
      // the byte before it is 'p' (65535 % 26 is 15) and the next is 'a'.
      for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('a' + i % 26);
      for (std::size_t sent = 0; ok && sent < limit;) {
        const std::size_t n = std::min(chunk.size(), limit - sent);
        ok = send_all(ssl, fd, chunk.data(), n);
        sent += n;
      }
    } else if (response.byte_interval.count() > 0) {
      for (std::size_t sent = 0; ok && sent < limit; ++sent) {
        // The first byte follows the head without a wait; the pauses fall between bytes and end
        // early on a stop.
        if (sent > 0) pause(response.byte_interval);
        ok = !stopping_ && send_all(ssl, fd, response.body.data() + sent, 1);
      }
    } else {
      ok = send_all(ssl, fd, response.body.data(), limit);
    }
  }
  return ok && keep;
}

}  // namespace tarnix::testing
