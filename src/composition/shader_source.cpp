// Sections: lexing · declarations at file scope · conventions and their built-ins · the ISF
// header · uniforms the shader declares · assembling the program · driver errors.
#include "composition/shader_source.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

namespace {

// Where the translation's own lines are numbered from (see the header); far above any line an
// author's shader has, and apart from each other.
constexpr long kPreambleLineBase = 100000000;
// The wrapper main after the author's text is numbered from here. describeShaderError tests this
// base before the preamble's, so a driver line above it belongs to the wrapper, and a line between
// the two bases belongs to the preamble.
constexpr long kWrapperLineBase = 200000000;
// The ISF header is read only up to this size; a header beyond it is no header anyone wrote.
constexpr size_t kMaxIsfHeader = 1 << 20;
// Inputs beyond this many are refused rather than made into ports: GL 3.3 guarantees 1024
// uniform components in a fragment shader.
constexpr size_t kMaxInputs = 256;
// Counted over every ShaderInput of sampler kind, whatever its source: declared inputs, the ISF
// header, Shadertoy channels and sampler2D uniforms. Going over the count is reported as a problem
// rather than refused outright.
constexpr int kMaxImageInputs = 16;

// ---------------------------------------------------------------------------------------------
// Lexing: identifiers, numbers and punctuation with their offsets and lines; comments skipped;
// preprocessor lines kept as directives (their tokens are flagged so that the file-scope scan
// leaves them out).

struct Token {
  // The first character sets the kind. A letter or '_' starts an Identifier, and a digit (or a '.'
  // before a digit) starts a Number. Any other character is a one-character Punct, so '==' lexes
  // as two '=' tokens.
  enum Kind { Identifier, Number, Punct } kind;
  // A view into the lexed text, so that text must outlive every Token and Directive made from it.
  std::string_view text;
  // Byte offset of the token's first character; translateShader uses it as an edit position.
  size_t offset;
  // 1-based, and it counts the newlines inside block comments, so it is the author's own line.
  int line;
  // True for every token after a directive's name, including tokens on its backslash-continued
  // lines.
  bool directive;
};

struct Directive {
  std::string_view name;  // "version", "extension", "define", ...
  size_t begin, end;      // the whole line, without its newline
  int line;
  // firstToken indexes Lexed::tokens. tokenCount is 0 for a directive with nothing after its name,
  // such as `#endif`.
  size_t firstToken, tokenCount;  // its tokens after the name
};

struct Lexed {
  std::vector<Token> tokens;
  std::vector<Directive> directives;
};

bool identStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
// The casts to unsigned char are needed because a negative char passed to the <cctype> functions
// is undefined behaviour.
bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// One left-to-right pass that tracks the current line and whether only blanks have been seen on
// it, so '#' opens a directive only at a line's start. A directive stays open across
// backslash-newline continuations and closes at the next plain newline or at the end of the input.
Lexed lex(std::string_view s) {
  Lexed out;
  int line = 1;
  bool lineStart = true;
  std::optional<Directive> directive;
  // Records the open directive, if any, with its end offset and the number of tokens lexed since
  // its name.
  auto closeDirective = [&](size_t end) {
    if (!directive) return;
    directive->end = end;
    directive->tokenCount = out.tokens.size() - directive->firstToken;
    out.directives.push_back(*directive);
    directive.reset();
  };
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\n') {
      // A backslash before the newline continues a directive.
      size_t back = i;
      while (back > 0 && (s[back - 1] == '\r')) --back;
      // Outside a directive, a backslash before the newline changes nothing: the line still ends
      // and lineStart is reset.
      if (!(directive && back > 0 && s[back - 1] == '\\')) {
        closeDirective(i);
        lineStart = true;
      }
      // Every newline advances the count, continued ones included, so tokens on a continuation
      // line carry their own line number.
      ++line;
      ++i;
      continue;
    }
    // A backslash counts as a blank. That is how the continuation backslash disappears instead of
    // becoming a Punct token.
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || c == '\\') {
      ++i;
      continue;
    }
    // Stops before the newline, so the newline branch still closes a directive and advances the
    // line.
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      // An unterminated block comment runs to the end of the input.
      size_t end = s.find("*/", i + 2);
      end = end == std::string_view::npos ? s.size() : end + 2;
      // The comment's newlines are counted here and never reach the newline branch. A multi-line
      // block comment inside a directive therefore leaves the directive open.
      line += static_cast<int>(std::count(s.begin() + i, s.begin() + end, '\n'));
      i = end;
      continue;
    }
    // A '#' in mid-line, or one inside an open directive such as the pasting '##' of a #define,
    // falls through and becomes a Punct token.
    if (c == '#' && lineStart && !directive) {
      // begin is the '#' itself; end is provisional until closeDirective sets it.
      directive = Directive{{}, i, i, line, 0, 0};
      ++i;
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
      size_t start = i;
      while (i < s.size() && identChar(s[i])) ++i;
      // Empty for a bare '#'; such a directive matches no name translateShader looks for.
      directive->name = s.substr(start, i - start);
      // Tokens from here on, up to the directive's close, are its arguments.
      directive->firstToken = out.tokens.size();
      lineStart = false;
      continue;
    }
    // Any token clears lineStart, so a later '#' on the same line is plain punctuation.
    lineStart = false;
    const size_t start = i;
    Token::Kind kind = Token::Punct;
    if (identStart(c)) {
      kind = Token::Identifier;
      while (i < s.size() && identChar(s[i])) ++i;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < s.size() &&
                std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      // Scanned greedily over identifier characters and dots, so '1.0e5', '2u', '1.5f' and '0x1F'
      // are one token each. A sign is taken only right after 'e' or 'E' outside a hex literal:
      // '1e-3' is one token, while '0xE-1' is three.
      kind = Token::Number;
      while (i < s.size()) {
        // s[i - 1] is read only when i > start, because the first character of a number is a digit
        // or a '.', never a sign.
        if ((s[i] == '+' || s[i] == '-') && (s[i - 1] == 'e' || s[i - 1] == 'E') &&
            !(s[start] == '0' && start + 1 < s.size() &&
              (s[start + 1] == 'x' || s[start + 1] == 'X')))
          ++i;
        else if (identChar(s[i]) || s[i] == '.')
          ++i;
        else
          break;
      }
    } else {
      // Any other character is a single Punct token.
      ++i;
    }
    // The directive flag lets scanFileScope skip preprocessor tokens while translateShader still
    // sees them in `used`.
    out.tokens.push_back({kind, s.substr(start, i - start), start, line, directive.has_value()});
  }
  // Closes a directive on a last line that has no newline.
  closeDirective(s.size());
  return out;
}

// ---------------------------------------------------------------------------------------------
// Declarations at file scope: what the shader declares (uniforms, outputs, blocks) and which
// functions it defines.

enum class Storage { None, Uniform, Out, In };

// One name in a declaration such as `uniform float a, b = 1.0;`. begin..end spans the name through
// its array suffix or initializer; translateShader copies this text back when it rewrites the
// declaration.
struct Declarator {
  std::string name;
  // Set by a '[' met before any '='. A '[' inside the initializer does not count.
  bool array = false;
  std::vector<const Token*> initializer;  // after '='
  size_t begin = 0, end = 0;              // its text
};

