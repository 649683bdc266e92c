/*
 * Reads a composition either from a shader file or as a property list checked by the format's own
 * decoder. It also formats problems as editor lines and applies --set overrides, then decodes
 * again.
 */
#include "composition_file.h"

#include "composition/shader_file.h"
#include "file_io.h"
#include "pack_failure.h"
#include "set_value.h"

CompositionFile readCompositionFile(const std::string& path) {
  const Bytes bytes = readInputFile(path);
  CompositionFile file;
  // A shader file's problems come from the conversion, and it never gives warnings.
  if (isShaderFilePath(path)) {
    file.plist = compositionFromShaderText(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
        &file.problems);
    return file;
  }
  CompositionModel model;
  // The format's own check, so that `check`, `build` and the player judge a file alike.
  file.problems = checkCompositionData(bytes.data(), bytes.size(), model);
  file.warnings = std::move(model.warnings);
  // The plist is taken from the same bytes whatever the check found, so a file with problems still
  // gives its property list.
  file.plist = propertyListFromData(bytes.data(), bytes.size());
  return file;
}

std::string problemLine(const std::string& file, const FormatProblem& problem) {
  return file + ": " + problem.text();
}

std::string warningLine(const std::string& file, const FormatProblem& warning) {
  return problemLine(file, {warning.place, "warning: " + warning.message});
}

MutableDictionary compositionWithSettings(const Value& plist,
                                          const std::vector<std::string>& settings) {
  MutableDictionary composition = MutableDictionary::dictionaryWithDictionary(plist);
  for (const std::string& argument : settings) {
    // setObject replaces the key, so a later --set of the same key wins over an earlier one.
    KeyValue setting = keyValueFromArgument("--set", argument);
    composition.setObject(setting.value, setting.key);
  }
  // A --set can replace the composition's own keys; what comes out must still decode.
  CompositionModel model;
  std::vector<FormatProblem> problems = decodeComposition(composition.copy(), model);
  // Only the first decoding problem is reported.
  if (!problems.empty()) throw PackFailure("after --set: " + problems.front().text());
  return composition;
}
