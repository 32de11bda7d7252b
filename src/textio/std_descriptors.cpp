// POSIX: fcntl(2), open(2), dup2(2).
#include "textio/std_descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kalventro {

bool open_standard_descriptors() {
  bool ok = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is taken, and the ones below fd are open by now: this is fd.
    const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null < 0) {
      ok = false;
    } else if (null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
  return ok;
}

}  // namespace kalventro
