/*
 * Runs scripts in a Lua state whose memory and work are both bounded: the allocator charges every
 * block to a fixed cap and counts freed bytes as instructions, and a count hook raises once the
 * instruction budget is passed. Library functions that could run unbounded in C are replaced by
 * wrappers that check their arguments first (pattern cost, repeated-string size, table lengths)
 * and then call the library's function, while file, console, bytecode and collector-control entry
 * points are removed or narrowed. Every use of the state goes through LuaSandbox::call, which
 * resets the counters, reinstalls the hook, runs a body in a protected call and reports failure as
 * running out of instructions, out of memory or a plain error carrying a line number. Values enter
 * Lua through luaPushValue and leave through luaToValue, both converting according to the port
 * type, with nesting depth and the total count of table entries limited.
 */
#include "composition/lua_sandbox.h"

#include <lua.hpp>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "composition/lua_pattern_cost.h"
#include "composition/patch_values.h"

// Sections: library wrappers · the state (allocator, hook, calls) · values into Lua · values
// out of Lua.

namespace {

// The hook runs every kHookInterval instructions; a finer interval would only add overhead,
// since the budget is a guard, not a meter.
constexpr int kHookInterval = 1000;
// Structures handed in: deeper levels arrive as nil (property lists stop far earlier).
constexpr int kMaxInputDepth = 64;
// Tables handed out: a table that contains itself, or one shared many times over, would
// otherwise expand without end.
constexpr int kMaxOutputDepth = 32;
// Counted across every nested table one TableReader reads, so a wide structure is refused even
// when each table in it is small.
constexpr size_t kMaxOutputValues = size_t{1} << 20;

// ---------------------------------------------------------------------------------------------
// Library wrappers. Each keeps the library's own function as upvalue 1 and calls it once the
// arguments are known to be harmless.

int forwardToOriginal(lua_State* L) {
  // The original goes beneath the arguments so it receives them unchanged; after lua_call only its
  // results remain on this frame, so the stack top is their count.
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

// string.find searches plainly when asked to (argument 4) or when the pattern has no special
// characters.
template <LuaPatternUse kUse, bool kFind = false>
int guardedPattern(lua_State* L) {
  // luaL_checklstring converts a number argument to a string in its stack slot, so the original
  // matcher sees the same text that is costed here.
  size_t subjectLength = 0, patternLength = 0;
  const char* subject = luaL_checklstring(L, 1, &subjectLength);
  const char* pattern = luaL_checklstring(L, 2, &patternLength);
  LuaPatternUse use = kUse;
  // A true fourth argument or a pattern with no special characters makes this a plain search:
  // find("abc", "b") is costed (3 + 1) × (1 + 1/32).
  if (kFind && (lua_toboolean(L, 4) || luaPatternIsPlain({pattern, patternLength})))
    use = LuaPatternUse::Plain;
  // Passing the limit lets the cost computation stop as soon as it knows the call will be refused.
  const double cost = luaPatternCost({subject, subjectLength}, {pattern, patternLength}, use,
                                     LuaSandbox::kPatternWork);
  // Raising here means the matcher never starts.
  if (cost > LuaSandbox::kPatternWork)
    return luaL_error(L,
                      "pattern too costly for a subject of %I bytes (it could backtrack "
                      "without end); match shorter pieces",
                      static_cast<lua_Integer>(subjectLength));
  return forwardToOriginal(L);
}

int guardedRep(lua_State* L) {
  size_t length = 0, separatorLength = 0;
  // Only the lengths matter, and the separator defaults to an empty string.
  luaL_checklstring(L, 1, &length);
  const lua_Integer count = luaL_checkinteger(L, 2);
  luaL_optlstring(L, 3, "", &separatorLength);
  // The library would loop `count` times copying nothing.
  if (count > 0 && length + separatorLength == 0) {
    lua_pushliteral(L, "");
    return 1;
  }
  // Multiplied in double so a huge count cannot wrap around: a count of 10^9 over a 2-byte string
  // gives 2×10^9 bytes, compared with the cap. One separator per repetition is counted, one more
  // than the result holds.
  if (count > 0 && static_cast<double>(count) * static_cast<double>(length + separatorLength) >
                       static_cast<double>(LuaSandbox::kMemoryCap))
    return luaL_error(L, "string.rep: the result would not fit in a script's memory");
  return forwardToOriginal(L);
}

// table.insert and table.remove shift entries one by one up to the table's length, which
// __len may make up.
int guardedShift(lua_State* L) {
  // Only a table first argument is checked; luaL_len goes through __len and raises when its result
  // is not an integer.
  if (lua_type(L, 1) == LUA_TTABLE) {
    const lua_Integer length = luaL_len(L, 1);
    // Refusing negative lengths and lengths above kMaxTableLength bounds the library's shifting
    // loop.
    if (length < 0 || length > LuaSandbox::kMaxTableLength)
      return luaL_error(L, "a table length of %I is out of a script's range", length);
  }
  return forwardToOriginal(L);
}

int guardedMove(lua_State* L) {
  // The second and third arguments are the first and last indices to move; the span is taken in
  // unsigned arithmetic so an extreme pair such as the smallest and largest integers cannot
  // overflow, and when `to` is below `from` the library moves nothing.
  const lua_Integer from = luaL_checkinteger(L, 2), to = luaL_checkinteger(L, 3);
  if (to >= from && static_cast<lua_Unsigned>(to) - static_cast<lua_Unsigned>(from) >=
                        static_cast<lua_Unsigned>(LuaSandbox::kMaxTableLength))
    return luaL_error(L, "table.move: more entries than a script's table can hold");
  return forwardToOriginal(L);
}

int guardedSetmetatable(lua_State* L) {
  // Only a table metatable is inspected, by raw lookup, so any non-nil __gc field (even false)
  // refuses the call; a nil second argument, which removes the metatable, passes through.
  if (lua_type(L, 2) == LUA_TTABLE) {
    lua_pushliteral(L, "__gc");
    const int type = lua_rawget(L, 2);
    lua_pop(L, 1);
    if (type != LUA_TNIL)
      return luaL_error(L, "setmetatable: __gc metamethods are not available to scripts");
  }
  return forwardToOriginal(L);
}

int countOnlyCollectgarbage(lua_State* L) {
  // The default is "collect", so a call with no argument is refused as well.
  const char* option = luaL_optstring(L, 1, "collect");
  if (std::strcmp(option, "count") != 0)
    return luaL_error(L, "collectgarbage: only \"count\" is available to scripts");
  // Whole KiB plus the leftover bytes as a fraction, the same figure the library reports for
  // "count".
  lua_pushnumber(L, lua_gc(L, LUA_GCCOUNT) + lua_gc(L, LUA_GCCOUNTB) / 1024.0);
  return 1;
}

// xpcall(f, handler, ...) with the handler run once the failed call has unwound, as ordinary
// code. Lua runs a message handler where the error was raised, and the budget's own error is
// raised inside the count hook, where hooks are off: a handler that loops would run forever.
// Scripts have no debug library, so a handler could not look at the unwound stack anyway.
int unwoundXpcall(lua_State* L) {
  // Argument 1 is the function and 2 the handler; any further arguments follow.
  const int count = lua_gettop(L);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  // Room for a copy of the function and of every argument.
  luaL_checkstack(L, count + 2, "too many arguments");
  lua_pushvalue(L, 1);
  // Copies are pushed so the originals, the handler at 2 among them, stay in place for after the
  // call.
  for (int i = 3; i <= count; ++i) lua_pushvalue(L, i);
  // With no message handler the error unwinds completely before the script's handler is touched.
  const int status = lua_pcall(L, count > 2 ? count - 2 : 0, LUA_MULTRET, 0);
  if (status == LUA_OK) {
    lua_pushboolean(L, 1);
    // The results sit above the original arguments; true goes in front of them, and only true and
    // the results are returned.
    lua_insert(L, count + 1);
    return lua_gettop(L) - count;
  }
  if (status != LUA_ERRMEM) {  // as in Lua, running out of memory calls no handler
    // The handler is placed under the error object and called with it; it runs as ordinary code,
    // counted by the hook, and its one result or its own error becomes the second value returned.
    lua_pushvalue(L, 2);
    lua_insert(L, -2);
    lua_pcall(L, 1, 1, 0);  // the handler's result, or its own error
  }
  // Returns false followed by that value.
  lua_pushboolean(L, 0);
  lua_insert(L, -2);
  return 2;
}

// load(text [, chunkname [, mode [, env]]]): text only, whatever the mode asks for.
int textOnlyLoad(lua_State* L) {
  // lua_type is strict, so a number or a reader function is refused as well.
  if (lua_type(L, 1) != LUA_TSTRING)
    return luaL_error(L, "load: only source text can be loaded by scripts");
  size_t length = 0;
  const char* text = lua_tolstring(L, 1, &length);
  const char* name = luaL_optstring(L, 2, "=(load)");
  const bool hasEnvironment = !lua_isnone(L, 4);
  // Mode "t" is forced whatever the third argument says, so binary chunks never load; on failure
  // nil goes under the message, as the library's load returns them.
  if (luaL_loadbufferx(L, text, length, name, "t") != LUA_OK) {
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
  }
  // An explicit nil fourth argument still counts and gives the chunk a nil environment, as the
  // library's load does.
  if (hasEnvironment) {
    lua_pushvalue(L, 4);
    // The first upvalue of a chunk loaded from text is its _ENV; lua_setupvalue pops the value
    // only when it succeeds, so a failure pops it here.
    if (lua_setupvalue(L, -2, 1) == nullptr) lua_pop(L, 1);
  }
  return 1;
}

// `table` must be an absolute index, since values are pushed above it; the old field becomes the
// closure's upvalue 1, which forwardToOriginal calls.
void wrap(lua_State* L, int table, const char* name, lua_CFunction guard) {
  lua_getfield(L, table, name);
  lua_pushcclosure(L, guard, 1);
  lua_setfield(L, table, name);
}

int openLibraries(lua_State* L) {
  // Only these five libraries are opened; io, os, debug, package and coroutine never are.
  const luaL_Reg libraries[] = {{LUA_GNAME, luaopen_base},
                                {LUA_MATHLIBNAME, luaopen_math},
                                {LUA_STRLIBNAME, luaopen_string},
                                {LUA_TABLIBNAME, luaopen_table},
                                {LUA_UTF8LIBNAME, luaopen_utf8}};
  for (const luaL_Reg& library : libraries) {
    // With the global flag set each library is also stored as a global; the copy left on the stack
    // is dropped.
    luaL_requiref(L, library.name, library.func, 1);
    lua_pop(L, 1);
  }
  lua_pushglobaltable(L);
  const int globals = lua_gettop(L);
  // Removes the entry points that reach files, the console or the module loader.
  for (const char* name : {"dofile", "loadfile", "print", "warn", "require"}) {
    lua_pushnil(L);
    lua_setfield(L, globals, name);
  }
  lua_pushcfunction(L, textOnlyLoad);
  lua_setfield(L, globals, "load");
  lua_pushcfunction(L, unwoundXpcall);
  lua_setfield(L, globals, "xpcall");
  lua_pushcfunction(L, countOnlyCollectgarbage);
  lua_setfield(L, globals, "collectgarbage");
  wrap(L, globals, "setmetatable", guardedSetmetatable);

  // Strings' metatable indexes this same table, so method calls get the wrappers too.
  lua_getfield(L, globals, LUA_STRLIBNAME);
  const int string = lua_gettop(L);
  // string.dump is removed, so no script can produce bytecode.
  lua_pushnil(L);
  lua_setfield(L, string, "dump");
  wrap(L, string, "rep", guardedRep);
  // find alone also detects plain searches; match shares its anchoring, gmatch takes "^" literally
  // and gsub anchors.
  wrap(L, string, "find", guardedPattern<LuaPatternUse::Find, true>);
  wrap(L, string, "match", guardedPattern<LuaPatternUse::Find>);
  wrap(L, string, "gmatch", guardedPattern<LuaPatternUse::Iterate>);
  wrap(L, string, "gsub", guardedPattern<LuaPatternUse::Substitute>);

  lua_getfield(L, globals, LUA_TABLIBNAME);
  const int table = lua_gettop(L);
  // insert and remove share one guard, which checks only the table's length.
  wrap(L, table, "insert", guardedShift);
  wrap(L, table, "remove", guardedShift);
  wrap(L, table, "move", guardedMove);
  // Returns no results, so the tables left on the stack go with this frame.
  return 0;
}

int panic(lua_State* L) {
  // Everything that can raise runs in a protected call; reaching this is an engine bug.
  const char* message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "?";
  NSLog("Lua raised outside a protected call: %s", message);
  return 0;  // Lua aborts
}

// Turns an error object into text without calling __tostring, so no script code runs while a
// failure is reported.
std::string errorObjectText(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TSTRING: {
      size_t length = 0;
      const char* text = lua_tolstring(L, index, &length);
      // Copied with its length, so embedded zero bytes survive.
      return std::string(text, length);
    }
    case LUA_TNUMBER: {
      char text[32];
      // "%.14g" is the format Lua itself uses for floats.
      std::snprintf(text, sizeof text, "%.14g", lua_tonumber(L, index));
      return text;
    }
    default:
      return std::string("(error object is a ") + lua_typename(L, lua_type(L, index)) + " value)";
  }
}

// "script:12: attempt to ..." → "line 12: attempt to ...".
std::string withLine(std::string text, const std::string& chunkName) {
  // The text must start with the chunk name immediately followed by ':'.
  if (chunkName.empty() || text.compare(0, chunkName.size(), chunkName) != 0 ||
      text.size() <= chunkName.size() || text[chunkName.size()] != ':')
    return text;
  size_t digits = chunkName.size() + 1, end = digits;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  // No digits, or no colon after them, leaves the text unchanged.
  if (end == digits || end >= text.size() || text[end] != ':') return text;
  size_t rest = end + 1;
  if (rest < text.size() && text[rest] == ' ') ++rest;
  return "line " + text.substr(digits, end - digits) + ": " + text.substr(rest);
}

// Handed to compileBody as light userdata through call; it lives on compile's stack for the whole
// protected call.
struct CompileRequest {
  std::string_view source;
  const char* chunkName;
  const void* key;
};

// Loads text only; a syntax error is raised again so call can report it, and the compiled function
// is stored in the registry under `key`, which pops it.
int compileBody(lua_State* L) {
  const auto* request = static_cast<const CompileRequest*>(lua_touserdata(L, 1));
  if (luaL_loadbufferx(L, request->source.data(), request->source.size(), request->chunkName,
                       "t") != LUA_OK)
    return lua_error(L);
  lua_rawsetp(L, LUA_REGISTRYINDEX, request->key);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The state

void* LuaSandbox::allocate(void* self, void* block, size_t oldSize, size_t newSize) {
  auto* sandbox = static_cast<LuaSandbox*>(self);
  // Lua's allocator contract: newSize 0 frees, anything else is a malloc or realloc.
  const size_t old = block != nullptr ? oldSize : 0;  // without a block, oldSize is a type tag
  if (newSize == 0) {
    std::free(block);
    sandbox->used_ -= old;
    // Memory a script makes and drops again (large strings built, concatenated and thrown
    // away) is work the instruction count does not see: the library does it. It is charged
    // to the same budget when it goes, so such a loop stops as soon as a counting one would;
    // memory that is kept is bounded by the cap instead.
    sandbox->instructions_ += old / kBytesPerInstruction;
    return nullptr;
  }
  // Only growth is checked against the cap, so shrinking and freeing always go through; with 10
  // bytes used, a block grown from 4 to 6 is checked as 12.
  if (newSize > old && sandbox->used_ - old + newSize > kMemoryCap) {
    // The flag lasts for the whole call, so a script that catches this memory error and later
    // fails otherwise is still reported as out of memory.
    sandbox->memoryRefused_ = true;
    return nullptr;
  }
  void* moved = std::realloc(block, newSize);
  if (moved == nullptr) {
    sandbox->memoryRefused_ = true;
    return nullptr;
  }
  // The count changes only after realloc succeeds.
  sandbox->used_ = sandbox->used_ - old + newSize;
  return moved;
}

void LuaSandbox::countHook(lua_State* L, lua_Debug*) {
  // The sandbox pointer was stored in the state's extra space by the constructor.
  LuaSandbox* sandbox = *static_cast<LuaSandbox**>(lua_getextraspace(L));
  // Adds the hook interval in effect, so the count runs ahead of the real instruction count by
  // less than one interval.
  sandbox->instructions_ += static_cast<uint64_t>(lua_gethookcount(L));
  if (sandbox->instructions_ <= kInstructionBudget) return;
  sandbox->budgetExceeded_ = true;
  // From now on every instruction raises: a script that catches the error with pcall cannot
  // run on, since returning from pcall is itself an instruction.
  if (lua_gethookcount(L) != 1) lua_sethook(L, &countHook, LUA_MASKCOUNT, 1);
  lua_pushliteral(L, "instruction budget exceeded");
  // lua_error longjmps to the nearest protected call; this function never returns past here.
  lua_error(L);
}

LuaSandbox::LuaSandbox() {
  // Passing this as the allocator's user data is how allocate reaches the sandbox.
  L_ = lua_newstate(&allocate, this);
  if (L_ == nullptr) return;
  *static_cast<LuaSandbox**>(lua_getextraspace(L_)) = this;
  lua_atpanic(L_, &panic);
  int results = 0;
  // Libraries are opened inside call so their allocations and errors are protected and counted; on
  // failure the state is closed and L_ stays null.
  if (call(&openLibraries, nullptr, &results, nullptr) != Outcome::Ok) {
    lua_close(L_);
    L_ = nullptr;
  }
}

LuaSandbox::~LuaSandbox() {
  if (L_ != nullptr) lua_close(L_);
}

bool LuaSandbox::compile(std::string_view source, const char* chunkName, const void* key,
                         std::string* message) {
  // Lua drops a leading '=' or '@' from the source name it puts in messages, so the stripped name
  // is what withLine must match: "=script" gives messages that start "script:12:".
  chunkName_ = chunkName[0] == '=' || chunkName[0] == '@' ? chunkName + 1 : chunkName;
  CompileRequest request{source, chunkName, key};
  int results = 0;
  // The request's address reaches compileBody as light userdata.
  return call(&compileBody, &request, &results, message) == Outcome::Ok;
}

LuaSandbox::Outcome LuaSandbox::call(int (*body)(lua_State*), void* data, int* results,
                                     std::string* message) {
  // The top is kept so results can be counted and the stack restored after a failure.
  const int top = lua_gettop(L_);
  if (!lua_checkstack(L_, 2)) {
    if (message) *message = "out of stack space";
    return Outcome::Error;
  }
  // Counters are reset so each call has its own budget, and the hook goes back to kHookInterval,
  // undoing the every-instruction hook a previous overrun left.
  instructions_ = 0;
  budgetExceeded_ = false;
  memoryRefused_ = false;
  lua_sethook(L_, &countHook, LUA_MASKCOUNT, kHookInterval);
  lua_pushcfunction(L_, body);
  lua_pushlightuserdata(L_, data);
  // No message handler, so on failure the error object is left on top.
  const int status = lua_pcall(L_, 1, LUA_MULTRET, 0);
  if (status == LUA_OK) {
    *results = lua_gettop(L_) - top;
    return Outcome::Ok;
  }
  Outcome outcome = Outcome::Error;
  // An instruction overrun wins over a memory failure, and a memory refusal seen at any point in
  // the call wins over a plain error.
  if (budgetExceeded_)
    outcome = Outcome::OutOfInstructions;
  else if (status == LUA_ERRMEM || memoryRefused_)
    outcome = Outcome::OutOfMemory;
  if (message) {
    char limit[96];
    switch (outcome) {
      case Outcome::OutOfInstructions:
        std::snprintf(limit, sizeof limit,
                      "stopped after %" PRIu64 " instructions (a loop that never ends?)",
                      kInstructionBudget);
        *message = limit;
        break;
      case Outcome::OutOfMemory:
        // The shift gives whole MiB, rounded down.
        std::snprintf(limit, sizeof limit, "stopped: needs more than %zu MiB of memory",
                      kMemoryCap >> 20);
        *message = limit;
        break;
      default:
        *message = withLine(errorObjectText(L_, -1), chunkName_);
    }
  }
  // Drops the error object on every failure path.
  lua_settop(L_, top);
  return outcome;
}

// ---------------------------------------------------------------------------------------------
// Values into Lua (protected calls only)

namespace {

// Expects the table just below the pushed value.
void setNumberField(lua_State* L, const char* key, double value) {
  lua_pushnumber(L, value);
  lua_setfield(L, -2, key);
}

void pushColor(lua_State* L, const ColorRGBA& c) {
  lua_createtable(L, 0, 4);
  setNumberField(L, "red", c.red);
  setNumberField(L, "green", c.green);
  setNumberField(L, "blue", c.blue);
  setNumberField(L, "alpha", c.alpha);
}

// Only references into `value` are held: a Lua error here unwinds with longjmp.
void pushStructure(lua_State* L, const Value& value, int depth) {
  // Each level of recursion pushes a table, a key and a value; running out raises, which is why
  // values go in only inside protected calls.
  luaL_checkstack(L, 4, "structure nested too deeply");
  switch (value.type()) {
    case Value::Type::Boolean:
      lua_pushboolean(L, value.boolValue());
      return;
    case Value::Type::Integer:
      lua_pushinteger(L, value.longLongValue());
      return;
    case Value::Type::Real:
    case Value::Type::Date:  // seconds since 2001-01-01
      lua_pushnumber(L, value.doubleValue());
      return;
    case Value::Type::String: {
      const std::string& text = *value.stringPtr();
      lua_pushlstring(L, text.data(), text.size());
      return;
    }
    case Value::Type::Data: {
      const Bytes& bytes = *value.dataPtr();
      lua_pushlstring(L, reinterpret_cast<const char*>(bytes.data()), bytes.size());
      return;
    }
    case Value::Type::Array: {
      // Past the depth limit the switch falls through to push nil.
      if (depth >= kMaxInputDepth) break;
      const Value::ArrayT& items = *value.arrayPtr();
      // The size is only a hint to preallocate, so it is capped at INT_MAX.
      lua_createtable(L, static_cast<int>(std::min<size_t>(items.size(), INT_MAX)), 0);
      for (size_t i = 0; i < items.size(); ++i) {
        pushStructure(L, items[i], depth + 1);
        // Lua arrays start at 1.
        lua_rawseti(L, -2, static_cast<lua_Integer>(i) + 1);
      }
      return;
    }
    case Value::Type::Dictionary: {
      if (depth >= kMaxInputDepth) break;
      const Value::DictionaryT& entries = *value.dictionaryPtr();
      lua_createtable(L, 0, static_cast<int>(std::min<size_t>(entries.size(), INT_MAX)));
      for (const auto& entry : entries) {
        lua_pushlstring(L, entry.first.data(), entry.first.size());
        pushStructure(L, entry.second, depth + 1);
        // Raw set, so no metamethod can run.
        lua_rawset(L, -3);
      }
      return;
    }
    case Value::Type::Point: {
      const NSPoint p = value.pointValue();
      lua_createtable(L, 0, 2);
      setNumberField(L, "x", p.x);
      setNumberField(L, "y", p.y);
      return;
    }
    case Value::Type::Size: {
      const NSSize s = value.sizeValue();
      lua_createtable(L, 0, 2);
      setNumberField(L, "width", s.width);
      setNumberField(L, "height", s.height);
      return;
    }
    case Value::Type::Rect: {
      const NSRect r = value.rectValue();
      lua_createtable(L, 0, 4);
      setNumberField(L, "x", r.origin.x);
      setNumberField(L, "y", r.origin.y);
      setNumberField(L, "width", r.size.width);
      setNumberField(L, "height", r.size.height);
      return;
    }
    case Value::Type::Color:
      pushColor(L, value.colorValue());
      return;
    default:  // null, images and events mean nothing to a script
      break;
  }
  lua_pushnil(L);
}

}  // namespace

// The port type, not the value's own type, decides the Lua type pushed.
void luaPushValue(lua_State* L, const Value& value, PortType type) {
  switch (type) {
    case PortType::Boolean:
      lua_pushboolean(L, value.boolValue());
      return;
    case PortType::Index:
      // Negative indices become 0.
      lua_pushinteger(L, std::max<int64_t>(0, value.longLongValue()));
      return;
    case PortType::Number:
      lua_pushnumber(L, readNumber(value, 0));
      return;
    case PortType::String:
      // Strings pass as they are; numbers are written the way Lua writes them, so integer 3 gives
      // "3" and real 3 gives "3.0"; every other value gives an empty string.
      if (value.isString() || value.isNumber()) {
        pushStructure(L, value, 0);
        if (!value.isString()) {
          luaL_tolstring(L, -1, nullptr);
          lua_remove(L, -2);
        }
      } else {
        lua_pushliteral(L, "");
      }
      return;
    case PortType::Color: {
      // A value that does not read as a colour becomes opaque black.
      const ColorRGBA color = readColor(value, ColorRGBA{0, 0, 0, 1});
      pushColor(L, color);
      return;
    }
    case PortType::Structure:
      pushStructure(L, value, 0);
      return;
    case PortType::Image:
      break;
  }
  lua_pushnil(L);
}

// ---------------------------------------------------------------------------------------------
// Values out of Lua (raw reads only: nothing here can raise or allocate in the state)

namespace {

// NaN and infinities become 0.
double finiteOrZero(double d) { return std::isfinite(d) ? d : 0; }

Value numberValue(lua_State* L, int index) {
  if (lua_isinteger(L, index)) return Value::integer(lua_tointeger(L, index));
  return Value::real(finiteOrZero(lua_tonumber(L, index)));
}

std::string numberText(lua_State* L, int index) {
  if (lua_isinteger(L, index)) return std::to_string(lua_tointeger(L, index));
  char text[40];
  const double d = lua_tonumber(L, index);
  std::snprintf(text, sizeof text, "%.14g", d);
  // Lua writes floats with integral values as "2.0"; keep its spelling.
  if (std::isfinite(d) && std::strpbrk(text, ".eE") == nullptr)
    std::strncat(text, ".0", sizeof text - std::strlen(text) - 1);
  return text;
}

// One reader serves one luaToValue call: values_ totals entries across every nested table, and on
// failure `reason` says what went wrong while `path` is built from the innermost table outwards as
// the recursion unwinds.
class TableReader {
 public:
  explicit TableReader(lua_State* L) : L_(L) {}

  bool read(int index, int depth, Value* out) {
    // Absolute, since readTable pushes keys and values that would shift a relative index.
    index = lua_absindex(L_, index);
    switch (lua_type(L_, index)) {
      case LUA_TNIL:
        *out = Value();
        return true;
      case LUA_TBOOLEAN:
        *out = Value::boolean(lua_toboolean(L_, index));
        return true;
      case LUA_TNUMBER:
        *out = numberValue(L_, index);
        return true;
      case LUA_TSTRING: {
        size_t length = 0;
        const char* text = lua_tolstring(L_, index, &length);
        *out = Value::string(std::string(text, length));
        return true;
      }
      case LUA_TTABLE:
        return readTable(index, depth, out);
      default:
        // Functions, userdata and threads have no Value form.
        reason =
            std::string("a ") + lua_typename(L_, lua_type(L_, index)) + " cannot leave the script";
        return false;
    }
  }

  std::string reason;
  std::string path;  // where the reason applies: ".items[3].name"

 private:
  bool readTable(int index, int depth, Value* out) {
    // A table that contains itself reaches this limit instead of recursing without end.
    if (depth >= kMaxOutputDepth) {
      reason = "nested deeper than " + std::to_string(kMaxOutputDepth) +
               " levels (does a table contain itself?)";
      return false;
    }
    // Room for the key, the value and the nested read.
    if (!lua_checkstack(L_, 3)) {
      reason = "nested too deeply";
      return false;
    }
    // Keys are distinct, so positive integer keys whose largest equals their count are 1..n.
    size_t count = 0;
    lua_Integer largest = 0;
    bool sequence = true;
    lua_pushnil(L_);
    while (lua_next(L_, index) != 0) {
      ++count;
      if (sequence) {
        // The first key that is not a positive integer ends the sequence test, but counting goes
        // on.
        if (lua_isinteger(L_, -2) && lua_tointeger(L_, -2) >= 1)
          largest = std::max(largest, lua_tointeger(L_, -2));
        else
          sequence = false;
      }
      lua_pop(L_, 1);
    }
    // Keys 1, 2, 3 give count 3 and largest 3, an array; keys 1, 2, 5 give largest 5, a
    // dictionary; an empty table becomes an empty array.
    sequence = sequence && static_cast<size_t>(largest) == count;
    // Counted before any child is read, so an oversized structure is refused before it is built.
    values_ += count;
    if (values_ > kMaxOutputValues) {
      reason = "more than " + std::to_string(kMaxOutputValues) + " values";
      return false;
    }
    if (sequence) {
      Value::ArrayT items(count);
      lua_pushnil(L_);
      while (lua_next(L_, index) != 0) {
        const lua_Integer key = lua_tointeger(L_, -2);
        // lua_next visits keys in no fixed order, so each item is placed by its key; key − 1 lies
        // in 0..count−1 because the keys are exactly 1..count.
        if (!read(-1, depth + 1, &items[static_cast<size_t>(key - 1)])) {
          // Pops the key and value, leaving the stack as it was on entry.
          lua_pop(L_, 2);
          path = "[" + std::to_string(key) + "]" + path;
          return false;
        }
        lua_pop(L_, 1);
      }
      *out = Value::array(std::move(items));
      return true;
    }
    Value::DictionaryT entries;
    lua_pushnil(L_);
    while (lua_next(L_, index) != 0) {
      std::string key;
      const int keyType = lua_type(L_, -2);
      if (keyType == LUA_TSTRING) {
        size_t length = 0;
        const char* text = lua_tolstring(L_, -2, &length);
        key.assign(text, length);
      } else if (keyType == LUA_TNUMBER) {
        // lua_tolstring would turn a number key into a string in place and break lua_next, so
        // numberText reads it without changing it; key 1 and key "1" both become "1", and the one
        // visited later replaces the other.
        key = numberText(L_, -2);
      } else {
        reason = std::string("a ") + lua_typename(L_, keyType) + " key cannot leave the script";
        lua_pop(L_, 2);
        return false;
      }
      Value item;
      if (!read(-1, depth + 1, &item)) {
        lua_pop(L_, 2);
        path = "." + key + path;
        return false;
      }
      entries[std::move(key)] = std::move(item);
      lua_pop(L_, 1);
    }
    *out = Value::dictionary(std::move(entries));
    return true;
  }

  lua_State* L_;
  size_t values_ = 0;
};

// {red, green, blue, alpha} (missing components 0, a missing alpha 1) or {r, g, b[, a]}.
bool readColorTable(lua_State* L, int index, ColorRGBA* out, std::string* error) {
  index = lua_absindex(L, index);
  if (!lua_checkstack(L, 3)) {
    *error = "out of stack space";
    return false;
  }
  double parts[4] = {0, 0, 0, 1};
  // A non-nil raw [1] selects the array form.
  const bool array = lua_rawgeti(L, index, 1) != LUA_TNIL;
  lua_pop(L, 1);
  if (array) {
    // Three numbers leave alpha at 1: {1, 0.5, 0} is opaque.
    const lua_Unsigned n = lua_rawlen(L, index);
    if (n != 3 && n != 4) {
      *error = "a colour array has 3 or 4 numbers";
      return false;
    }
    for (lua_Unsigned i = 0; i < n; ++i) {
      const bool number = lua_rawgeti(L, index, static_cast<lua_Integer>(i) + 1) == LUA_TNUMBER;
      if (number) parts[i] = finiteOrZero(lua_tonumber(L, -1));
      lua_pop(L, 1);
      if (!number) {
        *error = "colour component " + std::to_string(i + 1) + " is not a number";
        return false;
      }
    }
  } else {
    // Other keys, and keys that are not strings, are ignored; a missing component stays 0 and a
    // missing alpha 1.
    static const char* const kNames[] = {"red", "green", "blue", "alpha"};
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
      if (lua_type(L, -2) == LUA_TSTRING) {
        const char* key = lua_tostring(L, -2);
        for (int i = 0; i < 4; ++i) {
          if (std::strcmp(key, kNames[i]) != 0) continue;
          if (lua_type(L, -1) != LUA_TNUMBER) {
            lua_pop(L, 2);
            *error = std::string("colour component ") + kNames[i] + " is not a number";
            return false;
          }
          parts[i] = finiteOrZero(lua_tonumber(L, -1));
        }
      }
      lua_pop(L, 1);
    }
  }
  *out = ColorRGBA{parts[0], parts[1], parts[2], parts[3]};
  return true;
}

}  // namespace

bool luaToValue(lua_State* L, int index, PortType type, Value* out, std::string* error) {
  const int luaType = lua_type(L, index);
  const bool number = luaType == LUA_TNUMBER, boolean = luaType == LUA_TBOOLEAN;
  switch (type) {
    case PortType::Number:
      // Booleans are accepted as 1 and 0.
      if (number || boolean) {
        *out = Value::real(number ? finiteOrZero(lua_tonumber(L, index))
                                  : (lua_toboolean(L, index) ? 1 : 0));
        return true;
      }
      break;
    case PortType::Index:
      if (number || boolean) {
        int64_t i = 0;
        if (boolean) {
          i = lua_toboolean(L, index);
        } else if (lua_isinteger(L, index)) {
          i = lua_tointeger(L, index);
        } else {
          const double d = std::floor(lua_tonumber(L, index));
          // Floored first; NaN and values ≤ 0 give 0 and values from 9.2e18 up give INT64_MAX, so
          // the cast cannot overflow: 3.7 gives 3 and −2.5 gives 0.
          i = !(d > 0) ? 0 : d >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(d);
        }
        *out = Value::integer(std::max<int64_t>(0, i));
        return true;
      }
      break;
    case PortType::Boolean:
      if (boolean) {
        *out = Value::boolean(lua_toboolean(L, index));
        return true;
      }
      if (number) {
        const double d = lua_tonumber(L, index);
        *out = Value::boolean(d != 0 && !std::isnan(d));
        return true;
      }
      break;
    case PortType::String:
      if (luaType == LUA_TSTRING) {
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        *out = Value::string(std::string(text, length));
        return true;
      }
      // Written as Lua writes it: 2.0 gives "2.0".
      if (number) {
        *out = Value::string(numberText(L, index));
        return true;
      }
      if (boolean) {
        *out = Value::string(lua_toboolean(L, index) ? "true" : "false");
        return true;
      }
      break;
    case PortType::Color:
      if (luaType == LUA_TTABLE) {
        ColorRGBA color;
        // readColorTable has already filled `error`.
        if (!readColorTable(L, index, &color, error)) return false;
        *out = Value::color(color);
        return true;
      }
      break;
    case PortType::Structure: {
      TableReader reader(L);
      if (reader.read(index, 0, out)) return true;
      *error = reader.path.empty() ? reader.reason : "at " + reader.path + ": " + reader.reason;
      return false;
    }
    case PortType::Image:
      *error = "images cannot leave a script";
      return false;
  }
  *error = std::string("expected ") + (type == PortType::Index ? "an " : "a ") +
           portTypeName(type) + ", got a " + lua_typename(L, luaType);
  return false;
}