// One file-scope statement ended by ';'. Only uniforms, out vec4s and VertexData input blocks are
// acted on later.
struct Declaration {
  Storage storage = Storage::None;
  std::string type;
  // Also set for a struct definition. translateShader skips uniforms that have a blockName.
  std::string blockName;  // `in VertexData { ... } inData;`
  std::vector<Declarator> declarators;
  // end is one past the ';', so an edit over begin..end removes the statement whole.
  size_t begin = 0, end = 0;  // from the first token to after the ';'
  int line = 0;
};

struct FileScope {
  std::vector<Declaration> declarations;
  std::set<std::string> functions;  // defined (with a body)
};

// Words skipped before a declaration's type. Only uniform, out, in and varying change its storage;
// the other qualifiers are passed over.
bool isQualifier(std::string_view t) {
  static const std::set<std::string_view> kQualifiers = {
      "uniform",   "in",        "out",      "varying",       "attribute",
      "const",     "flat",      "smooth",   "noperspective", "centroid",
      "invariant", "precise",   "highp",    "mediump",       "lowp",
      "buffer",    "shared",    "coherent", "volatile",      "restrict",
      "readonly",  "writeonly", "patch",    "sample",        "inout"};
  return kQualifiers.count(t) != 0;
}

// Reads one statement's tokens, without the ';', as qualifiers, a type and comma-separated
// declarators. A statement it cannot read gives a Declaration with no declarators, which
// translateShader ignores. For a block, blockName stands in for the type, and t holds only the
// tokens outside the braces.
Declaration parseDeclaration(const std::vector<const Token*>& t, size_t endOffset,
                             std::string_view blockName) {
  Declaration d;
  d.blockName = std::string(blockName);
  if (t.empty()) return d;
  d.begin = t.front()->offset;
  d.end = endOffset;
  d.line = t.front()->line;
  size_t i = 0;
  // A precision statement keeps Storage::None and has no declarators.
  if (t[0]->text == "precision") return d;
  for (; i < t.size(); ++i) {
    std::string_view w = t[i]->text;
    // Skips `layout(...)` with its nested parentheses: in `layout(location = 0) out vec4 c;` the
    // next word read is `out`.
    if (w == "layout") {
      int depth = 0;
      for (++i; i < t.size(); ++i) {
        if (t[i]->text == "(") ++depth;
        if (t[i]->text == ")" && --depth <= 0) break;
      }
      continue;
    }
    if (!isQualifier(w)) break;
    // When several storage qualifiers appear, the last one wins.
    if (w == "uniform") d.storage = Storage::Uniform;
    if (w == "out") d.storage = Storage::Out;
    if (w == "in" || w == "varying") d.storage = Storage::In;
  }
  if (!blockName.empty()) {
    d.type = std::string(blockName);
  } else {
    // With no type identifier there are no declarators.
    if (i >= t.size() || t[i]->kind != Token::Identifier) return d;
    d.type = std::string(t[i]->text);
    ++i;
  }
  // Each declarator must start with an identifier; the first that does not ends the list.
  while (i < t.size()) {
    if (t[i]->kind != Token::Identifier) break;
    Declarator decl;
    decl.name = std::string(t[i]->text);
    decl.begin = t[i]->offset;
    size_t last = i;
    ++i;
    // depth counts parentheses and brackets, so the comma in `vec2(1.0, 2.0)` does not end the
    // declarator.
    int depth = 0;
    bool inInitializer = false;
    for (; i < t.size(); ++i) {
      std::string_view w = t[i]->text;
      if (depth == 0 && w == ",") break;
      if (w == "(" || w == "[") ++depth;
      if (w == ")" || w == "]") --depth;
      if (!inInitializer && w == "[") decl.array = true;
      if (depth == 0 && w == "=" && !inInitializer) {
        inInitializer = true;
        // Moving last onto the '=' means a declarator with an initializer ends after that
        // initializer's last token.
        last = i;
        continue;
      }
      if (inInitializer) decl.initializer.push_back(t[i]);
      last = i;
    }
    // For `b = vec2(1.0)` the span ends after the ')'.
    decl.end = t[last]->offset + t[last]->text.size();
    d.declarators.push_back(std::move(decl));
    // Steps over the separating comma to the next declarator's name.
    if (i < t.size()) ++i;  // the comma
  }
  return d;
}

// Walks non-directive tokens at brace depth 0 and gathers them into a statement until ';'. A '{'
// after ')' opens a function body, which is skipped by depth counting; the statement is cleared at
// the body's closing brace, so a function yields no declaration. Any other '{' after an identifier
// opens a struct or block: its contents are skipped and its name kept for the declaration the next
// ';' completes.
FileScope scanFileScope(const Lexed& lexed) {
  FileScope scope;
  std::vector<const Token*> statement;
  std::string blockName;
  int depth = 0;
  bool inFunction = false;
  for (const Token& token : lexed.tokens) {
    if (token.directive) continue;
    const std::string_view w = token.text;
    if (depth > 0) {
      if (w == "{") ++depth;
      if (w == "}" && --depth == 0 && inFunction) {
        inFunction = false;
        statement.clear();
      }
      continue;
    }
    if (w == "{") {
      ++depth;
      if (!statement.empty() && statement.back()->text == ")") {
        // A function body: the name stands before the parameter list's '('.
        int parens = 0;
        // Walks back to the '(' that matches the final ')'. For `void mainImage(out vec4 c, in
        // vec2 p) {` the identifier before it is mainImage.
        for (size_t k = statement.size(); k-- > 0;) {
          if (statement[k]->text == ")") ++parens;
          if (statement[k]->text == "(" && --parens == 0) {
            // With no identifier before the '(', no name is recorded, but the body is still
            // skipped as a function.
            if (k > 0 && statement[k - 1]->kind == Token::Identifier)
              scope.functions.insert(std::string(statement[k - 1]->text));
            break;
          }
        }
        inFunction = true;
      } else if (!statement.empty() && statement.back()->kind == Token::Identifier) {
        // A struct or an interface block: its name, and the declaration continues after '}'.
        blockName = std::string(statement.back()->text);
        statement.pop_back();
      }
      continue;
    }
    if (w == ";") {
      // The offset after the ';' makes Declaration::end include it.
      scope.declarations.push_back(parseDeclaration(statement, token.offset + 1, blockName));
      statement.clear();
      blockName.clear();
      continue;
    }
    statement.push_back(&token);
  }
  return scope;
}

// ---------------------------------------------------------------------------------------------
// Conventions and their built-in uniforms.

struct BuiltInRow {
  // Each row is a uniform the preamble declares for its convention, and the value the renderer
  // feeds it.
  ShaderConvention convention;
  const char* name;
  const char* glsl;
  // Redeclarations by the shader must match this too: a row with 4 must be redeclared as an array.
  int arrayLength;  // 0: not an array
  ShaderBuiltIn value;
};

