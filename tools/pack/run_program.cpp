/*
 * Spawns a program with a given argument vector and a complete given environment, and collects its
 * stdout, its stderr and its exit status. Stdin comes from /dev/null. Output comes through two
 * close-on-exec pipes that poll drains together, and the child is waited for only once neither
 * pipe can be read any more.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "pack_failure.h"

namespace {

// The pointers point into the strings themselves, so the vector must stay alive and unchanged
// while they are in use; the trailing null ends the list, as exec requires.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

void closeBoth(std::array<int, 2>& pipe) {
  for (int& fd : pipe)
    if (fd >= 0) ::close(std::exchange(fd, -1));
}

}  // namespace

ProgramOutput runProgram(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment) {
  std::array<int, 2> out{-1, -1}, err{-1, -1};
  if (::pipe2(out.data(), O_CLOEXEC) != 0 || ::pipe2(err.data(), O_CLOEXEC) != 0) {
    closeBoth(out);
    closeBoth(err);
    throw PackFailure("cannot start " + arguments[0] + " (" + std::strerror(errno) + ")");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> argv = arguments, envp = environment;
  pid_t pid = 0;
  // posix_spawn does not search PATH, so arguments[0] must be a path to the program.
  const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointersTo(argv).data(),
                                  pointersTo(envp).data());
  // The parent closes its write ends whether or not the spawn worked; if one stayed open, the
  // reads below would never see end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(std::exchange(out[1], -1));
  ::close(std::exchange(err[1], -1));
  if (spawned != 0) {
    closeBoth(out);
    closeBoth(err);
    throw PackFailure("cannot start " + arguments[0] + " (" + std::strerror(spawned) + ")");
  }

  // Both pipes are read as they fill, so that a program writing much to one never blocks.
  ProgramOutput result;
  std::array<pollfd, 2> fds{pollfd{out[0], POLLIN, 0}, pollfd{err[0], POLLIN, 0}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  closeBoth(out);
  closeBoth(err);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The status is set only for a normal exit; a child ended by a signal leaves the value
  // ProgramOutput starts with.
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}
