#include "nts_ke.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "clock.h"
#include "server_address.h"
#include "unique_fd.h"

namespace nts {

namespace {

constexpr char kTimeout[] = "i/o timeout";
constexpr size_t kMaxResponse = 65536;
constexpr unsigned char kAlpn[] = "\x07ntske/1";
constexpr char kExporterLabel[] = "EXPORTER-network-time-security";

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

// Nanoseconds left before `deadline` on the monotonic clock, as poll's ms.
int msLeft(int64_t deadline) {
  const int64_t left = deadline - monotonicNow();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<int64_t>(left / 1'000'000 + 1, 1'000'000));
}

bool waitFor(int fd, short events, int64_t deadline) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int ms = msLeft(deadline);
    if (ms == 0) return false;
    const int rc = ::poll(&p, 1, ms);
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

std::expected<UniqueFd, std::string> connectTcp(const SocketAddress& address, int64_t deadline) {
  UniqueFd fd(::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
  if (!fd.valid()) return std::unexpected(std::string(std::strerror(errno)));
  // The request follows the client's Finished at once; Nagle would hold it
  // for the server's delayed ACK, some 40 ms.
  const int on = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::connect(fd.get(), address.get(), address.length) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(std::string(std::strerror(errno)));
    if (!waitFor(fd.get(), POLLOUT, deadline)) return std::unexpected(std::string(kTimeout));
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return std::unexpected(std::string(std::strerror(err)));
  }
  return fd;
}

// What went wrong in a TLS call: the TLS library's own words, and whether
// the transport failed (the peer closed or reset the connection) before any
// verdict on the certificate, which another address of the name may not share.
struct TlsFailure {
  std::string cause;
  bool dropped = false;
};

TlsFailure tlsFailure(SSL* ssl, int rc) {
  const long verify = SSL_get_verify_result(ssl);
  const unsigned long err = ERR_peek_last_error();
  const int kind = SSL_get_error(ssl, rc);
  const int savedErrno = errno;
  const bool dropped = verify == X509_V_OK &&
                       (kind == SSL_ERROR_SYSCALL || kind == SSL_ERROR_ZERO_RETURN ||
                        (kind == SSL_ERROR_SSL && ERR_GET_REASON(err) == SSL_R_UNEXPECTED_EOF_WHILE_READING));
  std::string cause;
  if (err != 0) {
    const char* reason = ERR_reason_error_string(err);
    cause = reason != nullptr ? reason : "TLS error " + std::to_string(err);
  }
  if (verify != X509_V_OK) {
    cause += (cause.empty() ? "" : ": ");
    cause += X509_verify_cert_error_string(verify);
  }
  ERR_clear_error();
  if (!cause.empty()) return {cause, dropped};
  if (kind == SSL_ERROR_ZERO_RETURN || (kind == SSL_ERROR_SYSCALL && savedErrno == 0)) {
    return {"connection closed", dropped};
  }
  if (kind == SSL_ERROR_SYSCALL) return {std::strerror(savedErrno), dropped};
  return {"TLS error " + std::to_string(kind), dropped};
}

// Runs one TLS call to completion within the deadline.
template <typename Call>
std::expected<int, TlsFailure> drive(SSL* ssl, int fd, int64_t deadline, Call call) {
  for (;;) {
    ERR_clear_error();
    errno = 0;
    const int rc = call();
    if (rc > 0) return rc;
    const int kind = SSL_get_error(ssl, rc);
    short events = 0;
    if (kind == SSL_ERROR_WANT_READ) events = POLLIN;
    if (kind == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    if (events == 0) return std::unexpected(tlsFailure(ssl, rc));
    if (!waitFor(fd, events, deadline)) return std::unexpected(TlsFailure{kTimeout});
  }
}

// The earliest notAfter among the certificates the server itself sent; a
// trust anchor of our own that it did not send is not among them.
std::optional<int64_t> earliestNotAfter(SSL* ssl) {
  STACK_OF(X509)* sent = SSL_get_peer_cert_chain(ssl);  // the client's view holds the leaf too
  std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> epoch(ASN1_TIME_set(nullptr, 0), ASN1_TIME_free);
  std::optional<int64_t> earliest;
  for (int i = 0; sent != nullptr && epoch && i < sk_X509_num(sent); ++i) {
    int days = 0, seconds = 0;
    if (ASN1_TIME_diff(&days, &seconds, epoch.get(), X509_get0_notAfter(sk_X509_value(sent, i))) != 1) continue;
    const int64_t at = int64_t{days} * 86400 + seconds;
    if (!earliest || at < *earliest) earliest = at;
  }
  return earliest;
}

bool isAddress(const std::string& host) {
  in6_addr any;
  return ::inet_pton(AF_INET, host.c_str(), &any) == 1 || ::inet_pton(AF_INET6, host.c_str(), &any) == 1;
}

// A server that closes the connection mid-handshake must not end the
// process: TLS then writes its alert to a closed socket, and the SIGPIPE that
// raises is held blocked and dropped here.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;
  ~SigpipeHeld() {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) {
      const timespec now{};
      sigtimedwait(&pipe_, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }

 private:
  sigset_t pipe_{};
  sigset_t before_{};
};

// Only a handshake the peer dropped comes back `dropped`: once TLS stands,
// this address is the server.
std::expected<KeResult, TlsFailure> session(const KeSettings& s, int fd, int64_t deadline) {
  const SigpipeHeld held;
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return std::unexpected(TlsFailure{"cannot set up TLS"});
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  const int loaded = s.trustedCerts.empty() ? SSL_CTX_set_default_verify_paths(ctx.get())
                                            : SSL_CTX_load_verify_locations(ctx.get(), s.trustedCerts.c_str(), nullptr);
  if (loaded != 1) return std::unexpected(TlsFailure{"cannot load trusted certificates"});
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
  if (!ssl) return std::unexpected(TlsFailure{"cannot set up TLS"});
  SSL_set_fd(ssl.get(), fd);
  SSL_set_alpn_protos(ssl.get(), kAlpn, sizeof kAlpn - 1);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
  if (isAddress(s.host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, s.host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl.get(), s.host.c_str());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, s.host.c_str(), s.host.size());
  }
  if (auto done = drive(ssl.get(), fd, deadline, [&] { return SSL_connect(ssl.get()); }); !done) {
    return std::unexpected(done.error());
  }
  const unsigned char* alpn = nullptr;
  unsigned alpnLength = 0;
  SSL_get0_alpn_selected(ssl.get(), &alpn, &alpnLength);
  if (alpnLength != sizeof kAlpn - 2 || std::memcmp(alpn, kAlpn + 1, alpnLength) != 0) {
    return std::unexpected(TlsFailure{"server did not agree to ALPN ntske/1"});
  }
  const Bytes request = encodeKeRequest();
  if (auto sent = drive(ssl.get(), fd, deadline,
                        [&] { return SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())); });
      !sent) {
    return std::unexpected(TlsFailure{sent.error().cause});
  }
  Bytes response;
  while (!keResponseLength(response)) {
    if (response.size() >= kMaxResponse) return std::unexpected(TlsFailure{"response too long"});
    uint8_t chunk[4096];
    auto got = drive(ssl.get(), fd, deadline, [&] { return SSL_read(ssl.get(), chunk, sizeof chunk); });
    if (!got) {
      return std::unexpected(TlsFailure{got.error().cause == "connection closed" ? "response ends early" : got.error().cause});
    }
    response.insert(response.end(), chunk, chunk + *got);
  }
  auto parsed = parseKeResponse(response);
  if (!parsed) return std::unexpected(TlsFailure{parsed.error()});
  KeResult result;
  const uint8_t c2sContext[5] = {0, kProtocolNtpV4, 0, kAeadAesSivCmac256, 0};
  const uint8_t s2cContext[5] = {0, kProtocolNtpV4, 0, kAeadAesSivCmac256, 1};
  if (SSL_export_keying_material(ssl.get(), result.c2s.data(), result.c2s.size(), kExporterLabel,
                                 sizeof kExporterLabel - 1, c2sContext, sizeof c2sContext, 1) != 1 ||
      SSL_export_keying_material(ssl.get(), result.s2c.data(), result.s2c.size(), kExporterLabel,
                                 sizeof kExporterLabel - 1, s2cContext, sizeof s2cContext, 1) != 1) {
    return std::unexpected(TlsFailure{"cannot export keys"});
  }
  result.cookies = std::move(parsed->cookies);
  result.ntpHost = parsed->server.value_or(s.host);
  result.ntpPort = parsed->port.value_or(123);
  result.tlsVersion = SSL_get_version(ssl.get());
  result.aead = "AEAD_AES_SIV_CMAC_256";  // the only one asked for, and so agreed
  result.notAfter = earliestNotAfter(ssl.get());
  SSL_shutdown(ssl.get());
  return result;
}

}  // namespace

