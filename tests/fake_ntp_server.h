#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "ntp_packet.h"
#include "unique_fd.h"

// A loopback UDP server on a thread that answers each request with whatever
// its script sends back.
class FakeNtpServer {
 public:
  struct Request {
    NtpBytes bytes{};
    sockaddr_in client{};
  };
  // Called for every request; sends replies through send() / sendFromOtherPort().
  using Script = std::function<void(FakeNtpServer&, const Request&)>;

  explicit FakeNtpServer(Script script) : script_(std::move(script)) {
    socket_ = bindLoopback(port_);
    other_ = bindLoopback(otherPort_);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeNtpServer() {
    stop_ = true;
    thread_.join();
  }

  uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_; }

  void send(const Request& to, const uint8_t* data, size_t size) {
    ::sendto(socket_.get(), data, size, 0, reinterpret_cast<const sockaddr*>(&to.client), sizeof to.client);
  }
  void sendFromOtherPort(const Request& to, const uint8_t* data, size_t size) {
    ::sendto(other_.get(), data, size, 0, reinterpret_cast<const sockaddr*>(&to.client), sizeof to.client);
  }

  // A well-formed server reply: LI 0, VN 4, Mode 4, the given stratum, the
  // request's transmit time echoed, receive and transmit stamped now.
  // A script that answers every request well, while `on` holds (if given).
  static Script answering(const std::atomic<bool>* on = nullptr, uint8_t stratum = 2) {
    return [on, stratum](FakeNtpServer& s, const Request& r) {
      if (on != nullptr && !*on) return;
      const NtpBytes reply = replyTo(r, stratum);
      s.send(r, reply.data(), reply.size());
    };
  }

  static NtpBytes replyTo(const Request& request, uint8_t stratum = 2) {
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    NtpBytes reply = encodeRequest(Instant{now.tv_sec, static_cast<uint32_t>(now.tv_nsec)});
    reply[0] = 0x24;
    reply[1] = stratum;
    std::copy_n(request.bytes.begin() + 40, 8, reply.begin() + 24);  // originate
    std::copy_n(reply.begin() + 40, 8, reply.begin() + 32);          // receive = transmit
    return reply;
  }

  // A UDP socket on 127.0.0.1 with a port the system chose.
  static UniqueFd bindLoopback(uint16_t& port) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{socket_.get(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      Request request;
      socklen_t len = sizeof request.client;
      const ssize_t n = ::recvfrom(socket_.get(), request.bytes.data(), request.bytes.size(), 0,
                                   reinterpret_cast<sockaddr*>(&request.client), &len);
      if (n < 0) continue;
      ++requests_;
      script_(*this, request);
    }
  }

  Script script_;
  UniqueFd socket_;
  UniqueFd other_;
  uint16_t port_ = 0;
  uint16_t otherPort_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};
