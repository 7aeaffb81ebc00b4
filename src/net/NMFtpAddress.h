#pragma once
// Which way the data connection of a transfer is opened: the client listens and the server
// connects (active, PORT), or the server listens and the client connects (passive, PASV).
// Active works only where the server can reach the client's address; from behind a NAT
// (a home router without an FTP helper, a carrier NAT, a mobile hotspot) it cannot.

#include <cstdint>
#include <optional>
#include <string>

namespace NMFtpAddress {

// Where an IPv4 address may be reached from.
enum class Reach : std::uint8_t {
    Loopback,  // 127.0.0.0/8: this machine only
    Private,   // 10/8, 172.16/12, 192.168/16
    Shared,    // 100.64.0.0/10: behind a carrier NAT
    LinkLocal, // 169.254.0.0/16: this link only
    Public,    // everything else
};

enum class DataWay : std::uint8_t { Active, Passive };

// Addresses in network byte order, as the socket layer holds them.
Reach ReachOf(std::uint32_t address);

// Active when the server can connect back: loopback, both ends in private space, or a public
// local address. Passive when the local address is private, shared or link-local and the peer
// (the server, or the proxy when there is one) is public.
DataWay ChooseDataWay(std::uint32_t local, std::uint32_t peer);

// The port of a 227 reply: the six numbers h1,h2,h3,h4,p1,p2 wherever they stand in its text
// (with or without parentheses). Nothing when they are missing, garbled, over 255, or the port
// is 0. The address h1..h4 is never used.
std::optional<std::uint16_t> PassivePort(const std::string& Reply);

} // namespace NMFtpAddress
