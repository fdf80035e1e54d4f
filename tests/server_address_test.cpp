#include "server_address.h"

#include <gtest/gtest.h>

namespace {

TEST(SplitHostPort, SplitsAtTheLastColon) {
  struct Case {
    const char* address;
    HostPort expected;
  };
  const Case cases[] = {
      {"pool.ntp.org:123", {"pool.ntp.org", "123"}},
      {"192.0.2.1:123", {"192.0.2.1", "123"}},
      {"[::1]:123", {"::1", "123"}},
      {"[fe80::1%lo]:ntp", {"fe80::1%lo", "ntp"}},
      {":123", {"", "123"}},
      {"[]:123", {"", "123"}},
      {"host:", {"host", ""}},
  };
  for (const Case& c : cases) {
    const auto split = splitHostPort(c.address);
    ASSERT_TRUE(split.has_value()) << c.address << ": " << split.error();
    EXPECT_EQ(*split, c.expected) << c.address;
  }
  // Joining gives back what splitting takes, IPv6 hosts in brackets.
  for (const char* host : {"pool.ntp.org", "192.0.2.1", "::1", "fe80::1%lo", ""}) {
    EXPECT_EQ(splitHostPort(joinHostPort(host, 4460)), (HostPort{host, "4460"})) << host;
  }
  EXPECT_EQ(joinHostPort("::1", 123), "[::1]:123");
}

TEST(SplitHostPort, RejectsMalformedAddresses) {
  struct Case {
    const char* address;
    const char* error;
  };
  const Case cases[] = {
      {"", "missing port in address"},
      {"pool.ntp.org", "missing port in address"},
      {"::1:123", "too many colons in address"},
      {"[::1]", "missing port in address"},
      {"[::1]x:123", "missing port in address"},
      {"[::1]:1:2", "too many colons in address"},
      {"[::1:123", "missing ']' in address"},
      {"::1]:123", "too many colons in address"},
      {"a]:123", "unexpected ']' in address"},
      {"a[:123", "unexpected '[' in address"},
      {"[[::1]:123", "unexpected '[' in address"},
      {"[::1]:12]", "unexpected ']' in address"},
  };
  for (const Case& c : cases) {
    const auto split = splitHostPort(c.address);
    ASSERT_FALSE(split.has_value()) << c.address;
    EXPECT_EQ(split.error(), c.error) << c.address;
  }
}

TEST(ClassifyPort, TellsNumbersFromNames) {
  struct Case {
    const char* port;
    PortText kind;
    uint16_t number;
  };
  const Case cases[] = {
      {"0", PortText::Number, 0},      {"123", PortText::Number, 123},  {"65535", PortText::Number, 65535},
      {"0123", PortText::Number, 123}, {"65536", PortText::Invalid, 0}, {"99999999999999999999", PortText::Invalid, 0},
      {"", PortText::Invalid, 0},      {"ntp", PortText::Name, 0},      {"-1", PortText::Name, 0},
      {"12a", PortText::Name, 0},
  };
  for (const Case& c : cases) {
    uint16_t number = 0;
    EXPECT_EQ(classifyPort(c.port, number), c.kind) << c.port;
    if (c.kind == PortText::Number) {
      EXPECT_EQ(number, c.number) << c.port;
    }
  }
}

TEST(ResolveServer, UsesLiteralsServicesAndTheLocalMachine) {
  struct Case {
    const char* address;
    const char* first;
  };
  const Case cases[] = {
      {"127.0.0.1:123", "127.0.0.1:123"},
      {"[::1]:65535", "[::1]:65535"},
      {"127.0.0.1:ntp", "127.0.0.1:123"},
      {"localhost:123", nullptr},
      {":123", nullptr},
  };
  for (const Case& c : cases) {
    const auto resolved = resolveServer(c.address);
    ASSERT_TRUE(resolved.has_value()) << c.address << ": " << resolved.error();
    ASSERT_FALSE(resolved->empty());
    if (c.first) {
      EXPECT_EQ(resolved->front().text(), c.first);
      continue;
    }
    for (const SocketAddress& a : *resolved) {
      const std::string text = a.text();
      EXPECT_TRUE(text == "127.0.0.1:123" || text == "[::1]:123") << c.address << " gave " << text;
    }
  }
}

TEST(ResolveServer, ReportsWhatIsWrong) {
  struct Case {
    const char* address;
    const char* error;
  };
  const Case cases[] = {
      {"127.0.0.1", "address 127.0.0.1: missing port in address"},
      {"", "address : missing port in address"},
      {"127.0.0.1:65536", "address 127.0.0.1:65536: invalid port"},
      {"127.0.0.1:", "address 127.0.0.1:: invalid port"},
      {"127.0.0.1:no-such-service", "lookup udp/no-such-service: unknown port"},
      {"nosuch.invalid:123", "lookup nosuch.invalid: "},
  };
  for (const Case& c : cases) {
    const auto resolved = resolveServer(c.address);
    ASSERT_FALSE(resolved.has_value()) << c.address;
    EXPECT_EQ(resolved.error().substr(0, std::string_view(c.error).size()), c.error) << resolved.error();
  }
}

}  // namespace
