// Script: a Lua 5.4 function run once per execution, with the ports its settings declare.
//
//   settings.source   the script; it defines a global function main(inputs, ctx)
//   settings.inputs   {name: type}  type Boolean, Index, Number, String, Color or Structure
//   settings.outputs  {name: type}
//
// main gets `inputs` (one field per input port) and `ctx` (time, index, count, width, height,
// mouse {x, y}) and returns a table of outputs; an output it leaves out, or a nil return,
// keeps its last value. The script's top level runs once, before the first call, so globals
// and upvalues carry state from frame to frame. The conversions and limits are those of
// lua_sandbox.h; the format reference (docs/composition-format.md) states them for authors.
#include <lua.hpp>

#include "composition/lua_sandbox.h"
#include "composition/patch.h"

namespace {

// Registry slots; their addresses are the keys (writable, so no two can be folded together).
char kChunk, kMain, kInputs, kStrings, kInputKeys, kOutputKeys, kContext, kMouse;

Value defaultFor(PortType type) {
  switch (type) {
    case PortType::Boolean:
      return Value::boolean(false);
    case PortType::Index:
      return Value::integer(0);
    case PortType::Number:
      return Value::real(0);
    case PortType::String:
      return Value::string("");
    case PortType::Color:
      return Value::color({0, 0, 0, 1});
    default:
      return {};
  }
}

void readPorts(const PatchSpec& spec, const char* setting, std::vector<PortDecl>* out) {
  readDeclaredPorts(
      spec, setting, *out,
      [](const std::string&, PortType type) {
        return type == PortType::Image ? "images cannot reach a script" : "";
      },
      &defaultFor);
}

// Raw stores: a script may give its tables metatables, and the engine's own writes must
// neither run script code nor allocate for keys the table already has.
void rawSetNumber(lua_State* L, int table, const char* key, double value) {
  lua_pushstring(L, key);
  lua_pushnumber(L, value);
  lua_rawset(L, table);
}

void rawSetInteger(lua_State* L, int table, const char* key, lua_Integer value) {
  lua_pushstring(L, key);
  lua_pushinteger(L, value);
  lua_rawset(L, table);
}

void makeKeyList(lua_State* L, const std::vector<PortDecl>& ports, const void* slot) {
  lua_createtable(L, static_cast<int>(ports.size()), 0);
  for (size_t i = 0; i < ports.size(); ++i) {
    lua_pushlstring(L, ports[i].key.data(), ports[i].key.size());
    lua_rawseti(L, -2, static_cast<lua_Integer>(i) + 1);
  }
  lua_rawsetp(L, LUA_REGISTRYINDEX, slot);
}

void makeTable(lua_State* L, int arraySize, int fieldCount, const void* slot) {
  lua_createtable(L, arraySize, fieldCount);
  lua_rawsetp(L, LUA_REGISTRYINDEX, slot);
}

class ScriptPatch final : public Patch {
 public:
  ScriptPatch(std::string id, const std::vector<PortDecl>& ins, const std::vector<PortDecl>& outs)
      : Patch(std::move(id)) {
    for (PortDecl p : ins) {
      p.numbersAsText = p.type == PortType::String;  // luaPushValue writes them as Lua does
      addInput(std::move(p));
    }
    for (const PortDecl& p : outs) addOutput(p.key, p.type);
    pushedStrings_.resize(ins.size());
    stringCached_.assign(ins.size(), 0);
    stringDirty_.assign(ins.size(), 0);
  }

  // Syntax only: nothing of the script runs before the first frame.
  bool compile(const std::string& source, std::string* message) {
    if (!lua_.ok()) {
      *message = "no memory for a Lua state";
      return false;
    }
    return lua_.compile(source, "=script", &kChunk, message);
  }

  bool execute(ExecutionContext& ctx) override {
    if (broken_ || !lua_.ok()) return false;
    std::string message;
    int results = 0;
    if (!booted_) {
      if (lua_.call(&boot, this, &results, &message) != LuaSandbox::Outcome::Ok) {
        // The top level does the script's set-up; running it twice could only confuse it.
        broken_ = true;
        logOnce(message);
        return false;
      }
      booted_ = true;
    }

    // Long strings are copied into the state only when they change.
    for (size_t i = 0; i < inputs.size(); ++i)
      stringDirty_[i] = inputPorts()[i].type == PortType::String &&
                        !(stringCached_[i] && inputs[i].isEqual(pushedStrings_[i]));
    context_ = &ctx;
    const NSPoint mouse = ctx.mouseLocation().pointValue();
    mouseX_ = mouse.x;
    mouseY_ = mouse.y;
    inputsPushed_ = false;
    const LuaSandbox::Outcome outcome = lua_.call(&frame, this, &results, &message);
    context_ = nullptr;
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (!stringDirty_[i]) continue;
      stringCached_[i] = inputsPushed_;
      if (inputsPushed_) pushedStrings_[i] = inputs[i];
    }
    if (outcome != LuaSandbox::Outcome::Ok) {
      logOnce(message);
      return false;
    }

