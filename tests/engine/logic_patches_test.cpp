// The logic patches: Script (values both ways, state, limits, the sandbox), Math, LFO and
// Interpolation, run through a renderer with published ports, and the problems their settings
// can have. The pattern-cost bound the sandbox relies on is checked on its own.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include "composition/composition_format.h"
#include "composition/lua_pattern_cost.h"
#include "composition/lua_sandbox.h"
#include "composition/patch.h"
#include "render_harness.h"

namespace {

using engine_testing::Stage;

Value str(const std::string& s) { return Value::string(s); }
Value num(double d) { return Value::real(d); }
Value list(Value::ArrayT items) { return Value::array(std::move(items)); }
Value dict(Value::DictionaryT entries) { return Value::dictionary(std::move(entries)); }

// Every entry carries settings and inputs dictionaries, empty when not given. So patch("s",
// "Script") has a settings dictionary with no source in it.
Value patch(const char* id, const char* cls, Value::DictionaryT settings = {},
            Value::DictionaryT inputs = {}) {
  return dict({{"id", str(id)},
               {"class", str(cls)},
               {"settings", dict(std::move(settings))},
               {"inputs", dict(std::move(inputs))}});
}

// Each end is either "patch.port" or the bare key of a published port, as in conn("s.out", "out").
Value conn(const std::string& from, const std::string& to) {
  return dict({{"from", str(from)}, {"to", str(to)}});
}

Value port(const std::string& key, const std::string& type) {
  return dict({{"key", str(key)}, {"type", str(type)}});
}

Value composition(Value::ArrayT patches, Value::ArrayT connections, Value::ArrayT inputs,
                  Value::ArrayT outputs) {
  return dict({{"inputs", list(std::move(inputs))},
               {"outputs", list(std::move(outputs))},
               {"patches", list(std::move(patches))},
               {"connections", list(std::move(connections))}});
}

// ins and outs map port names to type names such as "Number" or "Structure". They go into the
// settings, and the patch's own inputs dictionary stays empty.
Value script(const char* id, const std::string& source, Value::DictionaryT ins,
             Value::DictionaryT outs) {
  return patch(id, "Script",
               {{"source", str(source)},
                {"inputs", dict(std::move(ins))},
                {"outputs", dict(std::move(outs))}});
}

// A composition of one patch whose `port` output is published as "out".
Value publishing(Value entry, const std::string& port = "value") {
  // The connection is built from the entry's own id. Patch "m" with port "result" is wired as
  // "m.result" to "out", which is always published as a Number.
  const std::string id = entry.objectForKey("id").stringValue();
  return composition({std::move(entry)}, {conn(id + "." + port, "out")}, {},
                     {::port("out", "Number")});
}

// Counts lines, not occurrences, so a line that names the text twice counts once. A last line
// without a newline is still searched, and an empty log gives 0.
int linesMentioning(const std::string& log, const std::string& text) {
  int n = 0;
  for (size_t start = 0; start < log.size();) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    if (log.substr(start, end - start).find(text) != std::string::npos) ++n;
    start = end + 1;
  }
  return n;
}

// The problems a composition of this one patch has when decoded.
std::vector<FormatProblem> problemsOf(const Value& entry) {
  // No ports or connections are added, so every problem returned comes from the entry itself.
  CompositionModel model;
  return decodeComposition(composition({entry}, {}, {}, {}), model);
}

// One frame of a Script patch made by its factory, outside any renderer: main's body is given,
// its `out` output is a Structure.
struct ScriptRun {
  bool ok = false;
  std::string log;
  Value out;
};
ScriptRun runOnce(const std::string& body) {
  std::vector<FormatProblem> problems;
  const std::string source = "function main(inputs, ctx)\n" + body + "\nend\n";
  PatchSpec spec{"s",
                 dict({{"source", str(source)}, {"outputs", dict({{"out", str("Structure")}})}}),
                 {},
                 "patches.s",
                 &problems};
  std::unique_ptr<Patch> p = patchFactory("Script")(spec);
  ScriptRun run;
  if (!p || !problems.empty()) {
    run.log = problems.empty() ? "no patch" : problems.front().text();
    return run;
  }
  ExecutionContext ctx;
  ctx.generation = 1;
  // Script failures are written to stderr, not returned, so the log is taken from there.
  testing::internal::CaptureStderr();
  run.ok = p->execute(ctx);
  run.log = testing::internal::GetCapturedStderr();
  // out is the only declared output, so it sits in the first slot.
  run.out = p->outputs[0];
  return run;
}

// ---------------------------------------------------------------------------------------------
// Script: values