std::expected<KeResult, std::string> establishKeys(const KeSettings& s) {
  const int64_t deadline = saturatingAdd(Duration(monotonicNow()), secondsToDuration(s.timeoutSeconds)).count();
  auto addresses = resolveServer(joinHostPort(s.host, s.port));
  if (!addresses) return std::unexpected(addresses.error());
  // Every address the resolver gave, in its order, while the timeout lasts:
  // one that refuses, or accepts and then drops the key exchange, may be one
  // the server does not serve on (a name's IPv6 address, say).
  std::string lastError = "no address";
  for (const SocketAddress& address : *addresses) {
    if (monotonicNow() >= deadline) return std::unexpected(std::string(kTimeout));
    auto fd = connectTcp(address, deadline);
    if (!fd) {
      lastError = fd.error();
      continue;
    }
    auto result = session(s, fd->get(), deadline);
    if (result) return std::move(*result);
    if (!result.error().dropped) return std::unexpected(result.error().cause);
    lastError = result.error().cause;
  }
  return std::unexpected(lastError);
}

std::expected<void, std::string> checkTrustedCerts(const std::string& path) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) {
    ERR_clear_error();
    return std::unexpected("cannot read " + path + ": " + std::strerror(errno));
  }
  X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
  ERR_clear_error();
  if (cert == nullptr) return std::unexpected(path + " holds no PEM certificate");
  X509_free(cert);
  return {};
}

}  // namespace nts
