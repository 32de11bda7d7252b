// Preloaded (LD_PRELOAD) into the real program by the fault tests: a file system that takes no
// locks, as some network file systems are mounted, on a machine whose own file systems all do.
#include <cerrno>

extern "C" int flock(int, int) {
  errno = ENOLCK;
  return -1;
}