TEST(ScriptPatch, ValuesCrossInBothDirectionsByPortType) {
  // Mixes integers, floats, strings and a boolean with arrays nested three levels deep, so the
  // round trip crosses several kinds at several depths.
  const Value nested =
      dict({{"list", list({Value::integer(1), num(2.5), str("three")})},
            {"info", dict({{"name", str("box")},
                           {"flags", list({Value::boolean(true)})},
                           {"deep", list({list({list({Value::integer(7)})})})}})}});
  struct Case {
    const char* name;
    const char* inType;
    Value input;
    const char* expression;  // over `v`, the input
    const char* outType;
    Value expected;
  };
  // Worked examples follow. The string made of h and two escaped bytes is three bytes long, so #v
  // is 3. A Number that arrives as the integer 3 is a float in the script, so v / 2 is 1.5. A
  // colour returned as three numbers gets alpha 1. A table with both list and named entries leaves
  // as a dictionary with keys "1", "2" and "x". Sent to an Index, 2.7 becomes 2 and -5 becomes 0.
  // The Number 2 is the float 2.0 in the script, so it reads back as "2.0".
  const Case cases[] = {
      {"boolean", "Boolean", Value::boolean(true), "not v", "Boolean", Value::boolean(false)},
      {"index arrives as an integer", "Index", Value::integer(7),
       "math.type(v) == 'integer' and v + 1 or -1", "Index", Value::integer(8)},
      {"number arrives as a float", "Number", Value::integer(3),
       "math.type(v) == 'float' and v / 2 or -1", "Number", num(1.5)},
      {"string bytes", "String", str("h\xC3\xA9"), "v .. '!' .. #v", "String", str("h\xC3\xA9!3")},
      {"colour fields", "Color", list({num(0.1), num(0.2), num(0.3), num(0.4)}),
       "{red = v.blue, green = v.green, blue = v.red, alpha = v.alpha}", "Color",
       Value::color({0.3, 0.2, 0.1, 0.4})},
      {"colour out as an array", "Color", Value::color({1, 0.5, 0.25, 0.5}),
       "{v.red, v.green, v.blue}", "Color", Value::color({1, 0.5, 0.25, 1})},
      {"structure round trip", "Structure", nested, "v", "Structure", nested},
      {"structure members", "Structure", nested,
       "{first = v.list[1], count = #v.list, name = v.info.name, deep = v.info.deep[1][1][1]}",
       "Structure",
       dict({{"first", Value::integer(1)},
             {"count", Value::integer(3)},
             {"name", str("box")},
             {"deep", Value::integer(7)}})},
      {"point in a structure", "Structure", list({Value::point({3, 4})}), "{v[1].x + v[1].y}",
       "Structure", list({num(7)})},
      {"empty table is an empty array", "Number", num(0), "{}", "Structure", list({})},
      {"mixed keys make a dictionary", "Number", num(0), "{10, 20, x = 3}", "Structure",
       dict({{"1", Value::integer(10)}, {"2", Value::integer(20)}, {"x", Value::integer(3)}})},
      {"holes make a dictionary", "Number", num(0), "{[1] = 'a', [3] = 'c'}", "Structure",
       dict({{"1", str("a")}, {"3", str("c")}})},
      {"float keys keep Lua's spelling", "Number", num(0), "{[1.5] = true}", "Structure",
       dict({{"1.5", Value::boolean(true)}})},
      {"non-finite number is 0", "Number", num(0), "1 / v", "Number", num(0)},
      {"not-a-number is 0", "Number", num(0), "v / v", "Number", num(0)},
      {"non-finite inside a structure is 0", "Number", num(0), "{1 / v, -1 / v}", "Structure",
       list({num(0), num(0)})},
      {"negative index is 0", "Number", num(-5), "v", "Index", Value::integer(0)},
      {"fractional index rounds down", "Number", num(2.7), "v", "Index", Value::integer(2)},
      {"number to boolean", "Number", num(0), "v", "Boolean", Value::boolean(false)},
      {"integer to string", "Number", num(0), "3", "String", str("3")},
      {"float to string", "Number", num(2), "v", "String", str("2.0")},
      {"boolean to number", "Boolean", Value::boolean(true), "v", "Number", num(1)},
      {"string input from a number", "String", Value::integer(42), "v .. ''", "String", str("42")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // main takes the one input as v and returns the case's expression as out, so each case is only
    // an expression over v.
    const std::string source = std::string(
                                   "function main(inputs)\n  local v = inputs.v\n"
                                   "  return {out = ") +
                               c.expression + "}\nend\n";
    // A fresh Stage per case keeps one script's globals from reaching the next case.
    Stage stage(
        composition({script("s", source, {{"v", str(c.inType)}}, {{"out", str(c.outType)}})},
                    {conn("v", "s.v"), conn("s.out", "out")}, {port("v", c.inType)},
                    {port("out", c.outType)}),
        8, 8);
    ASSERT_TRUE(stage.ok()) << stage.error();
    stage.set("v", c.input);
    stage.render(0);
    // Converted or clamped values, such as a division by zero that leaves as 0, do not fail the
    // frame.
    EXPECT_TRUE(stage.lastResult());
    EXPECT_TRUE(stage.output("out").isEqual(c.expected))
        << stage.output("out").description() << " instead of " << c.expected.description();
  }
}

TEST(ScriptPatch, KeepsStateAndSeesTheFrame) {
  // frames is a chunk local and total is a global, and both must survive between frames. kept is
  // returned only on the first frame, yet every frame expects 5. So an output a frame does not
  // return keeps its previous value.
  const char* source = R"(
local frames = 0
function main(inputs, ctx)
  frames = frames + 1
  total = (total or 0) + inputs.n
  local seen = inputs.t
  inputs.t = "scribbled"  -- must not be what the next frame sees
  local out = {frames = frames, total = total, seen = seen, time = ctx.time,
               mouse = ctx.mouse.x + 10 * ctx.mouse.y, size = ctx.width * 1000 + ctx.height,
               pass = ctx.index * 100 + ctx.count}
  if frames == 1 then out.kept = 5 end
  return out
end
)";
  Value::DictionaryT outs{{"frames", str("Number")}, {"total", str("Number")},
                          {"seen", str("String")},   {"time", str("Number")},
                          {"mouse", str("Number")},  {"size", str("Number")},
                          {"pass", str("Number")},   {"kept", str("Number")}};
  // Each output is published under its own name and wired from s.<name>, so the published ports
  // follow outs entry for entry.
  Value::ArrayT published, connections{conn("n", "s.n"), conn("t", "s.t")};
  for (const auto& [key, type] : outs) {
    published.push_back(port(key, type.stringValue()));
    connections.push_back(conn("s." + key, key));
  }
  Stage stage(composition({script("s", source, {{"n", str("Number")}, {"t", str("String")}}, outs)},
                          connections, {port("n", "Number"), port("t", "String")}, published),
              32, 16);
  ASSERT_TRUE(stage.ok()) << stage.error();
  const std::string longText(200, 'x');  // longer than Lua interns
  stage.set("t", str(longText));
  struct Frame {
    double time, n, mouseX, mouseY;
    double frames, total;
  };
  // total adds up n: 1, then 1 + 2 = 3, then 3 + 4 = 7. frames counts 1, 2, 3 because main runs
  // once per render.
  const Frame frames[] = {{0.5, 1, 0.25, 0.5, 1, 1}, {1.5, 2, 1, 0, 2, 3}, {2.5, 4, 0, 1, 3, 7}};
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.time);
    stage.set("n", num(f.n));
    MutableDictionary arguments;
    // The mouse position reaches the script as ctx.mouse through this argument. For example, (1,
    // 0) gives 1 + 10 * 0 = 1 on the mouse output.
    arguments.setObject(Value::point({f.mouseX, f.mouseY}), "QCRuntimeMouseLocationKey");
    stage.render(f.time, arguments);
    ASSERT_TRUE(stage.lastResult());
    EXPECT_EQ(stage.output("frames").doubleValue(), f.frames);
    EXPECT_EQ(stage.output("total").doubleValue(), f.total);
    EXPECT_EQ(stage.output("seen").stringValue(), longText);
    EXPECT_EQ(stage.output("time").doubleValue(), f.time);
    EXPECT_EQ(stage.output("mouse").doubleValue(), f.mouseX + 10 * f.mouseY);
    // The 32 by 16 stage gives 32 * 1000 + 16.
    EXPECT_EQ(stage.output("size").doubleValue(), 32016);
    EXPECT_EQ(stage.output("pass").doubleValue(), 1);  // index 0 of 1 outside an iterator
    EXPECT_EQ(stage.output("kept").doubleValue(), 5);  // returned at the first frame only
  }
}

