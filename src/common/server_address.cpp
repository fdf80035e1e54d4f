#include "server_address.h"

#include "resolver.h"

std::expected<HostPort, std::string> splitHostPort(std::string_view address) {
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected("missing port in address");
  std::string_view host;
  size_t afterHost = 0;
  if (!address.empty() && address.front() == '[') {
    const size_t close = address.find(']');
    if (close == std::string_view::npos) return std::unexpected("missing ']' in address");
    if (close + 1 == address.size()) return std::unexpected("missing port in address");
    if (close + 1 != colon) {
      return std::unexpected(address[close + 1] == ':' ? "too many colons in address" : "missing port in address");
    }
    host = address.substr(1, close - 1);
    afterHost = close + 1;
    if (address.find('[', 1) != std::string_view::npos) return std::unexpected("unexpected '[' in address");
  } else {
    host = address.substr(0, colon);
    afterHost = 0;
    if (host.find(':') != std::string_view::npos) return std::unexpected("too many colons in address");
    if (host.find('[') != std::string_view::npos) return std::unexpected("unexpected '[' in address");
  }
  if (address.find(']', afterHost) != std::string_view::npos) return std::unexpected("unexpected ']' in address");
  return HostPort{std::string(host), std::string(address.substr(colon + 1))};
}

PortText classifyPort(std::string_view port, uint16_t& number) {
  if (port.empty()) return PortText::Invalid;
  uint32_t value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return PortText::Name;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) return PortText::Invalid;
  }
  number = static_cast<uint16_t>(value);
  return PortText::Number;
}

std::string joinHostPort(std::string_view host, uint16_t port) {
  const bool bracketed = host.find(':') != std::string_view::npos;
  std::string text;
  if (bracketed) text += '[';
  text += host;
  if (bracketed) text += ']';
  text += ':';
  text += std::to_string(port);
  return text;
}

std::expected<HostPort, std::string> splitServerAddress(std::string_view address) {
  auto parts = splitHostPort(address);
  if (!parts) return std::unexpected("address " + std::string(address) + ": " + parts.error());
  uint16_t port = 0;
  if (classifyPort(parts->port, port) == PortText::Invalid) {
    return std::unexpected("address " + std::string(address) + ": invalid port");
  }
  return parts;
}

std::expected<std::vector<SocketAddress>, std::string> resolveServer(std::string_view address) {
  auto parts = splitServerAddress(address);
  if (!parts) return std::unexpected(parts.error());
  uint16_t port = 0;
  switch (classifyPort(parts->port, port)) {
    case PortText::Number:
      break;
    case PortText::Invalid:  // refused above
      break;
    case PortText::Name:
      if (const auto known = udpServicePort(parts->port)) {
        port = *known;
        break;
      }
      return std::unexpected("lookup udp/" + parts->port + ": unknown port");
  }
  HostLookup found = lookupHost(parts->host, port, true);
  // Not a literal: ask the resolver.
  if (found.status == HostLookup::NotALiteral) found = lookupHost(parts->host, port, false);
  switch (found.status) {
    case HostLookup::Found:
      return std::move(found.addresses);
    case HostLookup::Failed:
      return std::unexpected("lookup " + parts->host + ": " + found.cause);
    case HostLookup::NotALiteral:
    case HostLookup::NoSuchHost:
      break;
  }
  return std::unexpected("lookup " + parts->host + ": no such host");
}
