// Reading a shader's convention from its text, and what the translation refuses: no GL here,
// only what translateShader decides. That the programs it writes compile and draw right is
// shader_conventions_test's part.
#include <gtest/gtest.h>

#include "composition/shader_source.h"
#include "render_harness.h"

namespace {

// Flattens every input's ports into one list, in the order the translation gives them. A vec2 or
// point2D input contributes two keys (_x, _y), so a collision between inputs shows up as a
// repeated key, as in the "p_x" case below.
std::vector<std::string> portKeys(const TranslatedShader& shader) {
  std::vector<std::string> keys;
  for (const ShaderInput& in : shader.inputs)
    for (const PortSpec& p : in.ports) keys.push_back(p.key);
  return keys;
}

TEST(ShaderSource, ReadsTheConventionTheInputsAndTheProblems) {
  using C = ShaderConvention;
  // One row per source text: the convention it should be read as, the port keys it should publish,
  // and a substring of its first problem. Built-in uniforms, even when the shader redeclares them,
  // are expected to publish no port.
  struct Case {
    const char* name;
    const char* source;
    ShaderConvention convention;
    std::vector<std::string> keys;
    // Matched with find, so only a substring of the text needs to be given. Only the first problem
    // is checked; any later ones are ignored.
    const char* problem;  // a fragment of the first problem; null: none
  };
  const Case cases[] = {
      {"ours",
       "void main() { fragColor = vec4(time, resolution, mouse.x); }",
       C::Ours,
       {},
       nullptr},
      {"the sandbox redeclares the built-ins, identically",
       "uniform float time;\nuniform lowp vec2 resolution, mouse;\n"
       "void main() { gl_FragColor = vec4(time); }",
       C::Sandbox,
       {},
       nullptr},
      {"a redeclaration of another type",
       "uniform float time;\nuniform vec3 resolution;\nvoid main() { gl_FragColor = vec4(time); }",
       C::Sandbox,
       {},
       "line 2: uniform resolution is declared as vec3, but resolution is given as vec2"},
      {"a built-in and a uniform of its own in one declaration",
       "uniform vec2 resolution, offset;\nvoid main() { gl_FragColor = vec4(offset, 0, 1); }",
       C::Sandbox,
       {"offset_x", "offset_y"},
       nullptr},
      {"KodeLife: its own output",
       "out vec4 colour;\nvoid main() { colour = vec4(time); }",
       C::Sandbox,
       {},
       nullptr},
      {"glslViewer",
       "uniform float u_time;\nvoid main() { gl_FragColor = vec4(u_time); }",
       C::BookOfShaders,
       {},
       nullptr},
      {"Shadertoy's entry point and a channel",
       "void mainImage(out vec4 c, in vec2 p) { c = texture(iChannel1, p); }",
       C::Shadertoy,
       {"iChannel1"},
       nullptr},
      {"Shadertoy's old name for the time",
       "void main() { gl_FragColor = vec4(iGlobalTime); }",
       C::Shadertoy,
       {},
       nullptr},
      {"ISF, every input type",
       R"(/*{ "INPUTS": [
         {"NAME": "level", "TYPE": "float", "MIN": 0, "MAX": 2, "DEFAULT": 1},
         {"NAME": "on", "TYPE": "bool", "DEFAULT": true},
         {"NAME": "mode", "TYPE": "long", "VALUES": [0, 5, 9], "LABELS": ["a", "b", "c"], "DEFAULT": 9},
         {"NAME": "tint", "TYPE": "color", "DEFAULT": [1, 0, 0, 1]},
         {"NAME": "centre", "TYPE": "point2D", "DEFAULT": [0.5, 0.25]},
         {"NAME": "inputImage", "TYPE": "image"},
         {"NAME": "flash", "TYPE": "event"}]}*/
void main() { gl_FragColor = vec4(level); })",
       C::Isf,
       {"level", "on", "mode", "tint", "centre_x", "centre_y", "inputImage", "flash"},
       nullptr},
      {"ISF in several passes",
       "/*{ \"PASSES\": [{\"TARGET\": \"a\"}, {}] }*/\nvoid main() { gl_FragColor = vec4(1); }",
       C::Isf,
       {},
       "ISF header: PASSES: this shader renders in several passes"},
      {"ISF header that is no JSON",
       "/*{ \"INPUTS\": [ }*/\nvoid main() { gl_FragColor = vec4(1); }",
       C::Isf,
       {},
       "ISF header: not JSON"},
      {"ISF audio input",
       "/*{ \"INPUTS\": [{\"NAME\": \"a\", \"TYPE\": \"audio\"}] }*/\nvoid main() { }",
       C::Isf,
       {},
       "ISF header: INPUTS[0].TYPE: audio inputs are not supported"},
      {"ISF input named like a built-in",
       "/*{ \"INPUTS\": [{\"NAME\": \"TIME\", \"TYPE\": \"float\"}] }*/\nvoid main() { }",
       C::Isf,
       {},
       "input TIME: the name is taken"},
      {"no entry point",
       "float f() { return 1.0; }",
       C::Ours,
       {},
       "line 1: the shader has no main()"},
      {"uniforms no port feeds, or that the shader computes itself",
       "uniform mat4 view;\nuniform float weights[4];\nuniform float k = sqrt(2.0);\n"
       "void main() { fragColor = vec4(k); }",
       C::Ours,
       {},
       nullptr},
      {"a vec2 and a float that would share a key",
       "uniform vec2 p;\nuniform float p_x;\nvoid main() { fragColor = vec4(p, p_x, 1); }",
       C::Ours,
       {"p_x", "p_y", "p_x"},
       "its input p_x is there twice"},
      {"a uniform named like the patch's own input",
       "uniform bool enabled;\nvoid main() { fragColor = vec4(1); }",
       C::Ours,
       {"enabled"},
       "its input enabled is there twice"},
      {"a comment or a string is no declaration",
       "// uniform float hidden;\n/* uniform float alsoHidden; */\n"
       "void main() { fragColor = vec4(1); }",
       C::Ours,
       {},
       nullptr},
  };
  // Each case is translated on its own, so the cases share no state and their order does not
  // matter.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TranslatedShader shader = translateShader(c.source);
    // On a mismatch, the convention that was actually read is printed by name rather than as an
    // enum number.
    EXPECT_EQ(shader.convention, c.convention) << shaderConventionName(shader.convention);
    EXPECT_EQ(portKeys(shader), c.keys);
    if (c.problem == nullptr) {
      // The streamed message is only evaluated when the expectation fails, that is, when problems
      // is non-empty, so front() is never called on an empty vector here.
      EXPECT_TRUE(shader.problems.empty()) << shader.problems.front().text();
    } else {
      // ASSERT stops the case before front() is called on an empty vector when a problem was
      // expected but none came.
      ASSERT_FALSE(shader.problems.empty());
      EXPECT_NE(shader.problems.front().text().find(c.problem), std::string::npos)
          << shader.problems.front().text();
    }
  }
}