// ---------------------------------------------------------------------------------------------
// Script: limits

// A stuck script beside a healthy one: the frame completes, the healthy one runs every frame,
// and the stuck one is reported once with its id and the limit that stopped it.
void expectStoppedButFramesGoOn(const char* name, const std::string& source, const char* reason) {
  // stderr is captured across both renders. So the count of 1 below means the second frame does
  // not log the stop again, even though it still reports failure.
  SCOPED_TRACE(name);
  Stage stage(composition({script("stuck", source, {}, {{"out", str("Number")}}),
                           script("alive", "function main(i, ctx) return {t = ctx.time} end", {},
                                  {{"t", str("Number")}})},
                          {conn("stuck.out", "stuck"), conn("alive.t", "alive")}, {},
                          {port("stuck", "Number"), port("alive", "Number")}),
              8, 8);
  ASSERT_TRUE(stage.ok()) << stage.error();
  testing::internal::CaptureStderr();
  stage.render(1);
  const bool first = stage.lastResult();
  const double aliveFirst = stage.output("alive").doubleValue();
  stage.render(2);
  const bool second = stage.lastResult();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(first);
  EXPECT_FALSE(second);
  // alive outputs ctx.time, so it reads 1 and then 2: it ran in both frames despite the stuck
  // patch beside it.
  EXPECT_EQ(aliveFirst, 1);
  EXPECT_EQ(stage.output("alive").doubleValue(), 2);
  // The stuck script never reaches its return, so its published output never gets a value.
  EXPECT_TRUE(stage.output("stuck").isNull());
  EXPECT_EQ(linesMentioning(log, "Patch stuck"), 1) << log;
  EXPECT_EQ(linesMentioning(log, reason), 1) << log;
}

TEST(ScriptPatch, RunawayScriptsAreStopped) {
  struct Case {
    const char* name;
    const char* body;
  };
  // Every case must be stopped by the instruction limit. That includes loops inside a library
  // callback, inside a pcall or an error handler, and in a close method run on scope exit. It also
  // includes code that spends its time in string building with few instructions.
  const Case cases[] = {
      {"plain loop", "while true do end"},
      {"loop that catches the stop", "while true do pcall(function() while true do end end) end"},
      {"handler that loops too",
       "xpcall(function() while true do end end, function() while true do end end)"},
      {"endless tail calls", "local function f() return f() end f()"},
      {"loop over a huge range", "for i = 1, math.maxinteger do end"},
      {"loop in a gsub callback", "(('x'):rep(100)):gsub('.', function() while true do end end)"},
      {"loop in a sort comparator", "table.sort({3, 2, 1}, function(a, b) while true do end end)"},
      {"loop in a loaded chunk", "load('while true do end')()"},
      {"loop in a close method",
       "do local x <close> = setmetatable({}, {__close = function() while true do end end}) end"},
      // Few instructions, much work in the library: large strings made and dropped.
      {"loop that makes big strings",
       "local t = {} while true do t[0] = ('x'):rep(4097) .. #t end"},
  };
  // The body goes into main ahead of a return that is never reached. The expected reason for every
  // case is the instruction limit.
  for (const Case& c : cases)
    expectStoppedButFramesGoOn(
        c.name, std::string("function main()\n") + c.body + "\nreturn {out = 1}\nend\n",
        "instructions");
  // At the top level the script never gets going, and says so once.
  expectStoppedButFramesGoOn("top level", "while true do end", "instructions");
}

