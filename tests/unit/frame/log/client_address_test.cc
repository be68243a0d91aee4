// The client address of the access log: the peer's address, or what a
// loopback proxy names in X-Forwarded-For or X-Real-IP.
#include "frame/log/client_address.h"

#include <gtest/gtest.h>

namespace frame {
namespace {

namespace ip = boost::asio::ip;

struct address_case {
  const char* peer;
  const char* forwarded_for;  // X-Forwarded-For, or nullptr for none
  const char* real_ip;        // X-Real-IP, or nullptr for none
  const char* expected;
};

const address_case address_cases[] = {
    // The peer alone, in canonical form.
    {"127.0.0.1:5000", nullptr, nullptr, "127.0.0.1"},
    {" 127.0.0.1:5000 ", nullptr, nullptr, "127.0.0.1"},
    {"[::ffff:10.1.2.3]:80", nullptr, nullptr, "10.1.2.3"},
    {"[2001:DB8:0:0::1]:80", nullptr, nullptr, "2001:db8::1"},
    {"[2001:db8:0:1:0:0:1:1]:80", nullptr, nullptr, "2001:db8:0:1::1:1"},
    {"[2001:0:0:1:0:0:1:1]:80", nullptr, nullptr, "2001::1:0:0:1:1"},
    {"[2001:db8:0:1:1:1:1:1]:80", nullptr, nullptr, "2001:db8:0:1:1:1:1:1"},
    {"[::1.2.3.4]:80", nullptr, nullptr, "::102:304"},
    {"[::]:80", nullptr, nullptr, "::"},
    // A peer that is no "host:port" with an IP host gives nothing, headers
    // or not.
    {"nonsense", "10.0.0.1", nullptr, ""},
    {"host:80", nullptr, nullptr, ""},
    {"::1:80", nullptr, nullptr, ""},
    {"[::1]", nullptr, nullptr, ""},
    {"[::1]:80]", nullptr, nullptr, ""},
    {"127.000.0.1:80", nullptr, nullptr, ""},
    {"[fe80::1%2]:80", nullptr, nullptr, ""},
    // From a loopback peer the walk goes right to left past trusted proxies.
    {"127.0.0.1:5000", "10.0.0.1, 10.0.0.2", nullptr, "10.0.0.2"},
    {"127.0.0.1:5000", "10.0.0.1, 127.0.0.1", nullptr, "10.0.0.1"},
    {"127.0.0.1:5000", "10.0.0.9,10.0.0.1, 127.0.0.3 , ::1", nullptr, "10.0.0.1"},
    {"127.0.0.1:5000", "127.0.0.2, 127.0.0.3", nullptr, "127.0.0.2"},
    {"127.0.0.1:5000", "  10.0.0.1 ,\t10.0.0.2\t", nullptr, "10.0.0.2"},
    {"127.0.0.1:5000",
     "\xc2\xa0"
     "10.0.0.2\xe3\x80\x80",
     nullptr, "10.0.0.2"},
    {"127.0.0.1:5000", "10.0.0.1, 2001:DB8::0:1", nullptr, "2001:DB8::0:1"},
    {"127.0.0.1:5000", "unknown, 10.0.0.2", nullptr, "10.0.0.2"},
    // An item that is no address ends the walk: the header gives nothing.
    {"127.0.0.1:5000", "unknown", nullptr, "127.0.0.1"},
    {"127.0.0.1:5000", "10.0.0.1, unknown", nullptr, "127.0.0.1"},
    {"127.0.0.1:5000", "10.0.0.1, ", nullptr, "127.0.0.1"},
    {"127.0.0.1:5000", "010.0.0.1", nullptr, "127.0.0.1"},
    {"127.0.0.1:5000", "fe80::1%eth0", nullptr, "127.0.0.1"},
    {"127.0.0.1:5000", "10.0.0.1:80", nullptr, "127.0.0.1"},
    // Then X-Real-IP, by the same walk; X-Forwarded-For wins when it gives one.
    {"127.0.0.1:5000", "10.0.0.1, unknown", "10.0.0.7", "10.0.0.7"},
    {"127.0.0.1:5000", "", " 10.0.0.6, 10.0.0.7 ", "10.0.0.7"},
    {"127.0.0.1:5000", nullptr, "unknown", "127.0.0.1"},
    {"127.0.0.1:5000", "10.0.0.1", "10.0.0.7", "10.0.0.1"},
    // Every loopback form counts.
    {"127.9.8.7:5000", "10.0.0.1, 10.0.0.2", nullptr, "10.0.0.2"},
    {"[::1]:5000", "10.0.0.1, 10.0.0.2", nullptr, "10.0.0.2"},
    {"[::ffff:127.0.0.1]:5000", "10.0.0.1, 10.0.0.2", nullptr, "10.0.0.2"},
    {"[::ffff:127.0.0.1]:5000", nullptr, nullptr, "127.0.0.1"},
    // Any other peer: the headers are ignored.
    {"10.1.2.3:5000", "10.0.0.1, 10.0.0.2", "10.0.0.7", "10.1.2.3"},
    {"[::ffff:10.1.2.3]:5000", "10.0.0.1", nullptr, "10.1.2.3"},
    {"[2001:db8::5]:5000", "10.0.0.1", "10.0.0.7", "2001:db8::5"},
    {"[::2]:5000", "10.0.0.1", nullptr, "::2"},
    {"128.0.0.1:5000", "10.0.0.1", nullptr, "128.0.0.1"},
};

TEST(ClientAddressTest, RuleTable) {
  for (const auto& c : address_cases) {
    request req;
    req.peer = c.peer;
    if (c.forwarded_for) req.header.set("X-Forwarded-For", c.forwarded_for);
    if (c.real_ip) req.header.set("X-Real-IP", c.real_ip);
    EXPECT_EQ(client_address(req), c.expected)
        << "peer " << c.peer << ", X-Forwarded-For " << (c.forwarded_for ? c.forwarded_for : "-")
        << ", X-Real-IP " << (c.real_ip ? c.real_ip : "-");
  }
}

// Only the first value of a header counts.
TEST(ClientAddressTest, FirstValueOfAHeader) {
  request req;
  req.peer = "127.0.0.1:5000";
  req.header.insert("X-Forwarded-For", "unknown");
  req.header.insert("X-Forwarded-For", "10.0.0.1");
  EXPECT_EQ(client_address(req), "127.0.0.1");
}

TEST(ClientAddressTest, TrustedRangesAreLoopbackOnly) {
  struct {
    const char* address;
    bool trusted;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.255.255.255", true},
      {"::ffff:127.0.0.1", true},
      {"::1", true},
      {"126.255.255.255", false},
      {"128.0.0.0", false},
      {"::", false},
      {"::2", false},
      {"0.0.0.0", false},
      {"::127.0.0.1", false},
      {"10.0.0.1", false},
  };
  for (const auto& c : cases) {
    ip::address address = ip::make_address(c.address);
    bool trusted = false;
    for (const ip_network& range : trusted_proxy_ranges()) {
      trusted = trusted || network_contains(range, address);
    }
    EXPECT_EQ(trusted, c.trusted) << c.address;
  }
}

// The rule behind the start-up warning: ranges that hold 0.0.0.0 or ::.
TEST(ClientAddressTest, RangesThatTrustEveryProxy) {
  const ip::address v4_any = ip::address_v4::any();
  const ip::address v6_any = ip::address_v6::any();
  EXPECT_FALSE(trusts_every_proxy(trusted_proxy_ranges()));
  EXPECT_FALSE(trusts_every_proxy({}));
  std::vector<ip_network> every = {{v4_any, 0}, {v6_any, 0}};
  EXPECT_TRUE(trusts_every_proxy(every));
  std::vector<ip_network> every_v4 = {{ip::make_address("10.0.0.0"), 8}, {v4_any, 0}};
  EXPECT_TRUE(trusts_every_proxy(every_v4));
  std::vector<ip_network> every_v6 = {{v6_any, 0}};
  EXPECT_TRUE(trusts_every_proxy(every_v6));
  std::vector<ip_network> private_nets = {{ip::make_address("10.0.0.0"), 8},
                                          {ip::make_address("fc00::"), 7}};
  EXPECT_FALSE(trusts_every_proxy(private_nets));
}

}  // namespace
}  // namespace frame
