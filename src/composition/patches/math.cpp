// Math: one numeric expression, written in Lua's expression syntax, over declared inputs.
//
//   settings.expression  "sin(time * speed) * a + b"
//   settings.inputs      ["speed", "a", "b"]   Number inputs (0 until set)
//   output result        Number
//
// The expression is compiled once, in the same sandbox as Script (lua_sandbox.h), as the body
// of `local speed, a, b, time = ... return <expression>`. It sees only the declared inputs,
// `time` and the built-ins below; any other name is reported when the composition is read,
// with the syntax errors, rather than failing frame after frame.
#include <lua.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "composition/lua_sandbox.h"
#include "composition/patch.h"
#include "composition/patch_values.h"

namespace {

// Only the address matters: it is the registry key under which compile stores the chunk and under
// which giveBuiltIns and evaluate fetch it with lua_rawgetp.
char kExpression;  // registry slot of the compiled expression

// The math library's functions and constants under their own names.
const char* const kFromMathLibrary[] = {"sin",  "cos", "tan",   "asin", "acos", "atan",
                                        "sqrt", "abs", "floor", "ceil", "min",  "max",
                                        "exp",  "log", "fmod",  "pi",   "huge"};

// luaL_checknumber raises a Lua error for a missing or non-numeric argument, so a call like pow(2)
// fails the protected call and execute logs it.
double number(lua_State* L, int index) { return luaL_checknumber(L, index); }

// A lua_CFunction returns its count of results; each built-in here returns exactly one.
int pushNumber(lua_State* L, double value) {
  lua_pushnumber(L, value);
  return 1;
}

// Captureless lambdas convert to lua_CFunction; these are the built-ins that the math library does
// not supply.
const luaL_Reg kOwnFunctions[] = {
    {"pow", [](lua_State* L) { return pushNumber(L, std::pow(number(L, 1), number(L, 2))); }},
    {"clamp",
     [](lua_State* L) {
       // clamp(x, lo, hi) is min(max(x, lo), hi); with lo above hi the result is hi, e.g. clamp(5,
       // 8, 2) gives min(8, 2) = 2.
       return pushNumber(L, std::min(std::max(number(L, 1), number(L, 2)), number(L, 3)));
     }},
    {"mix",
     [](lua_State* L) {
       const double a = number(L, 1), b = number(L, 2);
       return pushNumber(L, a + (b - a) * number(L, 3));
     }},
    {"fract",
     [](lua_State* L) {
       const double x = number(L, 1);
       return pushNumber(L, x - std::floor(x));
     }},
    {"sign",
     [](lua_State* L) {
       const double x = number(L, 1);
       return pushNumber(L, x > 0 ? 1 : x < 0 ? -1 : 0);
     }},
    {"smoothstep",
     [](lua_State* L) {
       const double e0 = number(L, 1), e1 = number(L, 2), x = number(L, 3);
       // Equal edges make a hard step at e0; otherwise, e.g. smoothstep(0, 2, 1): t = 0.5 and 0.25
       // × (3 − 1) = 0.5.
       const double t = e1 == e0 ? (x < e0 ? 0 : 1) : std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
       return pushNumber(L, t * t * (3 - 2 * t));
     }},
};

// Lua's reserved words: the scanner never reports them, and makeMath refuses them as input names.
const char* const kKeywords[] = {"and",   "break", "do",       "else", "elseif", "end",
                                 "false", "for",   "function", "goto", "if",     "in",
                                 "local", "nil",   "not",      "or",   "repeat", "return",
                                 "then",  "true",  "until",    "while"};

template <size_t N>
bool among(std::string_view name, const char* const (&list)[N]) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

// Used both to accept names the expression reads and to refuse input names that would clash with a
// built-in.
bool builtIn(std::string_view name) {
  if (name == "time" || among(name, kFromMathLibrary)) return true;
  for (const luaL_Reg& f : kOwnFunctions)
    if (name == f.name) return true;
  return false;
}

// An empty name, or one starting with a digit, is not an identifier.
bool identifier(std::string_view name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// Past a long bracket "[==[ ... ]==]" opening at `i`; `i` itself when there is none there.
size_t skipLongBracket(std::string_view text, size_t i) {
  // Example: for "[==[x]==]" at i = 0, j stops at 3, close is "]==]", found at 5, giving 9. An
  // unclosed bracket runs to the end of the text.
  size_t j = i + 1;
  while (j < text.size() && text[j] == '=') ++j;
  if (j >= text.size() || text[j] != '[') return i;
  std::string close = "]" + std::string(j - i - 1, '=') + "]";
  size_t end = text.find(close, j + 1);
  return end == std::string_view::npos ? text.size() : end + close.size();
}

// The first name the expression reads that is neither declared nor built in (Lua would read
// it as a nil global). Field and method names after "." or ":" are not reads of names.
std::string firstUnknownName(std::string_view text, const std::vector<std::string>& declared) {
  // afterDot is set only by "." or ":" and cleared by any token, but whitespace leaves it, so in
  // "v . x" the x still counts as a field.
  size_t i = 0;
  bool afterDot = false;
  while (i < text.size()) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '-' && next == '-') {
      const size_t end =
          i + 2 < text.size() && text[i + 2] == '[' ? skipLongBracket(text, i + 2) : i + 2;
      i = end != i + 2 ? end : std::min(text.find('\n', i), text.size());
    } else if (c == '"' || c == '\'') {
      // A backslash skips the escaped character, so \" does not end the string; the final ++i
      // steps past the closing quote.
      for (++i; i < text.size() && text[i] != c; ++i)
        if (text[i] == '\\') ++i;
      ++i;
      afterDot = false;
    } else if (c == '[' && skipLongBracket(text, i) != i) {
      i = skipLongBracket(text, i);
      afterDot = false;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && std::isdigit(static_cast<unsigned char>(next)))) {
      while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) ||
                                 text[i] == '.' || text[i] == '_')) {
        const char e = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        const bool signFollows = (e == 'e' || e == 'p') && i + 1 < text.size() &&
                                 (text[i + 1] == '+' || text[i + 1] == '-');
        i += signFollows ? 2 : 1;
      }
      afterDot = false;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      const size_t start = i;
      while (i < text.size() &&
             (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_'))
        ++i;
      const std::string_view name = text.substr(start, i - start);
      if (!afterDot && !among(name, kKeywords) && !builtIn(name) &&
          std::find(declared.begin(), declared.end(), name) == declared.end())
        return std::string(name);
      afterDot = false;
    } else if (c == '.' && next == '.') {
      while (i < text.size() && text[i] == '.') ++i;
      afterDot = false;
    } else {
      afterDot = c == '.' || c == ':';
      ++i;
    }
  }
  return {};
}

