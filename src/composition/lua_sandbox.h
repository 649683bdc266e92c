// The Lua 5.4 state behind the Script and Math patches: what scripts can reach, how much they
// may do per call, and how values cross between the engine and Lua.
//
// Reachable: the base functions that only compute (assert, error, getmetatable, ipairs, next,
// pairs, pcall, rawequal, rawget, rawlen, rawset, select, setmetatable, tonumber, tostring,
// type, xpcall, _G, _VERSION), `load` for text chunks only, collectgarbage("count"), and the
// math, string (without dump), table and utf8 libraries. Nothing reaches files, processes, the
// environment, native libraries, bytecode or the debug interface; each patch has a state of
// its own, so scripts cannot see each other either.
//
// Limits per call into the state (`call`): kInstructionBudget virtual-machine instructions,
// counted across everything the call runs, and kMemoryCap bytes for the whole state. Library
// functions whose work in C is not bounded by memory are wrapped so that they refuse work the
// budget could not stop: pattern matching above kPatternWork (see lua_pattern_cost.h),
// string.rep of empty pieces, and table.insert/remove/move over more than kMaxTableLength
// entries (a table's length can come from __len). Two places where Lua runs script code with
// hooks switched off are closed: setmetatable refuses __gc (finalisers), and xpcall runs its
// message handler once the failed call has unwound, instead of inside the count hook that
// raised the budget's error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "composition/composition_format.h"
#include "platform/foundation.h"

struct lua_State;

class LuaSandbox {
 public:
  // About 30 ms of plain Lua on a desktop core: a runaway script costs a few frames' time per
  // frame, never the player.
  static constexpr uint64_t kInstructionBudget = 10'000'000;
  // Memory freed during a call counts against the budget: one instruction per this many bytes.
  static constexpr size_t kBytesPerInstruction = 16;
  static constexpr size_t kMemoryCap = size_t{64} << 20;
  // Estimated matcher steps for one pattern call (about 0.1 s in the worst case).
  static constexpr double kPatternWork = 5e7;
  // More entries than a table of numbers under kMemoryCap can hold.
  static constexpr int64_t kMaxTableLength = int64_t{1} << 23;

  enum class Outcome { Ok, Error, OutOfInstructions, OutOfMemory };

  LuaSandbox();
  ~LuaSandbox();
  LuaSandbox(const LuaSandbox&) = delete;
  LuaSandbox& operator=(const LuaSandbox&) = delete;

  // False when the state could not be made (the process is out of memory).
  bool ok() const { return L_ != nullptr; }
  lua_State* state() const { return L_; }
  size_t memoryInUse() const { return used_; }

  // Compiles `source` as text (a binary chunk is refused) with the sandbox's globals as its
  // environment and keeps the function in the registry under `key` (any unique address).
  // Nothing runs. Errors read "line N: message".
  bool compile(std::string_view source, const char* chunkName, const void* key,
               std::string* message);

  // Runs body(L) as a protected call under the limits, with `data` as its only argument (a
  // light userdata). On Ok, what body returned is left on the stack for the caller to read and
  // pop; otherwise the stack is as before and *message says why: Lua's message with "line N: "
  // for errors in the compiled chunk, or which limit stopped the call.
  //
  // Lua unwinds errors with longjmp: body must not hold C++ objects with destructors across
  // Lua calls that can raise, nor throw.
  Outcome call(int (*body)(lua_State*), void* data, int* results, std::string* message);

 private:
  static void* allocate(void* self, void* block, size_t oldSize, size_t newSize);
  static void countHook(lua_State* L, struct lua_Debug* ar);

  lua_State* L_ = nullptr;
  size_t used_ = 0;
  bool memoryRefused_ = false;
  uint64_t instructions_ = 0;
  bool budgetExceeded_ = false;
  std::string chunkName_;
};

// Engine values → Lua, by port type: Number a float, Index an integer, Boolean a boolean,
// String a string, Color a table {red, green, blue, alpha}, Structure the value's natural
// shape (arrays as sequences 1..n, dictionaries as tables with string keys, data as strings,
// points {x, y}, sizes {width, height}, rects {x, y, width, height}, colours as above; null,
// images and events as nil). Allocates in the state: call only inside LuaSandbox::call.
void luaPushValue(lua_State* L, const Value& value, PortType type);

// Lua → engine value for a port of `type` (see docs/composition-format.md, Script). Reads with
// raw access only and never allocates in the state, so it is safe outside a protected call.
// False with *error for what the port cannot take: the caller keeps the port's last value.
bool luaToValue(lua_State* L, int index, PortType type, Value* out, std::string* error);