using C = ShaderConvention;
using B = ShaderBuiltIn;
// Table order is declaration order in the preamble and in out.builtIns. A name may appear under
// several conventions, and iTime and iGlobalTime both map to Time.
const BuiltInRow kBuiltIns[] = {
    {C::Ours, "time", "float", 0, B::Time},
    {C::Ours, "resolution", "vec2", 0, B::Resolution},
    {C::Ours, "mouse", "vec2", 0, B::MouseFraction},
    {C::Sandbox, "time", "float", 0, B::Time},
    {C::Sandbox, "resolution", "vec2", 0, B::Resolution},
    {C::Sandbox, "mouse", "vec2", 0, B::MouseFraction},
    {C::BookOfShaders, "u_time", "float", 0, B::Time},
    {C::BookOfShaders, "u_delta", "float", 0, B::TimeDelta},
    {C::BookOfShaders, "u_frame", "int", 0, B::FrameIndex},
    {C::BookOfShaders, "u_resolution", "vec2", 0, B::Resolution},
    {C::BookOfShaders, "u_mouse", "vec2", 0, B::MousePixels},
    {C::BookOfShaders, "u_date", "vec4", 0, B::Date},
    {C::Shadertoy, "iTime", "float", 0, B::Time},
    {C::Shadertoy, "iGlobalTime", "float", 0, B::Time},
    {C::Shadertoy, "iTimeDelta", "float", 0, B::TimeDelta},
    {C::Shadertoy, "iFrameRate", "float", 0, B::FrameRate},
    {C::Shadertoy, "iFrame", "int", 0, B::FrameIndex},
    {C::Shadertoy, "iResolution", "vec3", 0, B::Resolution3},
    {C::Shadertoy, "iMouse", "vec4", 0, B::ShadertoyMouse},
    {C::Shadertoy, "iDate", "vec4", 0, B::DateMonthFromZero},
    {C::Shadertoy, "iChannelTime", "float", 4, B::ChannelTime},
    {C::Shadertoy, "iChannelResolution", "vec3", 4, B::ChannelResolution},
    {C::Shadertoy, "iSampleRate", "float", 0, B::SampleRate},
    {C::Isf, "TIME", "float", 0, B::Time},
    {C::Isf, "TIMEDELTA", "float", 0, B::TimeDelta},
    {C::Isf, "FRAMEINDEX", "int", 0, B::FrameIndex},
    {C::Isf, "DATE", "vec4", 0, B::Date},
    {C::Isf, "RENDERSIZE", "vec2", 0, B::Resolution},
    {C::Isf, "PASSINDEX", "int", 0, B::PassIndex},
};

// Using any of these makes a shader Shadertoy. Each one it uses becomes an image input.
const char* const kShadertoyChannels[] = {"iChannel0", "iChannel1", "iChannel2", "iChannel3"};
// Using any of these selects BookOfShaders, unless the shader is ISF or Shadertoy.
const char* const kBookOfShadersNames[] = {"u_time",  "u_resolution", "u_mouse",
                                           "u_delta", "u_date",       "u_frame"};

// Names a translated program uses for itself, whatever the convention.
const char* const kOwnNames[] = {"main",    "corner",       "enabled",
                                 "zz_main", "zz_FragColor", "zz_color"};

// Old texture functions that GLSL 3.30 names differently; each becomes a macro when the shader
// uses the old name and does not define it itself.
struct Renamed {
  const char* old;
  const char* current;
};
// Names are matched as whole identifiers, so a shader calling texture2D gets `#define texture2D
// texture` in the preamble.
const Renamed kOldNames[] = {
    {"texture2D", "texture"},
    {"texture2DLod", "textureLod"},
    {"texture2DProj", "textureProj"},
    {"texture2DProjLod", "textureProjLod"},
    {"textureCube", "texture"},
    {"textureCubeLod", "textureLod"},
    {"texture2DLodEXT", "textureLod"},
    {"texture2DGradEXT", "textureGrad"},
    {"texture2DProjLodEXT", "textureProjLod"},
    {"textureCubeLodEXT", "textureLod"},
};

// Extensions of GLSL ES that desktop GLSL 3.30 has built in: asking for them there would only
// draw a warning (or, with `require`, an error).
const char* const kBuiltInExtensions[] = {
    "GL_OES_standard_derivatives", "GL_EXT_shader_texture_lod", "GL_EXT_frag_depth",
    "GL_EXT_draw_buffers",         "GL_OES_texture_3D",         "GL_EXT_shadow_samplers"};

// The GLSL type the preamble declares for an input of each kind. The final return covers values
// outside the listed enumerators.
const char* glslOf(ShaderUniformKind kind) {
  switch (kind) {
    case ShaderUniformKind::Float:
      return "float";
    case ShaderUniformKind::Int:
      return "int";
    case ShaderUniformKind::Bool:
      return "bool";
    case ShaderUniformKind::Vec2:
      return "vec2";
    case ShaderUniformKind::Vec3:
      return "vec3";
    case ShaderUniformKind::Vec4:
      return "vec4";
    case ShaderUniformKind::Sampler:
      return "sampler2D";
  }
  return "float";
}

// The inverse of glslOf for the seven types a port can feed. Any other type, such as mat4 or
// ivec2, gives nullopt, and that uniform gets no port.
std::optional<ShaderUniformKind> kindOfGlsl(std::string_view type) {
  struct Row {
    const char* glsl;
    ShaderUniformKind kind;
  };
  static const Row kRows[] = {
      {"float", ShaderUniformKind::Float},      {"int", ShaderUniformKind::Int},
      {"bool", ShaderUniformKind::Bool},        {"vec2", ShaderUniformKind::Vec2},
      {"vec3", ShaderUniformKind::Vec3},        {"vec4", ShaderUniformKind::Vec4},
      {"sampler2D", ShaderUniformKind::Sampler}};
  for (const Row& row : kRows)
    if (type == row.glsl) return row.kind;
  return std::nullopt;
}

// Number and every other port type not listed become a float uniform.
ShaderUniformKind kindOfPort(PortType type) {
  switch (type) {
    case PortType::Boolean:
      return ShaderUniformKind::Bool;
    case PortType::Index:
      return ShaderUniformKind::Int;
    case PortType::Color:
      return ShaderUniformKind::Vec4;
    case PortType::Image:
      return ShaderUniformKind::Sampler;
    default:
      return ShaderUniformKind::Float;
  }
}

// ---------------------------------------------------------------------------------------------
// Ports.

Value realArray(const std::vector<double>& parts) {
  Value::ArrayT out;
  for (double d : parts) out.push_back(Value::real(d));
  return Value::array(std::move(out));
}

// An empty display name falls back to the key.
PortSpec port(std::string key, std::string name, PortType type, Value defaultValue) {
  PortSpec p;
  p.key = std::move(key);
  p.name = name.empty() ? p.key : std::move(name);
  p.type = type;
  p.defaultValue = std::move(defaultValue);
  return p;
}

// The ports of a uniform of `kind`, with defaults from `values` (absent parts 0, alpha 1).
ShaderInput inputFor(const std::string& uniform, ShaderUniformKind kind, const std::string& label,
                     const std::vector<double>& values) {
  // Missing components fall back to 0, except the fourth, which falls back to 1. An empty `values`
  // therefore gives a color of opaque black, (0, 0, 0, 1).
  auto at = [&](size_t i, double fallback) { return i < values.size() ? values[i] : fallback; };
  ShaderInput in;
  in.uniform = uniform;
  in.kind = kind;
  switch (kind) {
    case ShaderUniformKind::Float:
      in.ports.push_back(port(uniform, label, PortType::Number, Value::real(at(0, 0))));
      break;
    case ShaderUniformKind::Int:
      in.ports.push_back(port(uniform, label, PortType::Index,
                              Value::integer(static_cast<int64_t>(std::max(0.0, at(0, 0))))));
      break;
    case ShaderUniformKind::Bool:
      in.ports.push_back(port(uniform, label, PortType::Boolean, Value::boolean(at(0, 0) != 0)));
      break;
    // A vec2 becomes two Number ports. Uniform `center` gives keys center_x and center_y, which
    // later must not clash with another input's key.
    case ShaderUniformKind::Vec2: {
      const std::string shown = label.empty() ? uniform : label;
      in.ports.push_back(
          port(uniform + "_x", shown + " x", PortType::Number, Value::real(at(0, 0))));
      in.ports.push_back(
          port(uniform + "_y", shown + " y", PortType::Number, Value::real(at(1, 0))));
      break;
    }
    // vec3 and vec4 share one Color port. For a vec3, the fourth component is carried in the
    // default but is not part of the uniform.
    case ShaderUniformKind::Vec3:
    case ShaderUniformKind::Vec4:
      in.ports.push_back(port(uniform, label, PortType::Color,
                              realArray({at(0, 0), at(1, 0), at(2, 0), at(3, 1)})));
      break;
    case ShaderUniformKind::Sampler:
      // Image ports start with no default value.
      in.ports.push_back(port(uniform, label, PortType::Image, Value()));
      break;
  }
  return in;
}

