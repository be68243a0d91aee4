// The client address that the access log shows for a request.
//
// It is the IP address of the connection's peer, unless that peer is a
// trusted proxy: then the forwarding headers X-Forwarded-For, and after it
// X-Real-IP, may name the client. Only loopback peers are trusted (a proxy on
// the same machine), so a client that reaches tally directly cannot choose
// the address logged for it by sending such a header itself.
//
// Everything here is pure and safe to call from any thread.
#pragma once

#include <span>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "frame/http/context.h"

namespace frame {

// A block of addresses: those whose first `prefix_length` bits equal those of
// `base`. An IPv4 network holds IPv4 addresses and their IPv4-mapped IPv6
// forms; an IPv6 network holds the other IPv6 addresses.
struct ip_network {
  boost::asio::ip::address base;
  unsigned prefix_length = 0;
};

// Whether `address` lies in `network`.
bool network_contains(const ip_network& network, const boost::asio::ip::address& address);

// The trusted proxy ranges: 127.0.0.0/8 and ::1/128 (so IPv4-mapped loopback
// addresses too). Lives for the whole process.
std::span<const ip_network> trusted_proxy_ranges();

// Whether `ranges` hold 0.0.0.0 or ::, as ranges that trust every peer do.
// Start-up warns about such ranges in debug mode.
bool trusts_every_proxy(std::span<const ip_network> ranges);

// The client address of `req`, by the rule:
// 1. The peer ("host:port", "[host]:port"), trimmed, is split at its port;
//    when that fails, or the host is not an IP address, the result is "".
// 2. A peer outside the trusted ranges: its IP address in canonical form
//    (dotted decimal for IPv4 and IPv4-mapped addresses, compressed lower-case
//    hex for IPv6).
// 3. A trusted peer: the first value of X-Forwarded-For, then of X-Real-IP.
//    Its comma-separated items are walked from the last one, each trimmed;
//    an item that is not an IP address ends the walk and the header gives
//    nothing; the first item, or the first one met outside the trusted
//    ranges, is the result, as written. When neither header gives an
//    address, the peer's address as in 2.
std::string client_address(const request& req);

}  // namespace frame
