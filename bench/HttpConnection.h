#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zeroconfig::bench {

// One kept-alive HTTP/1.1 connection to a server on the loopback interface,
// enough for a JSON gateway: POST a body, read the answer whole, or read a
// streamed (chunked) answer line by line. Not thread-safe; Shutdown() may be
// called from another thread to end a read that waits.
class HttpConnection {
 public:
  explicit HttpConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<in_port_t>(port));
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      const int error = errno;
      close(fd_);
      throw std::system_error(error, std::generic_category(), "connect");
    }
  }
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;
  ~HttpConnection() { close(fd_); }

  // Sends a POST of `body` (JSON) to `path`.
  void Send(const std::string& path, const std::string& body) const {
    const std::string request = "POST " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                "application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    for (std::size_t sent = 0; sent < request.size();) {
      const ssize_t n = send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("HTTP connection closed while sending");
      sent += static_cast<std::size_t>(n);
    }
  }

  // The body of `path`'s answer to `body`.
  std::string Post(const std::string& path, const std::string& body) {
    Send(path, body);
    ReadHead();
    if (!chunked_) return Take(content_length_);
    std::string whole;
    for (std::string chunk = ReadChunk(); !chunk.empty(); chunk = ReadChunk()) whole += chunk;
    return whole;
  }

  // For a streamed answer: reads the head, then NextLine() gives each line of
  // the body as it comes; empty once the connection ended.
  void ReadHead() {
    const std::string head = Line();
    if (head.rfind("HTTP/1.1 200", 0) != 0) throw std::runtime_error("HTTP answer: " + head);
    chunked_ = false;
    content_length_ = 0;
    for (std::string field = Line(); !field.empty(); field = Line()) {
      const std::string lower = Lower(field);
      if (lower == "transfer-encoding: chunked") chunked_ = true;
      if (lower.rfind("content-length:", 0) == 0) content_length_ = std::stoul(field.substr(15));
    }
  }

  std::string NextLine() {
    while (true) {
      const std::size_t end = body_.find('\n');
      if (end != std::string::npos) {
        std::string line = body_.substr(0, end);
        body_.erase(0, end + 1);
        return line;
      }
      const std::string chunk = ReadChunk();
      if (chunk.empty()) return {};
      body_ += chunk;
    }
  }

  // Ends the connection, so that a read waiting in another thread returns.
  void Shutdown() const { shutdown(fd_, SHUT_RDWR); }

 private:
  static std::string Lower(std::string text) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  }

  // One chunk of a chunked body; empty at its end or the connection's.
  std::string ReadChunk() {
    const std::string size_line = Line();
    if (size_line.empty()) return {};
    const std::size_t size = std::stoul(size_line, nullptr, 16);
    if (size == 0) {
      Line();
      return {};
    }
    std::string chunk = Take(size);
    Line();
    return chunk;
  }

  // One line without its CRLF; empty at the connection's end.
  std::string Line() {
    std::size_t end;
    while ((end = buffer_.find("\r\n")) == std::string::npos) {
      if (!Fill()) return {};
    }
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 2);
    return line;
  }

  std::string Take(std::size_t size) {
    while (buffer_.size() < size) {
      if (!Fill()) throw std::runtime_error("HTTP connection closed while reading");
    }
    std::string taken = buffer_.substr(0, size);
    buffer_.erase(0, size);
    return taken;
  }

  bool Fill() {
    char data[16384];
    const ssize_t n = recv(fd_, data, sizeof data, 0);
    if (n <= 0) return false;
    buffer_.append(data, static_cast<std::size_t>(n));
    return true;
  }

  const int fd_;
  std::string buffer_;  // read, not yet taken
  std::string body_;    // a streamed body's bytes after the last line given
  bool chunked_ = false;
  std::size_t content_length_ = 0;
};

}  // namespace zeroconfig::bench
