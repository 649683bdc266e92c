#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/foundation.h"

extern char* program_invocation_short_name;

void NSLog(const char* format, ...) {
  char message[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  // One line per message, even when the text carries line breaks: logs are read line by line.
  for (char* c = message; *c; ++c)
    if (*c == '\n' || *c == '\r') *c = ' ';

  timeval tv;
  gettimeofday(&tv, nullptr);
  tm local;
  localtime_r(&tv.tv_sec, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  // A single write keeps lines from different threads whole.
  char line[2300];
  int n = std::snprintf(line, sizeof line, "%s.%03ld %s[%d] %s\n", stamp,
                        static_cast<long>(tv.tv_usec / 1000), program_invocation_short_name,
                        static_cast<int>(getpid()), message);
  if (n > 0) {
    size_t len = std::min(static_cast<size_t>(n), sizeof line - 1);
    ssize_t ignored = write(STDERR_FILENO, line, len);
    (void)ignored;
  }
}
