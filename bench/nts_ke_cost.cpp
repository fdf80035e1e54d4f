// The client's CPU and wall time for one NTS key establishment, as the meter
// makes it: the first (which loads the TLS library's configuration) apart
// from the next COUNT.
// usage: nts_ke_cost HOST PORT TRUSTED_PEM COUNT
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "nts_ke.h"

namespace {

double seconds(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Cost {
  double cpu = 0;
  double wall = 0;
};

// Runs `count` key establishments; false when one fails.
bool establish(const nts::KeSettings& settings, int count, Cost& cost) {
  const double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID), wall = seconds(CLOCK_MONOTONIC);
  for (int k = 0; k < count; ++k) {
    auto result = nts::establishKeys(settings);
    if (!result) {
      std::fprintf(stderr, "key establishment failed: %s\n", result.error().c_str());
      return false;
    }
  }
  cost.cpu = (seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu) / count;
  cost.wall = (seconds(CLOCK_MONOTONIC) - wall) / count;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: nts_ke_cost HOST PORT TRUSTED_PEM COUNT\n");
    return 2;
  }
  nts::KeSettings settings;
  settings.host = argv[1];
  settings.port = static_cast<uint16_t>(std::atoi(argv[2]));
  settings.trustedCerts = argv[3];
  settings.timeoutSeconds = 5;
  const int count = std::atoi(argv[4]);
  if (count < 1) return 2;
  Cost first, rest;
  if (!establish(settings, 1, first) || !establish(settings, count, rest)) return 1;
  std::printf("first %.3f %.3f\nrest %.3f %.3f\n", first.cpu * 1e3, first.wall * 1e3, rest.cpu * 1e3, rest.wall * 1e3);
  return 0;
}
