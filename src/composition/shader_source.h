// Fragment shaders as authors bring them: the body of a Shader patch, or a shader file, written
// for our own uniforms or for one of the conventions shaders are shared in (GLSL sandbox and
// KodeLife, glslViewer and the Book of Shaders, Shadertoy, ISF). The convention is read from the
// text; the shader is then completed into one GLSL 3.30 program that compiles unmodified:
//
//   #version 330 core            (or the author's desktop version when it is higher)
//   #extension lines             moved up from wherever the author wrote them
//   #line 100000001              the preamble: built-in uniforms, declared inputs, old names
//   #line 1                      the author's text, line for line (redeclarations blanked)
//   #line 200000001              main(): starts the output as opaque black, calls the author's
//
// The #line numbers let a driver's error be told apart: below the preamble's base it is the
// author's line, within a base it is ours (see describeShaderError).
//
// Contracts: translateShader has no GL dependency, is pure and never throws. A problem with the
// text has the place "" and a message that starts with its own place ("line 3: ...", "ISF
// header: INPUTS[1].TYPE: ..."); a problem with a declared input has the place "inputs.NAME".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "composition/composition_format.h"

enum class ShaderConvention { Ours, Sandbox, BookOfShaders, Shadertoy, Isf };
const char* shaderConventionName(ShaderConvention convention);

// What the patch computes for a built-in uniform each frame.
enum class ShaderBuiltIn {
  Time,               // float seconds
  TimeDelta,          // float seconds since the previous frame; 0 at the first
  FrameIndex,         // int, 0 at the first frame
  FrameRate,          // float frames a second (1 / delta; 60 before there is one)
  Resolution,         // vec2 pixels
  Resolution3,        // vec3 (width, height, 1)
  MouseFraction,      // vec2 0..1 over the view, origin bottom left
  MousePixels,        // vec2 pixels, origin bottom left
  ShadertoyMouse,     // vec4 (drag x, drag y, ±click x, ±click y), pixels
  Date,               // vec4 (year, month 1..12, day, seconds since midnight)
  DateMonthFromZero,  // the same with month 0..11 (Shadertoy's iDate)
  ChannelResolution,  // vec3[4] sizes of iChannel0..3
  ChannelTime,        // float[4] time of each channel: the composition's time
  SampleRate,         // float 44100
  PassIndex,          // int 0 (one pass)
};

struct ShaderBuiltInUniform {
  std::string name;
  ShaderBuiltIn value;
};

// How a uniform is fed from the patch's input ports.
enum class ShaderUniformKind { Float, Int, Bool, Vec2, Vec3, Vec4, Sampler };

struct ShaderInput {
  std::string uniform;
  ShaderUniformKind kind = ShaderUniformKind::Float;
  // One port, or two for a vec2 (`<uniform>_x`, `<uniform>_y`). Keys are unique among the
  // patch's inputs; names are display names, ranges and menus come from an ISF header.
  std::vector<PortSpec> ports;
  // ISF `long` inputs with VALUES: the uniform takes indexValues[menu index].
  std::vector<int> indexValues;
  // Declared Image inputs also have `vec2 <uniform>Size` (pixels).
  bool sizeUniform = false;
};

struct DeclaredShaderInput {  // settings.inputs of a Shader patch
  std::string name;
  PortType type;
};

struct TranslatedShader {
  ShaderConvention convention = ShaderConvention::Ours;
  std::string fragmentSource;       // complete, ready to compile
  bool kodeLifeVertexData = false;  // the fragment stage reads KodeLife's VertexData block
  std::vector<ShaderBuiltInUniform> builtIns;
  std::vector<ShaderInput> inputs;  // declared inputs, then ISF inputs, then the shader's own
  std::vector<FormatProblem> problems;
};

// `declared` are the patch's declared inputs (already checked to be usable GLSL names of the
// types Number, Boolean, Index, Color and Image); they are put into the preamble. Uniforms the
// shader declares beyond its convention's set become inputs too; a uniform it declares with the
// same name and type as one the preamble gives is dropped (an identical redeclaration).
TranslatedShader translateShader(std::string_view source,
                                 const std::vector<DeclaredShaderInput>& declared = {});

// The first error of a driver's compile or link log for a program made by translateShader, its
// place given as the author sees it: "line 3: error: `x' undeclared"; "line 0 (the driver
// names no line): ..."; "the declared inputs: ..." and "the code that calls main: ..." for
// errors in what the translation added. Logs without a place are passed on as they are.
std::string describeShaderError(std::string_view log);

// A name an input can take in GLSL: letters, digits and `_`, not beginning with a digit, `gl_`
// or `zz_` (the translation's own), without `__`, at most 64 characters.
bool isGlslName(std::string_view name);

// The vertex stage every shader patch draws with; with KodeLife's VertexData block it also
// hands the fragment stage its position, normal and texture coordinate.
const char* shaderVertexSource(bool kodeLifeVertexData);