class MathPatch final : public Patch {
 public:
  // Inputs are created in the order of names, which is the order of the chunk's locals and of the
  // values evaluate pushes.
  MathPatch(std::string id, const std::vector<std::string>& names) : Patch(std::move(id)) {
    for (const std::string& name : names) addInput(name, PortType::Number, Value::real(0));
    addOutput("result", PortType::Number);
  }

  // For names speed and a the chunk is "local speed, a, time = ... return <expression>", so the
  // vararg chunk binds evaluate's arguments positionally.
  bool compile(const std::string& expression, std::string* message) {
    if (!lua_.ok()) {
      *message = "no memory for a Lua state";
      return false;
    }
    std::string chunk = "local ";
    for (const PortDecl& port : inputPorts()) chunk += port.key + ", ";
    chunk += "time = ... return " + expression;
    int results = 0;
    // The chunk must be compiled before giveBuiltIns runs, because giveBuiltIns fetches it from
    // the registry.
    return lua_.compile(chunk, "=expression", &kExpression, message) &&
           lua_.call(&giveBuiltIns, nullptr, &results, message) == LuaSandbox::Outcome::Ok;
  }

  bool execute(ExecutionContext& ctx) override {
    if (!lua_.ok()) return false;
    // Stored before the call because evaluate reads it through self, not through the Lua
    // arguments.
    time_ = ctx.time;
    std::string message;
    int results = 0;
    if (lua_.call(&evaluate, this, &results, &message) != LuaSandbox::Outcome::Ok) {
      logOnce(message);
      return false;
    }
    lua_State* L = lua_.state();
    const int type = lua_type(L, -1);
    lua_pop(L, results);
    // evaluate assigns result_ only for numbers and booleans, so any other type is refused here,
    // leaving the output at its previous value.
    if (type != LUA_TNUMBER && type != LUA_TBOOLEAN) {
      logOnce(std::string("the expression gives a ") + lua_typename(L, type) + ", not a number");
      return false;
    }
    outputs[0] = result_;
    return true;
  }

