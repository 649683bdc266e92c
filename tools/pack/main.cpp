// zidazuvad-pack: turns a composition into an application bundle, and the small tools around
// it. Every failure is one line on stderr and exit status 1.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bundle_writer.h"
#include "check_bundle.h"
#include "command_line.h"
#include "composition/plugin_loader.h"
#include "composition_file.h"
#include "file_io.h"
#include "pack_failure.h"
#include "package_file.h"
#include "play.h"
#include "preview.h"
#include "set_value.h"
#include "shader_check.h"

namespace {

constexpr const char* kTool = "zidazuvad-pack";

using Arguments = std::vector<std::string>;

struct Command {
  const char* name;
  const char* usage;  // after the command's name
  const char* summary;
  std::vector<OptionRule> options;
  size_t operands;
  int (*run)(const CommandLine& line);
};

std::string usageOf(const Command& command) {
  return std::string(kTool) + " " + command.name + " " + command.usage;
}

// The player the bundle gets is the one built with this packager: it sits beside it.
std::string playerExecutable() {
  return stringByAppendingPathComponent(
      stringByDeletingLastPathComponent(executablePathOfProcess()), "zidazuvad");
}

// Split at ';' (CMake's list separator), empty items dropped.
std::vector<std::string> listItems(std::string_view list) {
  std::vector<std::string> items;
  for (size_t start = 0; start <= list.size();) {
    const size_t end = std::min(list.find(';', start), list.size());
    if (end > start) items.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

// What the build linked into the player and the font it chose (CMakeLists.txt).
PlayerParts playerParts() {
  PlayerParts parts;
  parts.debianArchives = listItems(ZZ_PLAYER_ARCHIVES);
  for (const std::string& item : listItems(ZZ_PLAYER_BUILT_LICENCES)) {
    const size_t equals = item.find('=');
    parts.builtLicences.emplace_back(item.substr(0, equals), item.substr(equals + 1));
  }
  parts.font = ZZ_BUNDLE_FONT;
  return parts;
}

// The libraries of the plug-ins the bundle will hold that can be loaded: those given, and those
// a rebuilt bundle keeps. The bundle writer says what is wrong with the others.
std::vector<std::string> pluginLibraries(const CommandLine& line, const std::string& bundlePath) {
  std::vector<std::string> folders = line.values("--plugin");
  std::set<std::string> given;
  for (const std::string& folder : folders) given.insert(lastPathComponent(folder));
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(
           stringByAppendingPathComponent(bundlePath, "PlugIns"), ec))
    if (entry.is_directory() && !given.contains(entry.path().filename().string()))
      folders.push_back(entry.path().string());
  std::vector<std::string> libraries;
  for (const std::string& plugin : folders) {
    auto bundle = NSBundle::bundleWithPath(plugin);
    std::string library = bundle ? bundle->executablePath() : std::string();
    if (!library.empty() && NSFileManager::defaultManager()->fileExistsAtPath(library))
      libraries.push_back(library);
  }
  return libraries;
}

// The first problem, and how to see the others.
std::string summary(const std::vector<std::string>& problems, const std::string& more) {
  std::string text = problems.front();
  if (problems.size() > 1)
    text += " (and " + std::to_string(problems.size() - 1) + " more: " + more + ")";
  return text;
}

void writeStandardOutput(const Bytes& bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
      std::fflush(stdout) != 0)
    throw PackFailure("cannot write to standard output");
}

// Patch classes that plug-ins bring must be known before a composition that uses them is
// checked; the plug-ins are loaded into the packager itself for that.
// Folders that are no loadable plug-in are left to the bundle writer, which says why.
void loadPlugInsForChecking(const CommandLine& line) {
  for (const std::string& plugin : line.values("--plugin")) {
    auto bundle = NSBundle::bundleWithPath(plugin);
    std::string library = bundle ? bundle->executablePath() : std::string();
    if (!library.empty() && NSFileManager::defaultManager()->fileExistsAtPath(library))
      loadPlugInBundle(plugin);
  }
}

// The first entry's line, and where to see the others.
std::string firstOfList(const std::string& source, const std::vector<FormatProblem>& list,
                        std::string (*line)(const std::string&, const FormatProblem&)) {
  std::string message = line(source, list.front());
  if (list.size() > 1)
    message +=
        " (and " + std::to_string(list.size() - 1) + " more: " + kTool + " check " + source + ")";
  return message;
}

int build(const CommandLine& line) {
  const std::string& source = line.operands[0];
  const std::string bundlePath = line.value("-o");
  loadPlugInsForChecking(line);
  CompositionFile file = readCompositionFile(source);
  if (!file.problems.empty()) throw PackFailure(firstOfList(source, file.problems, &problemLine));
  // The bundle is still built, with a word on what an input will read otherwise than written.
  if (!file.warnings.empty())
    std::fprintf(stderr, "%s: %s\n", kTool,
                 firstOfList(source, file.warnings, &warningLine).c_str());

  // The application is named after its folder unless told otherwise; only an explicit name is
  // written into the package, so that a renamed bundle still shows its new name.
  std::string name = lastPathComponent(bundlePath);
  MutableDictionary named = MutableDictionary::dictionaryWithDictionary(file.plist);
  if (line.has("--name")) {
    name = line.value("--name");
    named.setObject(Value::string(name), "name");
  }
  MutableDictionary composition = compositionWithSettings(named.copy(), line.values("--set"));

  BundleRequest request;
  request.bundlePath = bundlePath;
  request.applicationName = name;
  request.composition = composition.copy();
  for (const std::string& argument : line.values("--info")) {
    KeyValue entry = keyValueFromArgument("--info", argument);
    request.info[entry.key] = entry.value;
  }
  request.plugins = line.values("--plugin");
  request.resources = line.values("--resource");
  request.playerPath = playerExecutable();
  if (!NSFileManager::defaultManager()->fileExistsAtPath(request.playerPath))
    throw PackFailure("the player executable " + request.playerPath +
                      " is missing; build it first");
  request.runtime =
      runtimeFiles(request.playerPath, pluginLibraries(line, bundlePath), playerParts());
  writeBundle(request);
  // What was written is checked as `check-bundle` would: a bundle that cannot play elsewhere
  // is no success.
  const std::vector<std::string> bundleProblems = checkBundle(bundlePath);
  if (!bundleProblems.empty())
    throw PackFailure(bundlePath + " was written but will not play everywhere: " +
                      summary(bundleProblems, std::string(kTool) + " check-bundle " + bundlePath));
  return 0;
}

int checkBundleCommand(const CommandLine& line) {
  const std::string& path = line.operands[0];
  const std::vector<std::string> problems = checkBundle(path);
  for (const std::string& problem : problems)
    std::printf("%s\n", stringByAppendingPathComponent(path, problem).c_str());
  if (problems.empty()) std::printf("%s: ok\n", path.c_str());
  return problems.empty() ? 0 : 1;
}

int scrambleFile(const CommandLine& line) {
  Bytes bytes = readInputFile(line.operands[0]);
  scramble(bytes);
  writeOutputFile(line.operands[1], bytes);
  return 0;
}

int unpack(const CommandLine& line) {
  const std::string path = packagePathFor(line.operands[0]);
  const Value composition = compositionFromPackage(readInputFile(path), path);
  std::string error;
  std::optional<Bytes> xml = dataFromPropertyList(composition, PropertyListFormat::XML, &error);
  if (!xml) throw PackFailure(path + ": the composition cannot be written as XML: " + error);
  if (line.has("-o"))
    writeOutputFile(line.value("-o"), *xml);
  else
    writeStandardOutput(*xml);
  return 0;
}

int check(const CommandLine& line) {
  const std::string& path = line.operands[0];
  loadPlugInsForChecking(line);
  const CompositionFile file = readCompositionFile(path);
  std::vector<FormatProblem> problems = file.problems;
  // What decodes must also compile: every Shader patch is built offscreen.
  if (problems.empty()) problems = shaderCompileProblems(file.plist);
  for (const FormatProblem& problem : problems)
    std::printf("%s\n", problemLine(path, problem).c_str());
  for (const FormatProblem& warning : file.warnings)
    std::printf("%s\n", warningLine(path, warning).c_str());
  // Warnings leave the file usable, as a compiler's do: only problems fail the check.
  if (!problems.empty()) return 1;
  if (file.warnings.empty())
    std::printf("%s: ok\n", path.c_str());
  else
    std::printf("%s: ok, with %zu warning%s\n", path.c_str(), file.warnings.size(),
                file.warnings.size() == 1 ? "" : "s");
  return 0;
}

const std::vector<Command>& commands() {
  static const std::vector<Command> table{
      {"build",
       "COMPOSITION -o BUNDLE [--name NAME] [--set KEY=VALUE]... [--info KEY=VALUE]... "
       "[--plugin DIR]... [--resource FILE]...",
       "make (or remake) an application bundle",
       {{"-o", false},
        {"--name", false},
        {"--set", true},
        {"--info", true},
        {"--plugin", true},
        {"--resource", true}},
       1,
       build},
      {"scramble",
       "IN OUT",
       "the package keystream over a file (its own inverse)",
       {},
       2,
       scrambleFile},
      {"unpack",
       "BUNDLE|PACKAGE [-o FILE]",
       "the composition inside, as an XML property list",
       {{"-o", false}},
       1,
       unpack},
      {"check",
       "COMPOSITION [--plugin DIR]...",
       "decode, report every problem with its place (with the patch classes of the plug-ins)",
       {{"--plugin", true}},
       1,
       check},
      {"check-bundle",
       "BUNDLE",
       "whether the bundle plays here and on other desktops: every library it needs that is "
       "missing or not carried, every symbol version too new",
       {},
       1,
       checkBundleCommand},
      {"preview",
       "COMPOSITION|BUNDLE --time T --size WxH -o FRAME.png [--set INPUT=VALUE]...",
       "one frame rendered offscreen (the same picture for the same time, size and inputs)",
       {{"-o", false}, {"--time", false}, {"--size", false}, {"--set", true}},
       1,
       preview},
      {"play",
       "COMPOSITION [--set KEY=VALUE]...",
       "play it in a window, and play it anew after every save of the file",
       {{"--set", true}},
       1,
       play},
  };
  return table;
}

void printHelp() {
  std::printf("usage:\n");
  for (const Command& command : commands())
    std::printf("  %s\n      %s\n", usageOf(command).c_str(), command.summary);
  std::printf(
      "--set puts KEY at the composition's top level, --info into Info.plist; both read\n"
      "true/false as booleans, whole numbers as integers, other numbers as reals and anything\n"
      "else as a string.\n");
}

int run(const Arguments& arguments) {
  if (arguments.empty())
    throw PackFailure(
        "no command given (build, scramble, unpack, check, check-bundle, preview or play; --help "
        "lists them)");
  const std::string& name = arguments[0];
  if (name == "--help" || name == "-h" || name == "help") {
    printHelp();
    return 0;
  }
  for (const Command& command : commands()) {
    if (name != command.name) continue;
    CommandLine line;
    try {
      line = parseCommandLine(std::span(arguments).subspan(1), command.options);
      if (line.operands.size() != command.operands)
        throw PackFailure(line.operands.size() < command.operands ? "missing operand"
                                                                  : "too many operands");
      if (name == "build" && !line.has("-o")) throw PackFailure("-o BUNDLE is required");
    } catch (const PackFailure& e) {
      throw PackFailure(std::string(e.what()) + "; usage: " + usageOf(command));
    }
    return command.run(line);
  }
  throw PackFailure("unknown command \"" + name +
                    "\" (build, scramble, unpack, check, check-bundle, preview or play)");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(Arguments(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    // One line, whatever a library put into its message.
    std::string message = e.what();
    for (char& c : message)
      if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "%s: %s\n", kTool, message.c_str());
  } catch (...) {
    std::fprintf(stderr, "%s: unexpected failure\n", kTool);
  }
  return 1;
}
