// NSURL and NSWorkspace: checking an address and handing it to the desktop.
//
// The desktop's opener is xdg-open, started with an argument vector: the address is one argument
// whatever characters it holds, and no shell ever sees it. An address must have a scheme to be
// opened, so it begins with a letter and can never be taken for one of xdg-open's options.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <thread>

#include "platform/appkit.h"

extern char** environ;

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The characters an address may hold as they are: unreserved and reserved ones.
bool isAddressCharacter(char c) {
  static constexpr std::string_view kOthers = "-._~:/?#[]@!$&'()*+,;=";
  return isAlpha(c) || isDigit(c) || kOthers.find(c) != std::string_view::npos;
}

class XdgOpen final : public URLOpener {
 public:
  bool openURL(const NSURL& url) override {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    // The browser it starts must not read the player's input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::string program = "xdg-open";
    std::string address = url.absoluteString;
    char* argv[] = {program.data(), address.data(), nullptr};
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return false;
    // xdg-open may wait for the browser; reaped aside so that the player neither waits nor
    // leaves a zombie.
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return true;
  }
};

XdgOpen xdgOpen;
URLOpener* installedOpener = nullptr;

}  // namespace

std::optional<NSURL> NSURL::URLWithString(const std::string& text) {
  if (text.empty()) return std::nullopt;
  bool fragment = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
      i += 2;
      continue;
    }
    if (!isAddressCharacter(c)) return std::nullopt;
    if (c == '#') {
      if (fragment) return std::nullopt;
      fragment = true;
    }
  }
  return NSURL{text};
}

std::string NSURL::scheme() const {
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ":".
  if (absoluteString.empty() || !isAlpha(absoluteString[0])) return {};
  for (size_t i = 1; i < absoluteString.size(); ++i) {
    const char c = absoluteString[i];
    if (c == ':') return absoluteString.substr(0, i);
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return {};
}

void setURLOpener(URLOpener* opener) { installedOpener = opener; }

NSWorkspace* NSWorkspace::sharedWorkspace() {
  static NSWorkspace workspace;
  return &workspace;
}

BOOL NSWorkspace::openURL(const NSURL& url) {
  // A relative address names nothing on its own.
  if (url.scheme().empty()) return NO;
  URLOpener* opener = installedOpener ? installedOpener : &xdgOpen;
  return opener->openURL(url);
}