// The constant a uniform's initializer gives: `2.0`, `-1`, `true`, `vec3(1.0, 0.5, 0.0)`,
// `vec2(0.5)`. Anything else is no value the patch can start from.
std::optional<std::vector<double>> constantOf(const std::vector<const Token*>& tokens,
                                              ShaderUniformKind kind) {
  std::vector<double> values;
  size_t i = 0;
  // An initializer that starts with an identifier other than true or false is read as a
  // constructor call. Any feedable type name except sampler2D is accepted here; the component
  // count checked at the end decides whether the values fit the uniform.
  const bool constructor = !tokens.empty() && tokens[0]->kind == Token::Identifier &&
                           tokens[0]->text != "true" && tokens[0]->text != "false";
  if (constructor) {
    // A constructor of the uniform's own kind of value, not a function of the shader's.
    if (!kindOfGlsl(tokens[0]->text) || tokens[0]->text == "sampler2D" || tokens.size() < 3 ||
        tokens[1]->text != "(" || tokens.back()->text != ")")
      return std::nullopt;
    i = 2;
  }
  // For a constructor, the closing ')' is left out of the elements.
  const size_t end = constructor ? tokens.size() - 1 : tokens.size();
  while (i < end) {
    double sign = 1;
    // One leading sign per element, since `-1.0` lexes as '-' followed by a Number.
    if (tokens[i]->text == "-" || tokens[i]->text == "+") {
      sign = tokens[i]->text == "-" ? -1 : 1;
      if (++i >= end) return std::nullopt;
    }
    const Token& t = *tokens[i];
    if (t.text == "true" || t.text == "false") {
      values.push_back(t.text == "true" ? 1 : 0);
    } else if (t.kind == Token::Number) {
      std::string text(t.text);
      // Drops GLSL literal suffixes before strtod: `1.5f` becomes `1.5` and `3u` becomes `3`.
      while (!text.empty() &&
             (text.back() == 'f' || text.back() == 'F' || text.back() == 'u' || text.back() == 'U'))
        text.pop_back();
      char* stop = nullptr;
      const double d = std::strtod(text.c_str(), &stop);
      // The whole text must parse as a finite number; `1.0e`, for example, leaves 'e' unread and
      // is refused.
      if (text.empty() || *stop != '\0' || !std::isfinite(d)) return std::nullopt;
      values.push_back(sign * d);
    } else {
      return std::nullopt;
    }
    ++i;
    // Elements must be separated by commas; anything else refuses the constant.
    if (i < end && tokens[i]->text != ",") return std::nullopt;
    if (i < end) ++i;
  }
  // Covers `vec3()`, which has nothing to start from.
  if (values.empty()) return std::nullopt;
  const size_t wanted = kind == ShaderUniformKind::Vec2   ? 2
                        : kind == ShaderUniformKind::Vec3 ? 3
                        : kind == ShaderUniformKind::Vec4 ? 4
                                                          : 1;
  // A single value fills every component: `vec2(0.5)` gives {0.5, 0.5}. Otherwise the count must
  // match exactly, so `vec3(1.0, 0.5)` is refused.
  if (values.size() == 1) values.resize(wanted, values[0]);
  if (values.size() != wanted) return std::nullopt;
  return values;
}

// ---------------------------------------------------------------------------------------------
// The ISF header: a JSON object in the comment that opens the file.

struct IsfHeader {
  // Set whenever the opening comment starts with '{', even if reading it then fails.
  bool present = false;
  std::vector<ShaderInput> inputs;
  std::vector<std::string> problems;  // messages, each beginning with its place
};

std::optional<std::string_view> isfHeaderText(std::string_view source, size_t* offset) {
  size_t start = source.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || source.compare(start, 2, "/*") != 0) return std::nullopt;
  size_t end = source.find("*/", start + 2);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view text = source.substr(start + 2, end - start - 2);
  size_t brace = text.find_first_not_of(" \t\r\n");
  if (brace == std::string_view::npos || text[brace] != '{') return std::nullopt;
  *offset = start + 2;
  return text;
}

// Booleans read as 1 and 0, so `"DEFAULT": true` works for a float. Strings and other JSON values
// give nothing.
std::optional<double> jsonNumber(const nlohmann::json& j) {
  if (j.is_number()) {
    const double d = j.get<double>();
    if (std::isfinite(d)) return d;
    return std::nullopt;
  }
  if (j.is_boolean()) return j.get<bool>() ? 1.0 : 0.0;
  return std::nullopt;
}

// A scalar gives one value, and an array gives its numeric elements in order with the others
// dropped. [1, "x", 0.5] gives {1, 0.5}, so later components move down.
std::vector<double> jsonNumbers(const nlohmann::json& j) {
  std::vector<double> out;
  if (auto d = jsonNumber(j)) out.push_back(*d);
  if (j.is_array())
    for (const auto& part : j)
      if (auto d = jsonNumber(part)) out.push_back(*d);
  return out;
}

