#include "play.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "bundle_writer.h"
#include "composition_file.h"
#include "pack_failure.h"
#include "playback/live_source.h"

namespace {

// The player's process, for the signal handler that passes signals on.
volatile sig_atomic_t playerProcess = 0;

void passOn(int signal) {
  if (playerProcess > 0) kill(static_cast<pid_t>(playerProcess), signal);
}

std::string absolutePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

// The file's name without its extension: what the window and the menus call the application.
std::string applicationNameFor(const std::string& path) {
  std::string name = lastPathComponent(path);
  if (const std::string extension = pathExtension(name); !extension.empty())
    name.resize(name.size() - extension.size() - 1);
  return isUsableApplicationName(name) ? name : std::string("Play");
}

std::string temporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zidazuvad-play-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr)
    throw PackFailure(pattern + ": cannot make a temporary folder (" + std::strerror(errno) + ")");
  return pattern;
}

// Runs the player and waits for it; its exit status, or 128 + the signal that ended it.
int runPlayer(const std::string& executable) {
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) throw PackFailure(std::string("cannot start the player: ") + std::strerror(errno));
  if (child == 0) {
    // The player does not outlive a packager that is killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    execl(executable.c_str(), executable.c_str(), static_cast<char*>(nullptr));
    std::fprintf(stderr, "zidazuvad-pack: cannot run %s: %s\n", executable.c_str(),
                 std::strerror(errno));
    _exit(127);
  }
  playerProcess = child;
  // A terminal's Ctrl+C and Ctrl+\ reach the player too, which ends cleanly on them; this process
  // waits for it to end.
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = &passOn;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return 1;
  playerProcess = 0;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int play(const CommandLine& line) {
  const std::string source = absolutePath(line.operands[0]);
  // What cannot be decoded cannot play at all, so it is refused here with every problem, as
  // check lists them; what decodes but fails in its first frame plays with the error shown.
  const CompositionFile file = readCompositionFile(line.operands[0]);
  if (!file.problems.empty()) {
    for (const FormatProblem& problem : file.problems)
      std::fprintf(stderr, "%s\n", problemLine(line.operands[0], problem).c_str());
    throw PackFailure(line.operands[0] + " does not decode; it plays once it does");
  }
  for (const FormatProblem& warning : file.warnings)
    std::fprintf(stderr, "%s\n", warningLine(line.operands[0], warning).c_str());
  MutableDictionary composition = compositionWithSettings(file.plist, line.values("--set"));
  // While authoring the inputs are there to be tried: the parameters panel (Ctrl+comma) is on
  // unless the composition or a --set says otherwise.
  if (composition.objectForKey("zediravi.ov.parameters").isNull())
    composition.setObject(Value::integer(1), "zediravi.ov.parameters");

  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0')
    throw PackFailure("play needs a display, and DISPLAY names none");
  const std::string player = stringByAppendingPathComponent(
      stringByDeletingLastPathComponent(executablePathOfProcess()), "zidazuvad");
  if (!NSFileManager::defaultManager()->fileExistsAtPath(player))
    throw PackFailure("the player executable " + player + " is missing; build it first");

  const std::string folder = temporaryFolder();
  BundleRequest request;
  request.applicationName = applicationNameFor(source);
  request.bundlePath = stringByAppendingPathComponent(folder, request.applicationName);
  request.composition = composition.copy();
  request.playerPath = player;
  request.info[ZZLiveSourceKey] = Value::string(source);
  // Its own defaults: what is tried while authoring stays apart from the built application's.
  request.info["CFBundleIdentifier"] =
      Value::string(defaultBundleIdentifier(request.applicationName) + ".play");
  int status = 1;
  try {
    writeBundle(request);
    std::printf("playing %s; every save plays it anew (Ctrl+Q quits)\n", source.c_str());
    std::fflush(stdout);
    status = runPlayer(stringByAppendingPathComponent(request.bundlePath, request.applicationName));
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    throw;
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return status;
}
