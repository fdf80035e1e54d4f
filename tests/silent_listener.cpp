// A TCP listener on 127.0.0.1 that accepts every connection and never says
// a word: a key-establishment server that hangs. Prints its port, then
// serves until killed.
// usage: silent_listener
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

int main() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) return 1;
  socklen_t length = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  std::printf("%u\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  std::vector<int> held;
  for (;;) {
    const int client = accept(fd, nullptr, nullptr);
    if (client >= 0) held.push_back(client);
  }
}
