/*
 * Reports shader compile problems: it searches the patch graph, nested patches included, for a
 * patch of class "Shader", and only then makes a 16x16 offscreen GL context. It encodes the
 * composition as a binary property list, decodes that into an engine composition and asks a
 * renderer on that context for its problems. A failure at any step becomes one problem with an
 * empty patch ID.
 */
#include "shader_check.h"

#include <memory>

#include "composition/engine_composition.h"
#include "composition/renderer.h"
#include "platform/opengl.h"

namespace {

bool hasShaderPatch(const Value& graph) {
  const Value patches = graph.objectForKey("patches");
  // A missing or non-array "patches" ends the loop at once, so that graph counts as having no
  // Shader patch.
  for (size_t i = 0; patches.isArray() && i < patches.count(); ++i) {
    const Value patch = patches.objectAtIndex(i);
    if (patch.objectForKey("class").stringValue() == "Shader" || hasShaderPatch(patch)) return true;
  }
  return false;
}

}  // namespace

std::vector<FormatProblem> shaderCompileProblems(const Value& composition) {
  if (!hasShaderPatch(composition)) return {};
  std::string error;
  std::unique_ptr<OffscreenGLContext> context = OffscreenGLContext::create(16, 16, &error);
  if (!context) return {{"", "the shaders cannot be compiled offscreen: " + error}};
  auto bytes = dataFromPropertyList(composition, PropertyListFormat::Binary, &error);
  if (!bytes) return {{"", error}};
  std::vector<FormatProblem> problems;
  EngineComposition* engineComposition = nullptr;
  EngineRenderer* renderer = nullptr;
  try {
    engineComposition = newCompositionFromData(NSData(*bytes));
    renderer = newRenderer(context->context(), engineComposition);
    if (renderer == nullptr)
      problems.push_back({"", "the renderer could not be created"});
    else
      problems = renderer->compileProblems();
  } catch (const std::exception& e) {
    problems.push_back({"", e.what()});
  }
  // The releases come after the try block so that an exception does not skip them.
  objc_release(renderer);
  objc_release(engineComposition);
  return problems;
}