TEST(ScriptPatch, MemoryBombsAreStopped) {
  struct Case {
    const char* name;
    const char* body;
  };
  // Both grow without bound, and the log must name the memory limit in MiB.
  const Case cases[] = {
      {"growing table", "local t = {} while true do t[#t + 1] = ('x'):rep(1000) .. #t end"},
      {"doubling string", "local s = 'x' while true do s = s .. s end"},
  };
  for (const Case& c : cases)
    expectStoppedButFramesGoOn(
        c.name, std::string("function main()\n") + c.body + "\nreturn {out = 1}\nend\n", "MiB");
}

TEST(ScriptPatch, StateStaysUsableAfterRunningOutOfMemory) {
  // The first frame fills memory inside main and fails. The second frame builds about 1000 strings
  // of about 1000 bytes each, so it only succeeds if that memory was given back. frames must read
  // 2, so the chunk local also survived the failed frame.
  const char* source = R"(
local frames = 0
function main()
  frames = frames + 1
  if frames == 1 then
    local t = {}
    while true do t[#t + 1] = ('x'):rep(1000) .. #t end
  end
  local t = {}
  for i = 1, 1000 do t[i] = ('y'):rep(1000) .. i end  -- needs the memory back
  return {out = frames}
end
)";
  Stage stage(composition({script("s", source, {}, {{"out", str("Number")}})},
                          {conn("s.out", "out")}, {}, {port("out", "Number")}),
              8, 8);
  ASSERT_TRUE(stage.ok()) << stage.error();
  testing::internal::CaptureStderr();
  stage.render(0);
  EXPECT_FALSE(stage.lastResult());
  stage.render(1);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(stage.lastResult()) << log;
  EXPECT_EQ(stage.output("out").doubleValue(), 2);
}

// ---------------------------------------------------------------------------------------------
// Script: the sandbox

