// An upper bound on the work Lua's pattern matcher may do for one call, known before it starts.
//
// string.find, match, gmatch and gsub run in C, where the instruction budget of the script
// sandbox cannot reach them, and the matcher backtracks: "a*b" over a long run of "a" is
// quadratic, ".-.-.-x" quartic. The sandbox asks for this bound first and refuses calls above
// its limit, so a script cannot stall a frame inside one library call.
//
// The bound is: start positions (1 when anchored, else the subject's length + 1), times, for
// each item that can try several lengths (`*`, `+`, `-`), the longest run of subject bytes its
// class accepts plus one, times 2 for each optional item (`?`), times the occurrences of the
// opening byte plus one for each `%b`. Plain searches count the bytes compared. It never
// underestimates; it stays small for ordinary patterns on ordinary text, where classes stop at
// word and field boundaries.
#pragma once

#include <string_view>

enum class LuaPatternUse {
  Find,        // string.find / string.match: "^" anchors
  Substitute,  // string.gsub: "^" anchors
  Iterate,     // string.gmatch: "^" is taken literally, every position is a start
  Plain,       // string.find with plain = true, or a pattern without special characters
};

// The bound, or any value above `limit` once the bound is known to exceed it (working out the
// bound stops there: it is itself linear in the subject per backtracking item). Malformed
// patterns give 0: the matcher reports them itself without doing any work.
double luaPatternCost(std::string_view subject, std::string_view pattern, LuaPatternUse use,
                      double limit);

// True when the pattern has none of Lua's special characters, so find does a plain search.
bool luaPatternIsPlain(std::string_view pattern);
