// The address check of the server and proxy dialogs. A real core may also try to reach the
// address; the stand-in opens no connection, so it answers from the text alone: an error text
// for anything that is not host[:port] with a port of 1..65535 ("[v6]" and "[v6]:port" for IPv6),
// the empty text otherwise. It also tells which account server two typed fields lead to.
#include <arpa/inet.h>

#include <cctype>
#include <string>

#include "standin_state.h"

namespace kestrine::standin {

namespace {

bool validPort(const std::string& port) {
  if (port.empty() || port.size() > 5) return false;
  for (const char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  const int n = std::stoi(port);
  return n >= 1 && n <= 65535;
}

bool validIpv6(const std::string& text) {
  in6_addr out{};
  return inet_pton(AF_INET6, text.c_str(), &out) == 1;
}

bool validHostName(const std::string& host) {
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-') return false;
  for (const char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

}  // namespace

std::string serverAddressError(const std::string& address) {
  static const std::string kBadAddress = "Invalid server address";
  static const std::string kBadPort = "Invalid port";
  if (address.empty()) return kBadAddress;
  if (address.front() == '[') {
    const size_t close = address.find(']');
    if (close == std::string::npos || !validIpv6(address.substr(1, close - 1))) return kBadAddress;
    const std::string rest = address.substr(close + 1);
    if (rest.empty()) return {};
    if (rest.front() != ':') return kBadAddress;
    return validPort(rest.substr(1)) ? std::string() : kBadPort;
  }
  const size_t colon = address.find(':');
  if (colon == std::string::npos) return validHostName(address) ? std::string() : kBadAddress;
  if (address.find(':', colon + 1) != std::string::npos) {
    // More than one colon: a bare IPv6 address, which cannot carry a port.
    return validIpv6(address) ? std::string() : kBadAddress;
  }
  if (!validHostName(address.substr(0, colon))) return kBadAddress;
  return validPort(address.substr(colon + 1)) ? std::string() : kBadPort;
}

// The account server the fields lead to: the API field when set, else the ID server's host on
// the account port beside it, else none (the stand-in has no public account server).
std::string resolvedApiServer(const std::string& fieldsJson) {
  const Json fields = Json::parse(fieldsJson, nullptr, false);
  if (!fields.is_array() || fields.size() != 2 || !fields[0].is_string() || !fields[1].is_string()) {
    return Json({{"error", "expected [api, id server]"}}).dump();
  }
  const std::string api = fields[0].get<std::string>();
  std::string host = fields[1].get<std::string>();
  if (!api.empty()) return Json({{"url", api}}).dump();
  if (host.empty()) return Json({{"url", ""}}).dump();
  if (host.front() == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else if (host.find(':') == host.rfind(':')) {
    host = host.substr(0, host.find(':'));
  }
  return Json({{"url", "http://" + host + ":21114"}}).dump();
}

void addNetworkHandlers(Core&, std::unordered_map<std::string, Handler>& h) {
  h["main_test_if_valid_server"] = [](const Request& r) { return Answer{Json(serverAddressError(r.text("server")))}; };
  static const std::string kResolve = "resolve-api-server:";
  Handler common = h["main_get_common_sync"];
  h["main_get_common_sync"] = [common](const Request& r) {
    const std::string key = r.text("key");
    if (key.rfind(kResolve, 0) != 0) return common ? common(r) : Answer{Json("")};
    return Answer{Json(resolvedApiServer(key.substr(kResolve.size())))};
  };
}

}  // namespace kestrine::standin