    lua_State* L = lua_.state();
    const int first = lua_gettop(L) - results + 1;
    bool ok = true;
    for (int i = 0; i < results; ++i) {
      if (lua_isnil(L, first + i)) continue;
      Value value;
      std::string error;
      if (luaToValue(L, first + i, outputPorts()[i].type, &value, &error)) {
        outputs[i] = std::move(value);
      } else {
        logOnce("output " + outputPorts()[i].key + ": " + error);
        ok = false;
      }
    }
    lua_settop(L, first - 1);
    return ok;
  }

 private:
  // Runs the script's top level, finds main and makes the tables reused every frame.
  static int boot(lua_State* L) {
    auto* self = static_cast<ScriptPatch*>(lua_touserdata(L, 1));
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kChunk);
    lua_call(L, 0, 0);
    lua_pushnil(L);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kChunk);
    lua_pushglobaltable(L);
    lua_pushliteral(L, "main");
    if (lua_rawget(L, -2) != LUA_TFUNCTION)
      return luaL_error(L, "the script defines no global function main(inputs, ctx)");
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kMain);
    const int inputCount = static_cast<int>(self->inputs.size());
    makeKeyList(L, self->inputPorts(), &kInputKeys);
    makeKeyList(L, self->outputPorts(), &kOutputKeys);
    makeTable(L, 0, inputCount, &kInputs);
    makeTable(L, inputCount, 0, &kStrings);
    makeTable(L, 0, 6, &kContext);
    makeTable(L, 0, 2, &kMouse);
    return 0;
  }

  // Fills inputs and ctx, calls main and returns one value per output port (none when main
  // returned nil).
  static int frame(lua_State* L) {
    auto* self = static_cast<ScriptPatch*>(lua_touserdata(L, 1));
    const int outputCount = static_cast<int>(self->outputs.size());
    luaL_checkstack(L, outputCount + 12, "too many outputs");
    enum { Main = 2, Inputs, InputKeys, Strings, Context, Mouse };
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kMain);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kInputs);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kInputKeys);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kStrings);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kContext);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kMouse);

    // Every field is set again each frame, so a script that writes into `inputs` sees the real
    // values next time. Tables are made afresh and are the script's to keep or change.
    for (size_t i = 0; i < self->inputs.size(); ++i) {
      const auto slot = static_cast<lua_Integer>(i) + 1;
      const PortType type = self->inputPorts()[i].type;
      lua_rawgeti(L, InputKeys, slot);
      if (type == PortType::String && !self->stringDirty_[i]) {
        lua_rawgeti(L, Strings, slot);
      } else {
        luaPushValue(L, self->inputs[i], type);
        if (type == PortType::String) {
          lua_pushvalue(L, -1);
          lua_rawseti(L, Strings, slot);
        }
      }
      lua_rawset(L, Inputs);
    }
    self->inputsPushed_ = true;

    const ExecutionContext& ctx = *self->context_;
    rawSetNumber(L, Context, "time", ctx.time);
    rawSetInteger(L, Context, "index", ctx.iteration);
    rawSetInteger(L, Context, "count", ctx.iterations);
    rawSetInteger(L, Context, "width", ctx.viewportWidth);
    rawSetInteger(L, Context, "height", ctx.viewportHeight);
    rawSetNumber(L, Mouse, "x", self->mouseX_);
    rawSetNumber(L, Mouse, "y", self->mouseY_);
    lua_pushliteral(L, "mouse");
    lua_pushvalue(L, Mouse);
    lua_rawset(L, Context);

    lua_pushvalue(L, Main);
    lua_pushvalue(L, Inputs);
    lua_pushvalue(L, Context);
    lua_call(L, 2, 1);
    const int result = lua_gettop(L);
    if (lua_isnil(L, result)) return 0;
    if (!lua_istable(L, result))
      return luaL_error(L, "main returned a %s; it returns a table of outputs (or nothing)",
                        luaL_typename(L, result));
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kOutputKeys);
    const int keys = lua_gettop(L);
    for (int i = 0; i < outputCount; ++i) {
      lua_rawgeti(L, keys, i + 1);
      lua_rawget(L, result);
    }
    return outputCount;
  }

  LuaSandbox lua_;
  bool booted_ = false, broken_ = false;
  // The strings table in the state holds pushedStrings_[i] where stringCached_[i] is set.
  std::vector<Value> pushedStrings_;
  std::vector<uint8_t> stringCached_, stringDirty_;
  // What frame() reads, set just before the call.
  const ExecutionContext* context_ = nullptr;
  double mouseX_ = 0, mouseY_ = 0;
  bool inputsPushed_ = false;
};

std::unique_ptr<Patch> makeScript(const PatchSpec& spec) {
  std::vector<PortDecl> ins, outs;
  const size_t before = spec.problems ? spec.problems->size() : 0;
  readPorts(spec, "inputs", &ins);
  readPorts(spec, "outputs", &outs);
  const std::string* source = spec.settings.objectForKey("source").stringPtr();
  if (source == nullptr) {
    spec.fail("settings.source", "missing or not a string (the script's Lua text)");
    return nullptr;
  }
  if (spec.problems && spec.problems->size() != before) return nullptr;
  auto patch = std::make_unique<ScriptPatch>(spec.id, ins, outs);
  std::string message;
  if (!patch->compile(*source, &message)) {
    spec.fail("settings.source", message);
    return nullptr;
  }
  return patch;
}

const PatchClassRegistration registration("Script", &makeScript);

}  // namespace