// Each INPUTS entry becomes exactly one ShaderInput or one problem, and a bad entry does not stop
// the rest. Header-wide failures end reading with no inputs: size, JSON syntax, a value that is
// not an object, or INPUTS that is not an array. PASSES and IMPORTED problems are reported, but
// reading goes on.
IsfHeader readIsfHeader(std::string_view source, int headerLine) {
  IsfHeader header;
  size_t offset = 0;
  std::optional<std::string_view> text = isfHeaderText(source, &offset);
  if (!text) return header;
  header.present = true;
  auto fail = [&](const std::string& where, const std::string& message) {
    header.problems.push_back("ISF header: " + (where.empty() ? "" : where + ": ") + message);
  };
  if (text->size() > kMaxIsfHeader) {
    fail("", "larger than 1 MiB");
    return header;
  }
  nlohmann::json json;
  try {
    // Throws a parse_error on malformed JSON; that is caught below.
    json = nlohmann::json::parse(text->begin(), text->end());
  } catch (const nlohmann::json::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 2, column 5: ..." without the tag.
    std::string what = e.what();
    size_t tag = what.find("] ");
    if (tag != std::string::npos) what = what.substr(tag + 2);
    // The parser's line numbers count from the start of the header text, so the file line where
    // the header starts is added for the author.
    fail("",
         "not JSON: " + what + " (the header starts at line " + std::to_string(headerLine) + ")");
    return header;
  }
  if (!json.is_object()) {
    fail("", "not a JSON object");
    return header;
  }
  if (auto passes = json.find("PASSES"); passes != json.end()) {
    // PASSES counts as multi-pass when it is not an array, lists more than one pass, or has any
    // pass with TARGET or PERSISTENT. An empty array or one plain pass is accepted.
    bool multi = !passes->is_array() || passes->size() > 1;
    if (passes->is_array())
      for (const auto& pass : *passes)
        if (pass.is_object() && (pass.contains("TARGET") || pass.contains("PERSISTENT")))
          multi = true;
    if (multi)
      fail("PASSES",
           "this shader renders in several passes; only single-pass ISF shaders can be played");
  }
  // A null, empty array or empty object under IMPORTED is accepted.
  if (auto imported = json.find("IMPORTED");
      imported != json.end() && !(imported->empty() || imported->is_null()))
    fail("IMPORTED", "imported images are not supported; use an image input instead");
  auto inputs = json.find("INPUTS");
  // A header without INPUTS is valid and gives no inputs.
  if (inputs == json.end() || inputs->is_null()) return header;
  if (!inputs->is_array()) {
    fail("INPUTS", "not an array");
    return header;
  }
  for (size_t n = 0; n < inputs->size(); ++n) {
    const nlohmann::json& entry = (*inputs)[n];
    const std::string where = "INPUTS[" + std::to_string(n) + "]";
    if (!entry.is_object()) {
      fail(where, "not an object");
      continue;
    }
    auto nameIt = entry.find("NAME");
    auto typeIt = entry.find("TYPE");
    // isGlslName also refuses names starting with gl_ or zz_, or containing a double underscore.
    if (nameIt == entry.end() || !nameIt->is_string() ||
        !isGlslName(nameIt->get_ref<const std::string&>())) {
      fail(where + ".NAME", "missing or not a usable GLSL name");
      continue;
    }
    const std::string& name = nameIt->get_ref<const std::string&>();
    if (typeIt == entry.end() || !typeIt->is_string()) {
      fail(where + ".TYPE", "missing or not a string");
      continue;
    }
    const std::string& type = typeIt->get_ref<const std::string&>();
    // The port's display name is LABEL when it is a non-empty string, otherwise NAME.
    std::string label = name;
    if (auto l = entry.find("LABEL"); l != entry.end() && l->is_string() && !l->empty())
      label = l->get<std::string>();
    const std::vector<double> defaults =
        entry.contains("DEFAULT") ? jsonNumbers(entry["DEFAULT"]) : std::vector<double>{};
    const std::vector<double> minimum =
        entry.contains("MIN") ? jsonNumbers(entry["MIN"]) : std::vector<double>{};
    const std::vector<double> maximum =
        entry.contains("MAX") ? jsonNumbers(entry["MAX"]) : std::vector<double>{};
    // Copies one component's MIN and MAX onto a port, swapping them when they are reversed: MIN 5
    // with MAX 1 becomes min 1, max 5.
    auto range = [&](PortSpec& p, size_t component) {
      if (component < minimum.size()) p.minimum = Value::real(minimum[component]);
      if (component < maximum.size()) p.maximum = Value::real(maximum[component]);
      if (!p.minimum.isNull() && !p.maximum.isNull() &&
          p.minimum.doubleValue() > p.maximum.doubleValue())
        std::swap(p.minimum, p.maximum);
    };
    ShaderInput in;
    if (type == "float") {
      std::vector<double> d = defaults;
      // Without DEFAULT, a float starts at its MIN; with neither, it starts at 0.
      if (d.empty() && !minimum.empty()) d.push_back(minimum[0]);
      in = inputFor(name, ShaderUniformKind::Float, label, d);
      range(in.ports[0], 0);
    } else if (type == "bool" || type == "event") {
      // An event is a trigger: true while the input is on.
      in = inputFor(name, ShaderUniformKind::Bool, label, defaults);
    } else if (type == "long") {
      in = inputFor(name, ShaderUniformKind::Int, label, {});
      // A long is an Index port. With VALUES it is a menu whose port holds a position; without
      // VALUES it holds the number itself.
      PortSpec& p = in.ports[0];
      auto values = entry.find("VALUES");
      if (values != entry.end() && values->is_array() && !values->empty()) {
        auto labels = entry.find("LABELS");
        // At most 1024 values are read. Each is clamped to ±1e9 so the int conversion stays in
        // range, and a non-numeric value becomes 0.
        for (size_t k = 0; k < values->size() && k < 1024; ++k) {
          std::optional<double> v = jsonNumber((*values)[k]);
          in.indexValues.push_back(v ? static_cast<int>(std::clamp(*v, -1e9, 1e9)) : 0);
          // A menu item shows its value as text, unless LABELS has a string at the same position.
          std::string item = std::to_string(in.indexValues.back());
          if (labels != entry.end() && labels->is_array() && k < labels->size() &&
              (*labels)[k].is_string())
            item = (*labels)[k].get<std::string>();
          p.menuItems.push_back(item);
        }
        // DEFAULT is one of the values; the port holds its place in the menu.
        size_t index = 0;
        // The last matching value wins, and the default is truncated to int first. VALUES [0, 5,
        // 10] with DEFAULT 5 gives index 1; a default that matches nothing leaves index 0.
        if (!defaults.empty())
          for (size_t k = 0; k < in.indexValues.size(); ++k)
            if (in.indexValues[k] == static_cast<int>(defaults[0])) index = k;
        p.defaultValue = Value::integer(static_cast<int64_t>(index));
      } else {
        // Without VALUES, MIN and DEFAULT are raised to at least 0, DEFAULT falls back to MIN, and
        // MAX is raised to at least MIN. For example, MIN -2 and MAX 8 with no DEFAULT give min 0,
        // max 8, default 0.
        const double low = minimum.empty() ? 0 : std::max(0.0, minimum[0]);
        const double d = defaults.empty() ? low : std::max(0.0, defaults[0]);
        // Capped at 1e9 before conversion to int64.
        p.defaultValue = Value::integer(static_cast<int64_t>(std::min(d, 1e9)));
        if (!minimum.empty()) p.minimum = Value::real(low);
        if (!maximum.empty()) p.maximum = Value::real(std::max(low, maximum[0]));
      }
    } else if (type == "color") {
      std::vector<double> d = defaults;
      // A default with fewer than three components is replaced whole by opaque black. [1, 0, 0]
      // keeps its values and gets alpha 1 from inputFor.
      if (d.size() < 3) d = {0, 0, 0, 1};
      in = inputFor(name, ShaderUniformKind::Vec4, label, d);
    } else if (type == "point2D") {
      in = inputFor(name, ShaderUniformKind::Vec2, label, defaults);
      // Ranges are per component: MIN [0, -1] gives the x port a minimum of 0 and the y port a
      // minimum of -1.
      range(in.ports[0], 0);
      range(in.ports[1], 1);
    } else if (type == "image") {
      in = inputFor(name, ShaderUniformKind::Sampler, label, {});
    } else if (type == "audio" || type == "audioFFT") {
      // Audio inputs become a problem and no port.
      fail(where + ".TYPE", "audio inputs are not supported");
      continue;
    } else {
      // Any other TYPE is reported with the list of types that are read.
      fail(where + ".TYPE",
           "\"" + type + "\" is no input type (float, bool, long, color, point2D, image, event)");
      continue;
    }
    header.inputs.push_back(std::move(in));
  }
  return header;
}

// ---------------------------------------------------------------------------------------------
// Assembling the program.

struct Edit {
  size_t begin, end;
  std::string replacement;
};

// Spaces where there was text, newlines kept, so that the author's lines stay where they were.
std::string blanked(std::string_view text) {
  // For example, `#version 300 es` becomes fifteen spaces on the same line.
  std::string out(text);
  for (char& c : out)
    if (c != '\n') c = ' ';
  return out;
}

