#include "composition/shader_file.h"

#include <cctype>

#include "composition/shader_source.h"
#include "platform/foundation/utf8.h"

namespace {

const char* const kExtensions[] = {".frag", ".fs", ".glsl", ".isf"};
const char* const kShaderId = "shader";
// Where the decoder places a problem with the shader's text.
const std::string kSourcePlace = std::string("patches.") + kShaderId + ".settings.source";

Value real(double d) { return Value::real(d); }

Value publishedPort(const PortSpec& p) {
  Value::DictionaryT port{{"key", Value::string(p.key)},
                          {"name", Value::string(p.name)},
                          {"type", Value::string(portTypeName(p.type))}};
  if (!p.defaultValue.isNull()) port["default"] = p.defaultValue;
  if (!p.minimum.isNull()) port["min"] = p.minimum;
  if (!p.maximum.isNull()) port["max"] = p.maximum;
  if (!p.menuItems.empty()) {
    Value::ArrayT items;
    for (const std::string& item : p.menuItems) items.push_back(Value::string(item));
    port["menuItems"] = Value::array(std::move(items));
  }
  return Value::dictionary(std::move(port));
}

// Shaders are ASCII where the compiler reads them; other bytes sit in comments, sometimes in
// an older encoding than UTF-8. Those become '?', so that the text is a property-list string
// and every line and column stays where it was.
std::string asUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const foundation_detail::Utf8Step step = foundation_detail::decodeUtf8(text, i);
    if (step.valid)
      out.append(text.substr(i, step.length));
    else
      out.append(step.length, '?');
    i += step.length;
  }
  return out;
}

}  // namespace

bool isShaderFilePath(std::string_view path) {
  for (const char* extension : kExtensions) {
    const std::string_view e(extension);
    if (path.size() <= e.size()) continue;
    bool match = true;
    for (size_t i = 0; i < e.size() && match; ++i)
      match = std::tolower(static_cast<unsigned char>(path[path.size() - e.size() + i])) == e[i];
    if (match) return true;
  }
  return false;
}

Value compositionFromShaderText(std::string_view text, std::vector<FormatProblem>* problems) {
  std::vector<FormatProblem> found;
  if (text.find('\0') != std::string_view::npos) {
    found.push_back({"", "not a text file (it holds NUL bytes)"});
    if (problems) *problems = std::move(found);
    return Value::dictionary({});
  }
  const std::string source = asUtf8(text);
  const TranslatedShader shader = translateShader(source);

  // Every input of the patch is published under its own key.
  Value::ArrayT inputs, connections;
  for (const ShaderInput& in : shader.inputs)
    for (const PortSpec& p : in.ports) {
      inputs.push_back(publishedPort(p));
      connections.push_back(
          Value::dictionary({{"from", Value::string(p.key)},
                             {"to", Value::string(std::string(kShaderId) + "." + p.key)}}));
    }

  // Under a shader in our own convention lies nothing: its alpha is how much it covers, as in a
  // composition (the player's window is transparent there). The other tools show their shaders
  // on an opaque canvas, so theirs go over opaque black.
  const bool opaque = shader.convention != ShaderConvention::Ours;
  Value clear = Value::dictionary(
      {{"id", Value::string("background")},
       {"class", Value::string("Clear")},
       {"inputs", Value::dictionary({{"color", Value::array({real(0), real(0), real(0),
                                                             real(opaque ? 1 : 0)})}})}});
  Value patch =
      Value::dictionary({{"id", Value::string(kShaderId)},
                         {"class", Value::string("Shader")},
                         {"settings", Value::dictionary({{"source", Value::string(source)}})}});
  Value::DictionaryT top{{"protocols", Value::array({})},
                         {"inputs", Value::array(std::move(inputs))},
                         {"outputs", Value::array({})},
                         {"patches", Value::array({clear, patch})},
                         {"connections", Value::array(std::move(connections))}};
  // A shader with inputs gets the parameters panel that edits them.
  if (!top["inputs"].arrayPtr()->empty()) top["zediravi.ov.parameters"] = Value::integer(1);
  Value composition = Value::dictionary(std::move(top));

  CompositionModel model;
  for (FormatProblem& problem : decodeComposition(composition, model)) {
    if (problem.place == kSourcePlace) problem.place.clear();
    found.push_back(std::move(problem));
  }
  if (problems) *problems = std::move(found);
  return composition;
}