// What an ISF header says about its inputs reaches the ports the panel shows.
TEST(ShaderSource, IsfHeaderGivesRangesMenusAndDefaults) {
  // The ISF header is JSON in a block comment at the top of the text; the GLSL after it only has
  // to translate cleanly.
  const TranslatedShader shader = translateShader(R"(/*{ "INPUTS": [
    {"NAME": "level", "LABEL": "Level", "TYPE": "float", "MIN": 0, "MAX": 2, "DEFAULT": 1.5},
    {"NAME": "mode", "TYPE": "long", "VALUES": [0, 5, 9], "LABELS": ["a", "b", "c"], "DEFAULT": 9},
    {"NAME": "count", "TYPE": "long", "MIN": 1, "MAX": 8, "DEFAULT": 3},
    {"NAME": "centre", "TYPE": "point2D", "DEFAULT": [0.5, 0.25], "MIN": [0, -1], "MAX": [1, 1]}]}*/
void main() { gl_FragColor = vec4(level); })");
  // As at 565, front() is reached only when there is a problem to show.
  ASSERT_TRUE(shader.problems.empty()) << shader.problems.front().text();
  // There is one ShaderInput per INPUTS entry, even where an entry yields more than one port.
  ASSERT_EQ(shader.inputs.size(), 4u);
  // A single-valued input has exactly one port. Its name comes from LABEL, while MIN, MAX and
  // DEFAULT become the port's range and initial value.
  const PortSpec& level = shader.inputs[0].ports[0];
  EXPECT_EQ(level.name, "Level");
  EXPECT_EQ(level.type, PortType::Number);
  EXPECT_EQ(level.defaultValue.doubleValue(), 1.5);
  EXPECT_EQ(level.minimum.doubleValue(), 0);
  EXPECT_EQ(level.maximum.doubleValue(), 2);

  // A long with VALUES becomes an Index port whose menu is LABELS. indexValues keeps the original
  // values so that a chosen index maps back: index 2 gives 9.
  const ShaderInput& mode = shader.inputs[1];
  EXPECT_EQ(mode.ports[0].type, PortType::Index);
  EXPECT_EQ(mode.ports[0].menuItems, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(mode.ports[0].defaultValue.intValue(), 2);  // the place of 9 among the values
  EXPECT_EQ(mode.indexValues, (std::vector<int>{0, 5, 9}));

  // A long without VALUES keeps DEFAULT as a plain integer (3, not a position in a list) and takes
  // MIN and MAX as its range.
  const PortSpec& count = shader.inputs[2].ports[0];
  EXPECT_EQ(count.defaultValue.intValue(), 3);
  EXPECT_EQ(count.minimum.doubleValue(), 1);
  EXPECT_EQ(count.maximum.doubleValue(), 8);

  // A point2D is split into an _x and a _y port, each taking its own component of DEFAULT, MIN and
  // MAX. The _y port gets 0.25, -1 and 1.
  const ShaderInput& centre = shader.inputs[3];
  ASSERT_EQ(centre.ports.size(), 2u);
  EXPECT_EQ(centre.ports[1].key, "centre_y");
  EXPECT_EQ(centre.ports[1].defaultValue.doubleValue(), 0.25);
  EXPECT_EQ(centre.ports[1].minimum.doubleValue(), -1);
}

}  // namespace
