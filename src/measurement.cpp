#include "measurement.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "udp_connection.h"
#include "zone.h"

DelayOffset delayAndOffset(LocalReading t1, Instant t2, Instant t3, LocalReading t4) {
  const Duration a = monotonicDifference(t4, t1);
  const Duration b = wallDifference(t3, t2);
  const Duration c = wallDifference(t2, t1.wall);
  const Duration d = wallDifference(t3, t4.wall);
  return {saturatingSub(a, b), halfSum(c, d)};
}

Report makeReport(const i18nDict& dict, const cctz::time_zone& zone, std::string_view server, const NtpBytes& reply,
                  LocalReading t1, LocalReading t4, Instant reportTime) {
  const NTPPacket packet = decodePacket(reply);
  const Instant t2 = ntpToTime(packet.RxTimeSec, packet.RxTimeFrac);
  const Instant t3 = ntpToTime(packet.TxTimeSec, packet.TxTimeFrac);
  const DelayOffset result = delayAndOffset(t1, t2, t3, t4);
  return {
      {
          fillFormat(dict.ReportHeader, {formatDateTime(reportTime, zone)}),
          fillFormat(dict.ServerInfo, {server, packet.Stratum}),
          fillFormat(dict.Flags, {packet.leap(), packet.version(), packet.mode()}),
          fillFormat(dict.T1, {formatClockTime(t1.wall, zone)}),
          fillFormat(dict.T2, {formatClockTime(t2, zone)}),
          fillFormat(dict.T3, {formatClockTime(t3, zone)}),
          fillFormat(dict.T4, {formatClockTime(t4.wall, zone)}),
          std::string(dict.Result),
          fillFormat(dict.Delay, {durationText(result.delay)}),
          fillFormat(dict.Offset, {durationText(result.offset)}),
          std::string(dict.Finish),
      },
      {result.delay, result.offset, packet.Stratum, packet.leap(), t4.wall},
  };
}

std::array<std::string, kReportLineCount> reportLines(const i18nDict& dict, const cctz::time_zone& zone,
                                                      std::string_view server, const NtpBytes& reply, LocalReading t1,
                                                      LocalReading t4, Instant reportTime) {
  return makeReport(dict, zone, server, reply, t1, t4, reportTime).lines;
}

namespace {

// Receive waits are bounded with SO_RCVTIMEO, so the blocking recv returns
// the moment a datagram lands, with no poll in between.
void setReceiveTimeout(int fd, int64_t remainingNs) {
  const int64_t micros = remainingNs / 1000 + (remainingNs % 1000 != 0);
  timeval tv{static_cast<time_t>(micros / 1'000'000), static_cast<suseconds_t>(micros % 1'000'000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Errors a receive can return that describe this socket's own state, as
// opposed to a network report about an earlier datagram.
bool isLocalFault(int err) {
  return err == EBADF || err == EFAULT || err == EINVAL || err == ENOMEM || err == ENOTCONN || err == ENOTSOCK;
}

constexpr std::string_view kTimeout = "i/o timeout";

}  // namespace

std::expected<Exchange, ExchangeFailure> exchangeOnce(const UdpConnection& connection, int64_t timeoutSeconds) {
  const int fd = connection.fd();
  const int64_t deadline = saturatingAdd(Duration(monotonicNow()), secondsToDuration(timeoutSeconds)).count();
  const auto fail = [&](bool duringSend, std::string_view cause) {
    return std::unexpected(ExchangeFailure{duringSend, connection.describeError(duringSend ? "write" : "read", cause)});
  };

  Exchange x;
  if (const int64_t remaining = saturatingSub(Duration(deadline), Duration(monotonicNow())).count(); remaining > 0)
    setReceiveTimeout(fd, remaining);

  x.t1 = readClock();
  const NtpBytes request = encodeRequest(x.t1.wall);
  if (x.t1.monotonicNs >= deadline) return fail(true, kTimeout);
  const ssize_t sent = ::send(fd, request.data(), request.size(), 0);
  if (sent < 0) return fail(true, std::strerror(errno));
  if (static_cast<size_t>(sent) != request.size()) return fail(true, "short write");

  for (;;) {
    const ssize_t received = ::recv(fd, x.reply.data(), x.reply.size(), MSG_TRUNC);
    x.t4 = readClock();
    if (received > static_cast<ssize_t>(x.reply.size())) {
      return fail(false, "message too long: " + std::to_string(received) + " bytes");
    }
    if (received >= 0) return x;
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) return fail(false, kTimeout);
    if (isLocalFault(err)) return fail(false, std::strerror(err));
    // A report about an earlier datagram (port or host unreachable, or an
    // interrupted wait): the reply may still come before the deadline.
    const int64_t remaining = saturatingSub(Duration(deadline), Duration(x.t4.monotonicNs)).count();
    if (remaining <= 0) return fail(false, kTimeout);
    setReceiveTimeout(fd, remaining);
  }
}

MeasurementOutcome runNTPTest(const Config& config, const cctz::time_zone& zone, ReportLog& log, i18nDict dict) {
  MeasurementOutcome outcome;
  try {
    auto connection = UdpConnection::dial(config.NTPServer);
    if (!connection) {
      log.log(fillFormat(dict.ErrConnect, {connection.error()}));
      return outcome;
    }
    auto exchange = exchangeOnce(*connection, config.TimeoutSeconds);
    if (!exchange) {
      const bool duringSend = exchange.error().duringSend;
      outcome.result = duringSend ? MeasurementResult::SendError : MeasurementResult::ReadError;
      log.log(fillFormat(duringSend ? dict.ErrSend : dict.ErrRead, {exchange.error().message}));
      return outcome;
    }
    const Instant reportTime = readClock().wall;
    const Report report = makeReport(dict, zone, config.NTPServer, exchange->reply, exchange->t1, exchange->t4, reportTime);
    for (const std::string& line : report.lines) log.log(line);
    outcome.result = MeasurementResult::Report;
    outcome.figures = report.figures;
  } catch (const std::exception&) {
    // Only allocation can throw here; the schedule must outlive it.
  }
  return outcome;
}
