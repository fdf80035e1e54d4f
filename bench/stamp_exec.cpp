// Writes the wall clock in nanoseconds to FILE, then becomes PROGRAM: the
// benchmark's start mark for "exec to first request".
// usage: stamp_exec FILE PROGRAM
#include <time.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (FILE* f = std::fopen(argv[1], "w")) {
    std::fprintf(f, "%lld%09ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec);
    std::fclose(f);
  }
  execl(argv[2], argv[2], static_cast<char*>(nullptr));
  return 127;
}