// Sorts edits by begin, then copies the source between them in one pass. An edit that starts
// before the previous one ended is dropped whole, so of two overlapping edits the earlier one
// wins. For equal begins, the winner is whichever std::sort placed first, since that sort is not
// stable.
std::string applyEdits(std::string_view source, std::vector<Edit> edits) {
  std::sort(edits.begin(), edits.end(),
            [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(source.size() + 64);
  size_t at = 0;
  for (const Edit& e : edits) {
    if (e.begin < at) continue;  // inside an edit already made
    out.append(source.substr(at, e.begin - at));
    out.append(e.replacement);
    at = e.end;
  }
  // The min keeps substr from being called past the end when the last edit ends exactly at the
  // source's size.
  out.append(source.substr(std::min(at, source.size())));
  return out;
}

// Uses the same "line N: " form that describeShaderError gives driver errors.
std::string lineProblem(int line, const std::string& message) {
  return "line " + std::to_string(line) + ": " + message;
}

// True for the names the translated program declares or uses itself in that convention: its
// built-ins, the Shadertoy channels, kOwnNames, any zz_ name, and fragColor in Ours, where it is
// always the output the preamble declares.
bool nameTakenByConvention(ShaderConvention convention, std::string_view name) {
  for (const BuiltInRow& row : kBuiltIns)
    if (row.convention == convention && name == row.name) return true;
  if (convention == ShaderConvention::Shadertoy)
    for (const char* channel : kShadertoyChannels)
      if (name == channel) return true;
  for (const char* own : kOwnNames)
    if (name == own) return true;
  if (name.rfind("zz_", 0) == 0) return true;
  return name == "fragColor" && convention == ShaderConvention::Ours;
}

}  // namespace

// Display names; the final return covers values outside the listed enumerators.
const char* shaderConventionName(ShaderConvention convention) {
  switch (convention) {
    case ShaderConvention::Ours:
      return "ours";
    case ShaderConvention::Sandbox:
      return "GLSL sandbox";
    case ShaderConvention::BookOfShaders:
      return "glslViewer";
    case ShaderConvention::Shadertoy:
      return "Shadertoy";
    case ShaderConvention::Isf:
      return "ISF";
  }
  return "ours";
}

// At most 64 identifier characters, starting with a letter or underscore. The gl_ prefix and
// double underscores are reserved by GLSL; zz_ is refused because the translation uses it for its
// own names.
bool isGlslName(std::string_view name) {
  if (name.empty() || name.size() > 64 || !identStart(name[0])) return false;
  for (char c : name)
    if (!identChar(c)) return false;
  return name.rfind("gl_", 0) != 0 && name.find("__") == std::string_view::npos &&
         name.rfind("zz_", 0) != 0;
}

TranslatedShader translateShader(std::string_view source,
                                 const std::vector<DeclaredShaderInput>& declared) {
  TranslatedShader out;
  const Lexed lexed = lex(source);
  const FileScope scope = scanFileScope(lexed);
  // Every identifier outside comments, including those in directives and function bodies; this
  // drives the convention tests and the old-name macros.
  std::set<std::string_view> used;
  for (const Token& t : lexed.tokens)
    if (t.kind == Token::Identifier) used.insert(t.text);
  std::set<std::string_view> defined;  // by #define
  for (const Directive& d : lexed.directives)
    if (d.name == "define" && d.tokenCount > 0) defined.insert(lexed.tokens[d.firstToken].text);
  auto problem = [&](const std::string& message) { out.problems.push_back({"", message}); };

  // Which convention: an ISF header says so; Shadertoy's entry point or names, glslViewer's
  // names; otherwise ours, or the GLSL sandbox's when the shader declares or writes what the
  // sandbox makes it declare or write.
  size_t headerOffset = 0;
  // Only the shape of the opening comment is checked here, so a header that later fails to parse
  // still makes the shader ISF.
  const bool isf = isfHeaderText(source, &headerOffset).has_value();
  const bool hasMainImage = scope.functions.count("mainImage") != 0;
  const bool hasMain = scope.functions.count("main") != 0;
  // Shadertoy is chosen by a mainImage definition or by using any of its built-ins or channels.
  bool shadertoy = hasMainImage;
  for (const BuiltInRow& row : kBuiltIns)
    if (row.convention == ShaderConvention::Shadertoy && used.count(row.name)) shadertoy = true;
  for (const char* channel : kShadertoyChannels)
    if (used.count(channel)) shadertoy = true;
  bool bookOfShaders = false;
  for (const char* name : kBookOfShadersNames)
    if (used.count(name)) bookOfShaders = true;
  std::string ownOutput;
  // The last single, non-array `out vec4` at file scope becomes ownOutput; `out vec4 a, b;` is
  // passed over.
  for (const Declaration& d : scope.declarations)
    if (d.storage == Storage::Out && d.type == "vec4" && d.declarators.size() == 1 &&
        !d.declarators[0].array)
      ownOutput = d.declarators[0].name;
  const bool writesGlFragColor = used.count("gl_FragColor") != 0;
  // Precedence runs ISF, Shadertoy, BookOfShaders, Sandbox, Ours, so a file that uses both iTime
  // and u_time is Shadertoy.
  out.convention = isf                                         ? ShaderConvention::Isf
                   : shadertoy                                 ? ShaderConvention::Shadertoy
                   : bookOfShaders                             ? ShaderConvention::BookOfShaders
                   : (writesGlFragColor || !ownOutput.empty()) ? ShaderConvention::Sandbox
                                                               : ShaderConvention::Ours;
  const ShaderConvention convention = out.convention;

  // Inputs: the declared ones, the ISF header's, the Shadertoy channels the shader reads.
  for (const DeclaredShaderInput& d : declared) {
    // A declared input may not reuse a name the convention or the translation already uses.
    if (nameTakenByConvention(convention, d.name)) {
      out.problems.push_back(
          {"inputs." + d.name, "the name is taken by a built-in uniform or port"});
      continue;
    }
    out.inputs.push_back(inputFor(d.name, kindOfPort(d.type), "", {}));
    // A declared image input also gets a `<name>Size` vec2 uniform in the preamble.
    out.inputs.back().sizeUniform = d.type == PortType::Image;
  }
  if (isf) {
    int headerLine =
        1 + static_cast<int>(std::count(source.begin(), source.begin() + headerOffset, '\n'));
    IsfHeader header = readIsfHeader(source, headerLine);
    for (const std::string& message : header.problems) problem(message);
    for (ShaderInput& in : header.inputs) {
      // An ISF input named, for example, TIME clashes with the built-in of that name and is
      // dropped.
      if (nameTakenByConvention(convention, in.uniform)) {
        problem("ISF header: input " + in.uniform + ": the name is taken by a built-in uniform");
        continue;
      }
      out.inputs.push_back(std::move(in));
    }
  }
  // Only channels the shader actually uses become image inputs.
  if (convention == ShaderConvention::Shadertoy)
    for (const char* channel : kShadertoyChannels)
      if (used.count(channel))
        out.inputs.push_back(inputFor(channel, ShaderUniformKind::Sampler, "", {}));
  // Inputs before this index are declared by the preamble. Inputs added after it come from the
  // shader's own uniform declarations, which stay in its text.
  const size_t givenInputs = out.inputs.size();  // these the preamble declares

  // The convention's uniforms in table order, telling the caller what value feeds each one.
  for (const BuiltInRow& row : kBuiltIns)
    if (row.convention == convention) out.builtIns.push_back({row.name, row.value});

  // The shader's own uniform declarations: a redeclaration of what the preamble gives is
  // dropped when it is identical and refused when it is not; any other uniform of a type the
  // patch can feed becomes an input.
  std::vector<Edit> edits;
  // Uniform blocks are left as written, with no ports.
  for (const Declaration& d : scope.declarations) {
    if (d.storage != Storage::Uniform || !d.blockName.empty()) continue;
    std::vector<const Declarator*> kept;
    for (const Declarator& decl : d.declarators) {
      const BuiltInRow* builtIn = nullptr;
      for (const BuiltInRow& row : kBuiltIns)
        if (row.convention == convention && decl.name == row.name) builtIn = &row;
      const ShaderInput* given = nullptr;
      for (size_t k = 0; k < givenInputs; ++k)
        if (out.inputs[k].uniform == decl.name) given = &out.inputs[k];
      // A redeclaration of a preamble uniform is removed from the text whether or not it matches;
      // a mismatch is also reported. For example, `uniform vec2 iResolution;` in Shadertoy gives
      // "line N: uniform iResolution is declared as vec2, but iResolution is given as vec3 (a
      // built-in uniform)".
      if (builtIn || given) {
        const std::string wanted = builtIn ? builtIn->glsl : glslOf(given->kind);
        const bool wantedArray = builtIn && builtIn->arrayLength > 0;
        if (d.type != wanted || decl.array != wantedArray)
          problem(lineProblem(d.line, "uniform " + decl.name + " is declared as " + d.type +
                                          (decl.array ? "[]" : "") + ", but " + decl.name +
                                          " is given as " + wanted + (wantedArray ? "[]" : "") +
                                          (builtIn ? " (a built-in uniform)" : " (an input)")));
        continue;
      }
      kept.push_back(&decl);
      std::optional<ShaderUniformKind> kind = kindOfGlsl(d.type);
      // An array or an unfeedable type stays declared in the text and gets no port.
      if (!kind || decl.array) continue;  // a type no port feeds: left at its initial value
      std::vector<double> initial;
      if (!decl.initializer.empty()) {
        std::optional<std::vector<double>> constant = constantOf(decl.initializer, *kind);
        // The declaration stays as written, initializer included, and gets no port.
        if (!constant) continue;  // the shader's own expression stays in charge
        initial = *constant;
      }
      // The uniform keeps its declaration in the shader's text; its port's default comes from the
      // constant initializer, if there is one.
      out.inputs.push_back(inputFor(decl.name, *kind, "", initial));
    }
    // Nothing was dropped, so the statement needs no edit.
    if (kept.size() == d.declarators.size()) continue;
    std::string replacement;
    // Rebuilt from the kept declarators' own text: `uniform float iTime, speed = 2.0;` in
    // Shadertoy becomes `uniform float speed = 2.0;`. When every declarator is dropped, the
    // replacement is empty.
    if (!kept.empty()) {
      replacement = "uniform " + d.type + " ";
      for (size_t k = 0; k < kept.size(); ++k)
        replacement += (k ? ", " : "") +
                       std::string(source.substr(kept[k]->begin, kept[k]->end - kept[k]->begin));
      replacement += ";";
    }
    const std::string_view original = source.substr(d.begin, d.end - d.begin);
    // Pads with newlines up to the original's count, so later lines keep their numbers.
    for (size_t k = std::count(replacement.begin(), replacement.end(), '\n');
         k < static_cast<size_t>(std::count(original.begin(), original.end(), '\n')); ++k)
      replacement += '\n';
    edits.push_back({d.begin, d.end, replacement});
  }

  // Port keys are unique, and `enabled` is the patch's own.
  std::set<std::string> keys{"enabled"};
  int images = 0;
  for (const ShaderInput& in : out.inputs) {
    if (in.kind == ShaderUniformKind::Sampler) ++images;
    // Duplicates come, for example, from a uniform `p_x` beside a vec2 `p`, whose x port has the
    // same key.
    for (const PortSpec& p : in.ports)
      if (!keys.insert(p.key).second)
        problem("uniform " + in.uniform + ": its input " + p.key + " is there twice" +
                (p.key == "enabled" ? " (enabled is the patch's own input)" : ""));
  }
  // Counts ShaderInputs, not ports, so a vec2 counts once here.
  if (out.inputs.size() > kMaxInputs)
    problem("more than " + std::to_string(kMaxInputs) + " inputs");
  if (images > kMaxImageInputs)
    problem("more than " + std::to_string(kMaxImageInputs) + " image inputs");

  // The output: mainImage's argument, the shader's own `out vec4`, gl_FragColor (which GLSL 3.30
  // core no longer has), or our fragColor. In every case the author's main runs after the
  // output is set to opaque black, so a shader that never writes alpha is opaque.
  const bool viaMainImage = hasMainImage && !hasMain;
  // The mainImage wrapper and gl_FragColor both write zz_FragColor. Otherwise the shader's own
  // `out vec4` is used, or fragColor.
  std::string output = viaMainImage || writesGlFragColor ? "zz_FragColor"
                       : !ownOutput.empty()              ? ownOutput
                                                         : "fragColor";
  // The preamble declares the output unless the shader's own `out vec4` is the one used.
  const bool declareOutput = ownOutput.empty() || viaMainImage || writesGlFragColor;
  // A `main` that is only named, as in a prototype or a #define, still counts as present here.
  if (!viaMainImage && !hasMain && used.count("main") == 0)
    problem(hasMainImage ? "line 1: mainImage() and main() are both missing"
                         : "line 1: the shader has no main() (or Shadertoy's mainImage())");
  for (const Token& t : lexed.tokens) {
    if (t.kind != Token::Identifier) continue;
    // Every gl_FragColor is renamed, since core GLSL 3.30 has no such variable.
    if (t.text == "gl_FragColor" && writesGlFragColor)
      edits.push_back({t.offset, t.offset + t.text.size(), "zz_FragColor"});
    // Every `main`, including its definition and any reference in a directive, becomes zz_main so
    // the wrapper's main can call it.
    if (t.text == "main" && !viaMainImage)
      edits.push_back({t.offset, t.offset + t.text.size(), "zz_main"});
  }

  // #version: the author's desktop version when above 3.30, else 3.30; #extension lines move
  // up to it, except those naming what desktop GLSL has built in.
  int version = 330;
  std::string extensions;
  bool versionSeen = false;
  // Every #version and #extension line is blanked in place. Only the first #version sets the
  // version, and extensions are re-emitted in the preamble.
  for (const Directive& d : lexed.directives) {
    if (d.name != "version" && d.name != "extension") continue;
    edits.push_back({d.begin, d.end, blanked(source.substr(d.begin, d.end - d.begin))});
    if (d.name == "version" && !versionSeen && d.tokenCount > 0) {
      versionSeen = true;
      const Token& number = lexed.tokens[d.firstToken];
      const bool es = d.tokenCount > 1 && lexed.tokens[d.firstToken + 1].text == "es";
      const int asked = std::atoi(std::string(number.text).c_str());
      // `#version 450` is kept, while `#version 300 es`, `#version 120` and `#version 500` all
      // give 330.
      if (!es && asked > 330 && asked <= 460) version = asked;
    }
    if (d.name == "extension" && d.tokenCount > 0) {
      const std::string_view name = lexed.tokens[d.firstToken].text;
      // GLSL wants #extension before any other code, so each one the desktop lacks moves up to
      // just after #version.
      if (std::find(std::begin(kBuiltInExtensions), std::end(kBuiltInExtensions), name) ==
          std::end(kBuiltInExtensions)) {
        std::string line(source.substr(d.begin, d.end - d.begin));
        // A backslash-continued directive is joined onto one line.
        std::replace(line.begin(), line.end(), '\n', ' ');
        extensions += line + "\n";
      }
    }
  }
  // An input block named VertexData selects the vertex shader that writes one; see
  // shaderVertexSource.
  for (const Declaration& d : scope.declarations)
    if (d.storage == Storage::In && d.blockName == "VertexData") out.kodeLifeVertexData = true;

  // The preamble: version, moved extensions, output, built-ins, given inputs, old-name macros and
  // the ISF macros.
  std::string program = "#version " + std::to_string(version) + " core\n" + extensions;
  // The preamble is numbered from kPreambleLineBase + 1, so a driver error there reads as "the
  // declared inputs".
  program += "#line " + std::to_string(kPreambleLineBase + 1) + "\n";
  if (declareOutput) program += "out vec4 " + output + ";\n";
  for (const BuiltInRow& row : kBuiltIns) {
    if (row.convention != convention) continue;
    program += std::string("uniform ") + row.glsl + " " + row.name;
    if (row.arrayLength) program += "[" + std::to_string(row.arrayLength) + "]";
    program += ";\n";
  }
  // Only the given inputs are declared here; uniforms found in the shader declare themselves.
  for (size_t k = 0; k < givenInputs; ++k) {
    const ShaderInput& in = out.inputs[k];
    program += std::string("uniform ") + glslOf(in.kind) + " " + in.uniform + ";\n";
    if (in.sizeUniform) program += "uniform vec2 " + in.uniform + "Size;\n";
  }
  for (const Renamed& r : kOldNames)
    if (used.count(r.old) && !scope.functions.count(r.old) && !defined.count(r.old))
      program += std::string("#define ") + r.old + " " + r.current + "\n";
  // The ISF helpers are written in terms of RENDERSIZE and textureSize. IMG_PIXEL turns a pixel
  // position into a normalized one by dividing by the image's size.
  if (convention == ShaderConvention::Isf)
    program +=
        "#define isf_FragNormCoord (gl_FragCoord.xy / RENDERSIZE)\n"
        "#define IMG_SIZE(image) vec2(textureSize(image, 0))\n"
        "#define IMG_NORM_PIXEL(image, coord) texture(image, coord)\n"
        "#define IMG_PIXEL(image, coord) texture(image, (coord) / IMG_SIZE(image))\n"
        "#define IMG_THIS_NORM_PIXEL(image) texture(image, isf_FragNormCoord)\n"
        "#define IMG_THIS_PIXEL(image) texture(image, isf_FragNormCoord)\n";
  program += "#line 1\n";
  program += applyEdits(source, std::move(edits));
  // The leading newline ends the author's last line when it has none, so the #line directive
  // stands on its own line.
  program += "\n#line " + std::to_string(kWrapperLineBase + 1) + "\n";
  // The wrapper starts from opaque black and forces alpha to 1, whatever mainImage writes.
  if (viaMainImage)
    program +=
        "void main() {\n"
        "  vec4 zz_color = vec4(0.0, 0.0, 0.0, 1.0);\n"
        "  mainImage(zz_color, gl_FragCoord.xy);\n"
        "  zz_FragColor = vec4(zz_color.rgb, 1.0);\n"
        "}\n";
  else
    program += "void main() {\n  " + output + " = vec4(0.0, 0.0, 0.0, 1.0);\n  zz_main();\n}\n";
  out.fragmentSource = std::move(program);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Driver errors.

namespace {

// A case-insensitive search for "error" anywhere in the line.
bool containsError(std::string_view line) {
  for (size_t i = 0; i + 5 <= line.size(); ++i) {
    bool match = true;
    for (size_t k = 0; k < 5 && match; ++k)
      match = std::tolower(static_cast<unsigned char>(line[i + k])) == "error"[k];
    if (match) return true;
  }
  return false;
}

size_t skipDigits(std::string_view s, size_t i) {
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

}  // namespace

// Drivers write locations as "0:12(5): error: …" (Mesa), "ERROR: 0:12: …" or "0(12) : error …";
// anything else is passed on as it is.
std::string describeShaderError(std::string_view log) {
  // The first non-empty line, replaced by the first line that mentions an error, if any.
  std::string_view chosen;
  for (size_t start = 0; start < log.size();) {
    size_t end = log.find('\n', start);
    if (end == std::string_view::npos) end = log.size();
    std::string_view line = log.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (!line.empty()) {
      if (chosen.empty()) chosen = line;
      if (containsError(line)) {
        chosen = line;
        break;
      }
    }
    start = end + 1;
  }
  if (chosen.empty()) return "no information from the driver";

  // Skips a leading "ERROR: ", then expects the source-string number.
  size_t i = chosen.rfind("ERROR: ", 0) == 0 ? 7 : 0;
  // For "0:12(5): error: x" this stops at the ':' after the 0.
  size_t afterSource = skipDigits(chosen, i);
  if (afterSource == i || afterSource >= chosen.size() ||
      (chosen[afterSource] != ':' && chosen[afterSource] != '('))
    return std::string(chosen);
  size_t lineStart = afterSource + 1;
  size_t lineEnd = skipDigits(chosen, lineStart);
  // At most nine digits, which covers both line bases and keeps std::stol in range.
  if (lineEnd == lineStart || lineEnd - lineStart > 9) return std::string(chosen);
  const long driverLine = std::stol(std::string(chosen.substr(lineStart, lineEnd - lineStart)));
  size_t rest = lineEnd;
  // Skips a column such as "(5)". In "0(12) : error", the ')' is the line's own closing bracket
  // and is stepped over below.
  if (rest < chosen.size() && chosen[rest] == '(') rest = skipDigits(chosen, rest + 1);
  while (rest < chosen.size() &&
         (chosen[rest] == ')' || chosen[rest] == ':' || chosen[rest] == ' '))
    ++rest;
  std::string where;
  // Lines above a base are mapped to a part of the program rather than a line number; for example,
  // 200000003 becomes "the code that calls main".
  if (driverLine == 0)
    where = "line 0 (the driver names no line)";
  else if (driverLine > kWrapperLineBase)
    where = "the code that calls main";
  else if (driverLine > kPreambleLineBase)
    where = "the declared inputs";
  else
    where = "line " + std::to_string(driverLine);
  return where + ": " + std::string(chosen.substr(rest));
}

// Both variants draw a quad from the corner attribute in clip space. The VertexData variant also
// maps each corner from -1..1 to 0..1 as v_texcoord, so (-1, -1) becomes (0, 0).
const char* shaderVertexSource(bool kodeLifeVertexData) {
  if (!kodeLifeVertexData)
    return "#version 330 core\n"
           "layout(location = 0) in vec2 corner;\n"
           "void main() { gl_Position = vec4(corner, 0.0, 1.0); }\n";
  return "#version 330 core\n"
         "layout(location = 0) in vec2 corner;\n"
         "out VertexData { vec4 v_position; vec3 v_normal; vec2 v_texcoord; } outData;\n"
         "void main() {\n"
         "  gl_Position = vec4(corner, 0.0, 1.0);\n"
         "  outData.v_position = gl_Position;\n"
         "  outData.v_normal = vec3(0.0, 0.0, 1.0);\n"
         "  outData.v_texcoord = corner * 0.5 + 0.5;\n"
         "}\n";
}