 private:
  // The expression's environment: the built-ins and nothing else.
  static int giveBuiltIns(lua_State* L) {
    // Pushes the compiled chunk, then a fresh table that will become its only global environment.
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kExpression);
    lua_createtable(L, 0, 32);
    const int environment = lua_gettop(L);
    lua_getglobal(L, LUA_MATHLIBNAME);
    for (const char* name : kFromMathLibrary) {
      lua_getfield(L, -1, name);
      lua_setfield(L, environment, name);
    }
    // Pops the math table so the chunk sits at -2 again below the environment.
    lua_pop(L, 1);
    for (const luaL_Reg& f : kOwnFunctions) {
      lua_pushcfunction(L, f.func);
      lua_setfield(L, environment, f.name);
    }
    // A main chunk's first upvalue is its _ENV, so every free name resolves in this table;
    // lua_setupvalue pops it.
    lua_setupvalue(L, -2, 1);
    return 0;
  }

  static int evaluate(lua_State* L) {
    // Argument 1 is the patch pointer that execute passes as the call's userdata.
    auto* self = static_cast<MathPatch*>(lua_touserdata(L, 1));
    const int count = static_cast<int>(self->inputs.size());
    // Room for the chunk, one value per input and time.
    luaL_checkstack(L, count + 2, "too many inputs");
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kExpression);
    for (const Value& input : self->inputs) lua_pushnumber(L, readNumber(input, 0));
    lua_pushnumber(L, self->time_);
    lua_call(L, count + 1, 1);
    if (lua_type(L, -1) == LUA_TNUMBER) {
      const double d = lua_tonumber(L, -1);
      // A non-finite result, such as 1/0, becomes 0; true becomes 1 and false 0.
      self->result_ = Value::real(std::isfinite(d) ? d : 0);
    } else if (lua_type(L, -1) == LUA_TBOOLEAN) {
      self->result_ = Value::real(lua_toboolean(L, -1) ? 1 : 0);
    }
    return 1;
  }

  LuaSandbox lua_;
  double time_ = 0;
  Value result_;  // numbers only: assigning one inside the protected call allocates nothing
};

std::unique_ptr<Patch> makeMath(const PatchSpec& spec) {
  // The checks below report without returning, so every bad input name is reported in one pass;
  // comparing the problem count afterwards decides whether to stop.
  const size_t before = spec.problems ? spec.problems->size() : 0;
  const std::string* expression = spec.settings.objectForKey("expression").stringPtr();
  // An expression of only whitespace counts as empty.
  if (expression == nullptr || std::all_of(expression->begin(), expression->end(), [](char c) {
        return std::isspace(static_cast<unsigned char>(c));
      })) {
    spec.fail("settings.expression", "missing, empty or not a string");
    return nullptr;
  }
  std::vector<std::string> names;
  const Value list = spec.settings.objectForKey("inputs");
  if (!list.isNull() && !list.isArray()) spec.fail("settings.inputs", "not an array of names");
  for (size_t i = 0; list.isArray() && i < list.count(); ++i) {
    const std::string where = "settings.inputs[" + std::to_string(i) + "]";
    const std::string* name = list.objectAtIndex(i).stringPtr();
    if (name == nullptr || !identifier(*name) || among(*name, kKeywords))
      spec.fail(where, "not a name (letters, digits and _, not starting with a digit)");
    else if (builtIn(*name))
      spec.fail(where, *name + " is a built-in name");
    else if (std::find(names.begin(), names.end(), *name) != names.end())
      spec.fail(where, *name + " is declared twice");
    else
      names.push_back(*name);
  }
  if (spec.problems && spec.problems->size() != before) return nullptr;

  auto patch = std::make_unique<MathPatch>(spec.id, names);
  std::string message;
  // Syntax errors are reported before unknown names, and only the first unknown name is reported.
  if (!patch->compile(*expression, &message)) {
    spec.fail("settings.expression", message);
    return nullptr;
  }
  const std::string unknown = firstUnknownName(*expression, names);
  if (!unknown.empty()) {
    spec.fail("settings.expression",
              "unknown name " + unknown + " (declare it in settings.inputs)");
    return nullptr;
  }
  return patch;
}

const PatchClassRegistration registration("Math", &makeMath);

}  // namespace
