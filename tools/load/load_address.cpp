#include "load_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace load {

namespace {

bool ReadIpv4(const std::string &text, in_addr *address) { return inet_pton(AF_INET, text.c_str(), address) == 1; }

bool Loopback(const in_addr &address) { return (ntohl(address.s_addr) >> 24) == 127; }

}  // namespace

bool IsLoopbackNumber(const std::string &address) {
  in_addr parsed{};
  return ReadIpv4(address, &parsed) && Loopback(parsed);
}

bool ResolveTarget(const std::string &given, bool allowRemote, std::string *numeric, std::string *why) {
  in_addr parsed{};
  if (ReadIpv4(given, &parsed)) {
    if (!allowRemote && !Loopback(parsed)) {
      *why = given + " is not a loopback address; add --allow-remote to load it";
      return false;
    }
    *numeric = given;
    return true;
  }
  if (given != "localhost") {
    *why = given + " is not a numeric IPv4 address (a.b.c.d) nor localhost";
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (getaddrinfo(given.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    *why = "localhost does not resolve to an IPv4 address";
    return false;
  }
  std::string first;
  bool allLoopback = true;
  for (const addrinfo *a = found; a != nullptr; a = a->ai_next) {
    const in_addr address = reinterpret_cast<const sockaddr_in *>(a->ai_addr)->sin_addr;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    if (first.empty()) first = text;
    allLoopback = allLoopback && Loopback(address);
  }
  freeaddrinfo(found);
  if (!allLoopback && !allowRemote) {
    *why = "localhost resolves to an address that is not loopback; add --allow-remote to load it";
    return false;
  }
  *numeric = first;
  return true;
}

}  // namespace load