TEST(ScriptSandbox, EscapesFailWithAnError) {
  struct Case {
    const char* name;
    const char* body;
    const char* error;  // part of the logged reason
  };
  const Case cases[] = {
      {"io", "io.open('/tmp/zz_escape', 'w')", "global 'io'"},
      {"os", "os.execute('touch /tmp/zz_escape')", "global 'os'"},
      {"os through _G", "_G.os.exit(3)", "field 'os'"},
      {"os through rawget", "rawget(_G, 'os').exit(3)", "a nil value"},
      {"require", "require('io')", "global 'require'"},
      {"package.loadlib", "package.loadlib('libc.so.6', 'system')", "global 'package'"},
      {"dofile", "dofile('/etc/passwd')", "global 'dofile'"},
      {"loadfile", "loadfile('/etc/passwd')", "global 'loadfile'"},
      {"binary chunk through load",
       "local f, e = load('\\27Lua\\84\\0\\25\\147', 'x', 'b') error(e)", "binary chunk"},
      {"load from a reader function", "load(function() return nil end)", "only source text"},
      {"string.dump", "string.dump(main)", "field 'dump'"},
      {"dump as a string method", "('').dump(main)", "field 'dump'"},
      {"dump through the string metatable", "getmetatable('').__index.dump(main)", "'dump'"},
      {"string metatable rerouted to globals",
       "getmetatable('').__index = function(_, k) return _G[k] end return ('').io.open('x')",
       "field 'io'"},
      {"debug", "debug.getinfo(1)", "global 'debug'"},
      {"coroutines", "coroutine.create(main)", "global 'coroutine'"},
      {"collectgarbage stop", "collectgarbage('stop')", "only \"count\""},
      {"collectgarbage by default", "collectgarbage()", "only \"count\""},
      {"finaliser out of the budget's reach",
       "setmetatable({}, {__gc = function() while true do end end})", "__gc"},
      {"_ENV replaced", "local _ENV = setmetatable({}, {__index = _G}) os.exit(3)", "'os'"},
      {"print to the terminal", "print('hello')", "global 'print'"},
      {"string.rep beyond memory", "string.rep('x', 2^40)", "would not fit"},
      {"backtracking pattern", "string.rep('a', 30000):find('a*b')", "pattern too costly"},
      {"nested backtracking", "string.rep('a', 200):match('.-.-.-.-b')", "pattern too costly"},
      {"huge plain search", "string.rep('a', 100000):find(string.rep('a', 50000) .. 'b', 1, true)",
       "pattern too costly"},
      {"gmatch on a runaway pattern", "for w in string.rep('a', 30000):gmatch('a*b') do end",
       "pattern too costly"},
      {"insert into a table that claims to be huge",
       "table.insert(setmetatable({}, {__len = function() return math.maxinteger end}), 1, 0)",
       "out of a script's range"},
      {"remove from a table with a negative length",
       "table.remove(setmetatable({}, {__len = function() return -1 end}), -1e15)",
       "out of a script's range"},
      {"move of a huge range", "table.move({}, 1, math.maxinteger, 2)", "table.move"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptRun run = runOnce(c.body);
    EXPECT_FALSE(run.ok);
    EXPECT_NE(run.log.find(c.error), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("line 2:"), std::string::npos) << run.log;
  }
  // None of the io or os cases may have created the file they name.
  EXPECT_FALSE(std::filesystem::exists("/tmp/zz_escape"));
}

TEST(ScriptSandbox, WhatScriptsMayUseStillWorks) {
  struct Case {
    const char* name;
    const char* expression;
    Value expected;
  };
  // These use the same libraries within their limits. rep of an empty string by 1e15 has length 0.
  // gsub over 2000 repeats of "word" and two spaces makes 2000 substitutions. print or error picks
  // error, because print is not a global in the sandbox.
  const Case cases[] = {
      {"math", "math.floor(math.sin(math.pi / 2) * 10 + 0.5)", Value::integer(10)},
      {"string format", "string.format('%05.1f|%s', 3.14159, 'x')", str("003.1|x")},
      {"string methods", "('abc'):upper():rep(2, '-')", str("ABC-ABC")},
      {"empty rep of a huge count", "#string.rep('', 1e15)", Value::integer(0)},
      {"find gives positions", "{('hello world'):find('o w')}",
       list({Value::integer(5), Value::integer(7)})},
      {"plain find of specials", "{('a.b'):find('.', 1, true)}",
       list({Value::integer(2), Value::integer(2)})},
      {"match with captures", "{('key = value'):match('^(%w+)%s*=%s*(%w+)$')}",
       list({str("key"), str("value")})},
      {"gmatch over pairs",
       "(function() local t = {} for k, v in ('a=1, b=2'):gmatch('(%w+)=(%w+)') do "
       "t[#t + 1] = k .. v end return table.concat(t, ' ') end)()",
       str("a1 b2")},
      {"gsub on a long text", "select(2, string.rep('word  ', 2000):gsub('%s+', ' '))",
       Value::integer(2000)},
      {"balanced match", "('f(a(b)c) g'):match('%b()')", str("(a(b)c)")},
      {"table functions",
       "(function() local t = {5, 1, 4} table.sort(t) table.insert(t, 1, 0) table.remove(t) "
       "return table.concat(table.move(t, 1, 3, 1, {}), ',') end)()",
       str("0,1,4")},
      {"utf8", "utf8.len('h\\u{E9}llo') .. utf8.char(233)", str("5\xC3\xA9")},
      {"pcall catches ordinary errors", "select(2, pcall(error, 'oops', 0))", str("oops")},
      {"xpcall hands the error to its handler",
       "select(2, xpcall(error, function(m) return 'handled ' .. m end, 'oops', 0))",
       str("handled oops")},
      {"xpcall passes arguments and results",
       "{xpcall(function(a, b) return a + b, a * b end, print or error, 3, 4)}",
       list({Value::boolean(true), Value::integer(7), Value::integer(12)})},
      {"load of text with an environment", "load('return x * 2', 'c', 't', {x = 21})()",
       Value::integer(42)},
      {"memory in use", "collectgarbage('count') > 0", Value::boolean(true)},
      {"metatables without finalisers",
       "setmetatable({}, {__index = function(_, k) return k .. '!' end}).hi", str("hi!")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each expression becomes the whole body of main as the value of out.
    ScriptRun run = runOnce(std::string("return {out = ") + c.expression + "}");
    EXPECT_TRUE(run.ok) << run.log;
    EXPECT_TRUE(run.out.isEqual(c.expected))
        << run.out.description() << " instead of " << c.expected.description();
  }
}

TEST(ScriptPatch, ErrorsNameTheirPlace) {
  struct Case {
    const char* name;
    Value entry;
    const char* place;    // empty: no problem when the composition is read
    const char* message;  // part of the problem, or of the log of the first frame
  };
  // Cases with a place fail when the composition is decoded; the others decode cleanly and fail
  // only when main runs. In "shared table blown up", 25 rounds of t = {t, t} make only 26 tables
  // nested 26 deep, under the depth limit of 32. Yet the innermost table is reached 2^25 times, so
  // the limit that fires is on the number of values.
  const Case cases[] = {
      {"syntax error with its line",
       script("s", "function main()\n  local x = 1\n  return {out = x +}\nend", {}, {}),
       "patches.s.settings.source", "line 3:"},
      {"binary chunk as source", script("s", "\x1bLua\x54", {}, {}), "patches.s.settings.source",
       "binary chunk"},
      {"no source", patch("s", "Script"), "patches.s.settings.source", "missing"},
      {"unknown port type", script("s", "", {{"v", str("Vector")}}, {}),
       "patches.s.settings.inputs.v", "expected Boolean"},
      {"image port", script("s", "", {}, {{"pic", str("Image")}}), "patches.s.settings.outputs.pic",
       "images"},
      {"ports not a dictionary",
       patch("s", "Script", {{"source", str("")}, {"inputs", list({str("a")})}}),
       "patches.s.settings.inputs", "not a dictionary"},
      {"no main", script("s", "x = 1", {}, {{"out", str("Number")}}), "",
       "no global function main"},
      {"top-level error with its line",
       script("s", "\n\nerror('setup failed')", {}, {{"out", str("Number")}}), "",
       "line 3: setup failed"},
      {"runtime error with its line",
       script("s", "function main()\n  return nil + 1\nend", {}, {{"out", str("Number")}}), "",
       "line 2:"},
      {"main returns a number",
       script("s", "function main() return 4 end", {}, {{"out", str("Number")}}), "",
       "main returned a number"},
      {"function in a structure",
       script("s", "function main() return {out = {list = {1, print or main}}} end", {},
              {{"out", str("Structure")}}),
       "", "output out: at .list[2]: a function cannot leave the script"},
      {"table that contains itself",
       script("s", "function main() local t = {} t.t = t return {out = t} end", {},
              {{"out", str("Structure")}}),
       "", "nested deeper than 32"},
      {"shared table blown up",
       script("s",
              "function main() local t = {1} for i = 1, 25 do t = {t, t} end return {out = t} end",
              {}, {{"out", str("Structure")}}),
       "", "values"},
      {"colour with a word in it",
       script("s", "function main() return {out = {red = 'high'}} end", {},
              {{"out", str("Color")}}),
       "", "colour component red is not a number"},
      {"table for a number",
       script("s", "function main() return {out = {}} end", {}, {{"out", str("Number")}}), "",
       "output out: expected a Number, got a table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FormatProblem> problems = problemsOf(c.entry);
    // A non-empty place means the problem is found at decode time, and there must be exactly one
    // problem, at that place.
    if (*c.place) {
      ASSERT_EQ(problems.size(), 1u);
      EXPECT_EQ(problems.front().place, c.place) << problems.front().text();
      EXPECT_NE(problems.front().message.find(c.message), std::string::npos)
          << problems.front().text();
      continue;
    }
    ASSERT_TRUE(problems.empty()) << problems.front().text();
    // Pulled through a published output: a patch nothing reads does not run.
    Stage stage(composition({c.entry}, {conn("s.out", "out")}, {}, {port("out", "Structure")}), 8,
                8);
    ASSERT_TRUE(stage.ok()) << stage.error();
    testing::internal::CaptureStderr();
    stage.render(0);
    const bool first = stage.lastResult();
    stage.render(1);
    const std::string log = testing::internal::GetCapturedStderr();
    // Both renders are captured, so a message counted once is logged only on the first failing
    // frame, while the frame result shows the failure.
    EXPECT_FALSE(first);
    EXPECT_EQ(linesMentioning(log, c.message), 1) << log;
    EXPECT_EQ(linesMentioning(log, "Patch s:"), 1) << log;
  }
}

// ---------------------------------------------------------------------------------------------
// The pattern-cost bound

TEST(LuaPatternCost, RefusesWhatCouldBacktrackWithoutEnd) {
  // The subjects are a run of 10000 'a', 200 "nameN = value, " fields, and 20000 opening
  // parentheses followed by as many closing ones. The last is thirty 'a' to be matched by thirty
  // optional items followed by thirty literal 'a'.
  const std::string runOfA(10000, 'a'), shortRun(100, 'a'), longRun(100000, 'a');
  std::string text;
  for (int i = 0; i < 200; ++i) text += "name" + std::to_string(i) + " = value, ";
  const std::string parentheses = std::string(20000, '(') + std::string(20000, ')');
  const std::string thirty(30, 'a');
  std::string optional;
  for (int i = 0; i < 30; ++i) optional += "a?";
  struct Case {
    const char* name;
    const std::string& subject;
    std::string pattern;
    LuaPatternUse use;
    bool refused;
  };
  // Worked costs: unanchored a*b on 10000 'a' is tried at every start, each scanning the rest of
  // the run, about 10000 * 10000 / 2 steps, while ^a*b tries one start. %d* and [^a]+ stop at once
  // on 'a'. Thirty a? followed by thirty a can take or leave each optional byte, up to 2^30 ways.
  // A plain search for a 50000-byte needle in 100000 bytes compares up to 50000 bytes at about
  // 50000 starts.
  const Case cases[] = {
      {"greedy item over a long run", runOfA, "a*b", LuaPatternUse::Find, true},
      {"the same anchored", runOfA, "^a*b", LuaPatternUse::Find, false},
      {"anchor means nothing to gmatch", runOfA, "^a*b", LuaPatternUse::Iterate, true},
      {"lazy item over a long run", runOfA, "a-b", LuaPatternUse::Substitute, true},
      {"class that stops at the run", runOfA, "%d*x", LuaPatternUse::Find, false},
      {"set that takes the run", runOfA, "[a-c]+b", LuaPatternUse::Find, true},
      {"negated set that stops it", runOfA, "[^a]+b", LuaPatternUse::Find, false},
      {"nested lazy items on a short subject", shortRun, ".-.-.-.-b", LuaPatternUse::Find, true},
      {"fields of ordinary text", text, "(%w+)%s*=%s*(%w+)", LuaPatternUse::Iterate, false},
      {"runs of spaces", text, "%s+", LuaPatternUse::Substitute, false},
      {"balanced over deep nesting", parentheses, "%b()", LuaPatternUse::Iterate, true},
      {"balanced over ordinary text", text, "%b()", LuaPatternUse::Iterate, false},
      {"optional items", thirty, optional + thirty, LuaPatternUse::Find, true},
      {"escaped quantifier is a byte", runOfA, "a%*b", LuaPatternUse::Find, false},
      {"huge plain search", longRun, std::string(50000, 'a') + "b", LuaPatternUse::Plain, true},
      {"small plain search", runOfA, "needle", LuaPatternUse::Plain, false},
      {"malformed pattern is the matcher's to report", runOfA, "a*[b", LuaPatternUse::Find, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // kPatternWork is both the budget passed in and the bound the result is compared with; a case
    // counts as refused only when its cost exceeds it.
    const double cost = luaPatternCost(c.subject, c.pattern, c.use, LuaSandbox::kPatternWork);
    EXPECT_EQ(cost > LuaSandbox::kPatternWork, c.refused) << cost;
  }
  // Text with no special characters is plain, while the dot in "a.b" makes it a pattern.
  EXPECT_TRUE(luaPatternIsPlain("needle in hay"));
  EXPECT_FALSE(luaPatternIsPlain("a.b"));
}

// ---------------------------------------------------------------------------------------------
// Math

TEST(MathPatch, EvaluatesExpressions) {
  struct Case {
    const char* expression;
    Value::DictionaryT inputs;  // declared in this order, with these values
    double time;
    double expected;
  };
  // Worked values: sin(0.25 * 2) * 3 + 1. Floor 1 + ceil 2 + abs 1.5 = 4.5. max(2, 9, 7) - min(2,
  // 9) = 7. fract(-0.25) is 0.75, and adding sign -1 gives -0.25. sqrt(4) + exp(0) + log(1) +
  // fmod(4, 3) = 4. a > b gives 1, and 1 / 0 and sqrt(-1) give 0. #('abc') + 1 = 4, and the q in
  // the trailing comment is not read as a name. The function's own x shadows the input x, giving 4
  // * 2 = 8.
  const Case cases[] = {
      {"sin(time * speed) * a + b",
       {{"a", num(3)}, {"b", num(1)}, {"speed", num(2)}},
       0.25,
       std::sin(0.5) * 3 + 1},
      {"pow(a, 2) + a ^ 2", {{"a", num(3)}}, 0, 18},
      {"clamp(a, 0, 1) + clamp(-a, 0, 1)", {{"a", num(2)}}, 0, 1},
      {"mix(a, b, 0.25)", {{"a", num(0)}, {"b", num(8)}}, 0, 2},
      {"floor(a) + ceil(a) + abs(-a)", {{"a", num(1.5)}}, 0, 4.5},
      {"max(a, b, 7) - min(a, b)", {{"a", num(2)}, {"b", num(9)}}, 0, 7},
      {"fract(a) + sign(a)", {{"a", num(-0.25)}}, 0, -0.25},
      {"smoothstep(0, 2, a)", {{"a", num(1)}}, 0, 0.5},
      {"pi + sqrt(a) + exp(0) + log(1) + fmod(a, 3)", {{"a", num(4)}}, 0, std::numbers::pi + 4},
      {"atan(1, 1) * 4", {}, 0, std::numbers::pi},
      {"time", {}, 2.5, 2.5},
      {"a > b", {{"a", num(2)}, {"b", num(1)}}, 0, 1},
      {"1 / a", {{"a", num(0)}}, 0, 0},
      {"sqrt(a)", {{"a", num(-1)}}, 0, 0},
      {"#('abc') + a  -- a comment: name q is no read", {{"a", num(1)}}, 0, 4},
      {"(function(x) return x * 2 end)(a)", {{"a", num(4)}, {"x", num(0)}}, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    Value::ArrayT names;
    // names lists the inputs for the settings; the same dictionary also supplies their values as
    // the patch's inputs.
    for (const auto& [name, value] : c.inputs) names.push_back(str(name));
    // The Math patch's output is named result, so that is the port published as out.
    Stage stage(
        publishing(patch("m", "Math", {{"expression", str(c.expression)}, {"inputs", list(names)}},
                         c.inputs),
                   "result"),
        8, 8);
    ASSERT_TRUE(stage.ok()) << stage.error();
    stage.render(c.time);
    EXPECT_TRUE(stage.lastResult());
    EXPECT_NEAR(stage.output("out").doubleValue(), c.expected, 1e-12);
  }
}

TEST(MathPatch, RuntimeErrorKeepsTheLastResultAndIsLoggedOnce) {
  // For a = -1 the expression gives nil, which is a runtime error, not a settings problem.
  Stage stage(
      composition(
          {patch("m", "Math",
                 {{"expression", str("a > 0 and a or nil")}, {"inputs", list({str("a")})}})},
          {conn("a", "m.a"), conn("m.result", "out")}, {port("a", "Number")},
          {port("out", "Number")}),
      8, 8);
  ASSERT_TRUE(stage.ok()) << stage.error();
  stage.set("a", num(3));
  stage.render(0);
  EXPECT_EQ(stage.output("out").doubleValue(), 3);
  stage.set("a", num(-1));
  testing::internal::CaptureStderr();
  stage.render(1);
  EXPECT_FALSE(stage.lastResult());
  stage.render(2);
  const std::string log = testing::internal::GetCapturedStderr();
  // The failed frames leave out at 3, the value from the last good frame. Two failing renders log
  // the message once.
  EXPECT_EQ(stage.output("out").doubleValue(), 3);
  EXPECT_EQ(linesMentioning(log, "Patch m: the expression gives a nil"), 1) << log;
}

TEST(MathPatch, SettingsProblemsNameTheirPlace) {
  struct Case {
    const char* name;
    Value::DictionaryT settings;
    const char* place;
    const char* message;
  };
  const Case cases[] = {
      {"syntax error", {{"expression", str("sin(")}}, "patches.m.settings.expression", "line 1:"},
      {"syntax error on a later line",
       {{"expression", str("1 +\n\n* 2")}},
       "patches.m.settings.expression",
       "line 3:"},
      {"statement after the expression",
       {{"expression", str("1 end x = (1")}},
       "patches.m.settings.expression",
       "line 1:"},
      {"undeclared name",
       {{"expression", str("a + q")}, {"inputs", list({str("a")})}},
       "patches.m.settings.expression",
       "unknown name q"},
      {"missing expression", {}, "patches.m.settings.expression", "missing"},
      {"blank expression", {{"expression", str("  ")}}, "patches.m.settings.expression", "empty"},
      {"built-in as input",
       {{"expression", str("1")}, {"inputs", list({str("pi")})}},
       "patches.m.settings.inputs[0]",
       "built-in"},
      {"time as input",
       {{"expression", str("1")}, {"inputs", list({str("time")})}},
       "patches.m.settings.inputs[0]",
       "built-in"},
      {"keyword as input",
       {{"expression", str("1")}, {"inputs", list({str("end")})}},
       "patches.m.settings.inputs[0]",
       "not a name"},
      {"not a name",
       {{"expression", str("1")}, {"inputs", list({str("2x")})}},
       "patches.m.settings.inputs[0]",
       "not a name"},
      {"declared twice",
       {{"expression", str("a")}, {"inputs", list({str("a"), str("a")})}},
       "patches.m.settings.inputs[1]",
       "twice"},
      {"inputs not an array",
       {{"expression", str("1")}, {"inputs", str("a")}},
       "patches.m.settings.inputs",
       "not an array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FormatProblem> problems = problemsOf(patch("m", "Math", c.settings));
    ASSERT_EQ(problems.size(), 1u) << (problems.empty() ? "" : problems.front().text());
    EXPECT_EQ(problems.front().place, c.place) << problems.front().text();
    EXPECT_NE(problems.front().message.find(c.message), std::string::npos)
        << problems.front().text();
  }
}

// ---------------------------------------------------------------------------------------------
// LFO and Interpolation

TEST(LfoPatch, ShapesAtKnownTimes) {
  struct Case {
    const char* shape;  // empty: no setting
    Value::DictionaryT inputs;
    double time;
    double expected;
  };
  // Traced with period 1: sine with amplitude 2 and offset 1 at 0.75 is 2 * -1 + 1 = -1. Phase
  // 0.25 at time 0 is the peak, and period 0 with phase 0.25 gives 1 at any time. Triangle rises
  // from 0 to 1 over the first quarter. Square is 1 for the first half and -1 for the second.
  // Sawtooth starts at -1, so with period 4 at time 3 it is 0.5. The case with no shape expects 1
  // at 0.25, which both sine and square give.
  const Case cases[] = {
      {"", {}, 0.25, 1},
      {"sine", {}, 0, 0},
      {"sine", {}, 0.75, -1},
      {"sine", {{"period", num(2)}}, 0.5, 1},
      {"sine", {{"amplitude", num(2)}, {"offset", num(1)}}, 0.75, -1},
      {"sine", {{"phase", num(0.25)}}, 0, 1},
      {"sine", {}, -0.25, -1},
      {"sine", {{"period", num(0)}, {"phase", num(0.25)}}, 123.4, 1},
      {"triangle", {}, 0.125, 0.5},
      {"triangle", {}, 0.5, 0},
      {"triangle", {}, 0.875, -0.5},
      {"square", {}, 0.25, 1},
      {"square", {}, 0.75, -1},
      {"square", {}, 1.25, 1},
      {"sawtooth", {}, 0, -1},
      {"sawtooth", {}, 0.5, 0},
      {"sawtooth", {{"period", num(4)}}, 3, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shape) + " at " + std::to_string(c.time));
    Value::DictionaryT settings;
    if (*c.shape) settings["shape"] = str(c.shape);
    // Only the shape is a setting; period, amplitude, offset and phase go in as inputs.
    Stage stage(publishing(patch("l", "LFO", settings, c.inputs)), 8, 8);
    ASSERT_TRUE(stage.ok()) << stage.error();
    stage.render(c.time);
    EXPECT_NEAR(stage.output("out").doubleValue(), c.expected, 1e-9);
  }
}

TEST(InterpolationPatch, CurvesAndRepeats) {
  struct Case {
    const char* curve;
    const char* repeat;
    Value::DictionaryT inputs;
    double time;
    double expected;
  };
  // The cases imply defaults of start 0, end 1 and duration 1. With repeat none, time before the
  // start clamps to the start value. ease-in is t squared (0.25 at 0.5), ease-out is 1 - (1 - t)
  // squared, and ease-in-out gives 0.125 at 0.25. loop also wraps negative time (-0.25 gives
  // 0.75), and mirror runs back on odd passes (1.25 gives 0.75). A zero duration yields the end
  // value.
  const Case cases[] = {
      {"linear", "none", {{"end", num(10)}, {"duration", num(2)}}, 1, 5},
      {"linear", "none", {{"end", num(10)}, {"duration", num(2)}}, 3, 10},
      {"linear", "none", {{"end", num(10)}, {"duration", num(2)}}, -1, 0},
      {"linear", "none", {{"start", num(10)}, {"end", num(0)}}, 0.25, 7.5},
      {"ease-in", "none", {}, 0.5, 0.25},
      {"ease-out", "none", {}, 0.5, 0.75},
      {"ease-in-out", "none", {}, 0.25, 0.125},
      {"ease-in-out", "none", {}, 0.75, 0.875},
      {"ease-in-out", "none", {}, 0.5, 0.5},
      {"linear", "loop", {}, 1.25, 0.25},
      {"linear", "loop", {}, -0.25, 0.75},
      {"ease-in", "loop", {}, 2.5, 0.25},
      {"linear", "mirror", {}, 1.25, 0.75},
      {"linear", "mirror", {}, 2.25, 0.25},
      {"linear", "mirror", {}, -0.25, 0.25},
      {"linear", "loop", {{"duration", num(0)}, {"end", num(4)}}, 0.3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.curve) + " " + c.repeat + " at " + std::to_string(c.time));
    Stage stage(publishing(patch("i", "Interpolation",
                                 {{"curve", str(c.curve)}, {"repeat", str(c.repeat)}}, c.inputs)),
                8, 8);
    ASSERT_TRUE(stage.ok()) << stage.error();
    stage.render(c.time);
    EXPECT_NEAR(stage.output("out").doubleValue(), c.expected, 1e-9);
  }
}

TEST(LfoAndInterpolation, SettingsProblemsNameTheirPlace) {
  struct Case {
    Value entry;
    const char* place;
  };
  // An unknown name and a value of the wrong type both give exactly one problem, placed at the
  // setting itself.
  const Case cases[] = {
      {patch("p", "LFO", {{"shape", str("cosine")}}), "patches.p.settings.shape"},
      {patch("p", "LFO", {{"shape", num(1)}}), "patches.p.settings.shape"},
      {patch("p", "Interpolation", {{"curve", str("bouncy")}}), "patches.p.settings.curve"},
      {patch("p", "Interpolation", {{"repeat", Value::boolean(true)}}),
       "patches.p.settings.repeat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    std::vector<FormatProblem> problems = problemsOf(c.entry);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems.front().place, c.place);
  }
}

}  // namespace
