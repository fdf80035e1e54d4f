// Interleaved mode's pure parts: the request's fields, which mode a reply is,
// which instants a report uses, and when the chain starts afresh.
#include "interleaved.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "catalogue.h"
#include "measurement.h"
#include "zone.h"

namespace {

void putTimestamp(NtpBytes& bytes, size_t at, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (56 - 8 * i));
}

NtpBytes header(uint64_t origin, uint64_t receive, uint64_t transmit) {
  NtpBytes bytes{};
  bytes[0] = 0x24;
  putTimestamp(bytes, kOriginField, origin);
  putTimestamp(bytes, kReceiveField, receive);
  putTimestamp(bytes, kTransmitField, transmit);
  return bytes;
}

LocalReading reading(int64_t second) { return {Instant{second, 0}, second * 1'000'000'000}; }

}  // namespace

TEST(Interleaved, RequestFields) {
  const Instant t1{1'800'000'000, 500'000'000};
  const NtpBytes basic = encodeRequest(t1);
  const uint64_t transmit = timestampField(basic, kTransmitField);
  const NtpBytes request = encodeRequest(t1, 0x1111'2222'3333'4444, 0x5555'6666'7777'8888);
  EXPECT_EQ(timestampField(request, kOriginField), 0x1111'2222'3333'4444u);
  EXPECT_EQ(timestampField(request, kReceiveField), 0x5555'6666'7777'8888u);
  EXPECT_EQ(timestampField(request, kTransmitField), transmit);
  // Everything else is the basic request's.
  NtpBytes rest = request;
  putTimestamp(rest, kOriginField, 0);
  putTimestamp(rest, kReceiveField, 0);
  EXPECT_EQ(rest, basic);
  // A receive field that happens to equal the transmit field is told apart.
  EXPECT_EQ(timestampField(encodeRequest(t1, 0, transmit), kReceiveField), transmit ^ 1);
  for (int i = 0; i < 100; ++i) EXPECT_NE(freshReceiveField(), 0u);
}

TEST(Interleaved, WhichModeAReplyIs) {
  constexpr uint64_t kOrigin = 0xA, kReceive = 0xB, kTransmit = 0xC;
  const struct {
    uint64_t requestOrigin;
    uint64_t replyOrigin;
    ReplyMode mode;
  } cases[] = {
      {kOrigin, kReceive, ReplyMode::Interleaved},
      {kOrigin, kTransmit, ReplyMode::Basic},
      {0, kTransmit, ReplyMode::Basic},
      // Asked for no interleaved reply: an echo of the receive field is none.
      {0, kReceive, ReplyMode::Unmatched},
      {kOrigin, kOrigin, ReplyMode::Unmatched},
      {kOrigin, 0, ReplyMode::Unmatched},
      {kOrigin, 0xD, ReplyMode::Unmatched},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replyMode(header(c.requestOrigin, kReceive, kTransmit), header(c.replyOrigin, 1, 2)), c.mode)
        << c.requestOrigin << " " << c.replyOrigin;
  }
}

TEST(Interleaved, WhichInstantsAReportUses) {
  const ChainLink previous{reading(10), reading(11), 0x100};
  const NtpBytes reply = header(0, 0x200, 0x300);
  const struct {
    ReplyMode mode;
    bool withPrevious;
    int64_t t1;
    uint64_t t2;
    bool interleaved;
  } cases[] = {
      {ReplyMode::Interleaved, true, 10, 0x100, true},
      {ReplyMode::Interleaved, false, 20, 0x200, false},
      {ReplyMode::Basic, true, 20, 0x200, false},
      {ReplyMode::Unmatched, true, 20, 0x200, false},
  };
  for (const auto& c : cases) {
    const std::optional<ChainLink> link = c.withPrevious ? std::optional(previous) : std::nullopt;
    const ReportInstants r = reportInstants(c.mode, link, reading(20), reading(21), reply);
    EXPECT_EQ(r.t1.wall.unixSeconds, c.t1);
    EXPECT_EQ(r.t4.wall.unixSeconds, c.t1 + 1);
    EXPECT_EQ(r.t2, c.t2);
    EXPECT_EQ(r.t3, 0x300u);  // the newest reply's transmit field either way
    EXPECT_EQ(r.interleaved, c.interleaved);
  }
}

// A server that answers as each step says, taking request n in at
// T2 = 100·(n + 1) and answering it at T2 + 1; interleaved, it sends the
// transmit stamp of its reply to the request it took in at the origin.
TEST(Interleaved, WhenTheChainStartsAfresh) {
  enum Step { Basic, Interleaved, Unmatched, Error, NewAddress };
  const struct {
    std::vector<Step> steps;
    std::vector<uint64_t> origins;   // of each request sent
    std::vector<int> reported;       // per reply: the request whose exchange its report shows
  } cases[] = {
      // chronyd's way with a new client: basic twice, then interleaved; the
      // second exchange is reported twice, at the switch.
      {{Basic, Basic, Interleaved, Interleaved}, {0, 100, 200, 300}, {0, 1, 1, 2}},
      {{Basic, Error, Interleaved}, {0, 100, 100}, {0, 0}},
      {{Basic, Unmatched, Basic}, {0, 100, 0}, {0, 1, 2}},
      {{Basic, NewAddress}, {0, 0}, {0, 1}},
      {{Basic, Error, Error, Error, Interleaved}, {0, 100, 100, 100, 100}, {0, 0}},
      {{Basic, Error, Error, Error, Error, Basic}, {0, 100, 100, 100, 100, 0}, {0, 5}},
  };
  for (const auto& c : cases) {
    InterleavedChain chain;
    std::vector<uint64_t> origins;
    std::vector<int> reported;
    for (size_t n = 0; n < c.steps.size(); ++n) {
      const Step step = c.steps[n];
      const uint64_t origin = chain.originFor(step == NewAddress ? "[::1]:123" : "127.0.0.1:123");
      origins.push_back(origin);
      if (step == Error) {
        chain.failed();
        continue;
      }
      const uint64_t receive = 0xF000 + n, transmit = 0xE000 + n;
      const uint64_t replyOrigin = step == Interleaved && origin != 0 ? receive
                                   : step == Unmatched               ? 7
                                                                     : transmit;
      const uint64_t t2 = 100 * (n + 1);
      const NtpBytes reply = header(replyOrigin, t2, step == Interleaved && origin != 0 ? origin + 1 : t2 + 1);
      const ReportInstants r = chain.replied(reading(static_cast<int64_t>(10 * n)),
                                             reading(static_cast<int64_t>(10 * n + 1)),
                                             header(origin, receive, transmit), reply);
      reported.push_back(static_cast<int>(r.t1.wall.unixSeconds / 10));
      EXPECT_EQ(r.t2, 100u * static_cast<uint64_t>(reported.back() + 1));
      EXPECT_EQ(r.t3, r.t2 + 1);
      EXPECT_EQ(r.interleaved, step == Interleaved && origin != 0);
    }
    EXPECT_EQ(origins, c.origins);
    EXPECT_EQ(reported, c.reported);
  }
}

TEST(Interleaved, TheTwelfthLineInBothLanguages) {
  const DisplayZone utc = utcZone();
  const NtpBytes reply = header(0, 0xE000'0000'0000'0000, 0xE000'0000'0000'0000);
  for (const auto& [dict, yes, no] : {std::tuple{kEnUS, "  Interleaved:      yes", "  Interleaved:      no"},
                                      std::tuple{kZhCN, "  交错模式 (Interleaved): 是", "  交错模式 (Interleaved): 否"}}) {
    for (const bool interleaved : {true, false}) {
      const ReportInstants shown{reading(1), reading(2), 0xE000'0000'0000'0000, 0xE000'0000'0000'0000, interleaved};
      const Report said = makeReport(dict, utc, "s:123", reply, shown, true, Instant{});
      EXPECT_EQ(said.modeLine, interleaved ? yes : no);
      const Report silent = makeReport(dict, utc, "s:123", reply, shown, false, Instant{});
      EXPECT_FALSE(silent.modeLine.has_value());
      EXPECT_EQ(said.lines, silent.lines);
    }
  }
}
