// QCRenderer: draws a composition into a GL context, one frame per renderAtTime:.
#pragma once

#include <mutex>
#include <vector>

#include "composition/engine_composition.h"
#include "composition/graph.h"
#include "platform/opengl.h"

// The root patch object the renderer hands out through -patch (its userInfo holds .options).
struct EnginePatch : objc_object {
  MutableDictionary userInfo;
};

struct EngineRenderer : objc_object {
  ~EngineRenderer() override;

  EngineComposition* composition = nullptr;  // retained
  CGLContextObj context = nullptr;
  EnginePatch* rootPatch = nullptr;  // retained
  std::unique_ptr<Graph> graph;

  // Inputs written from any thread, applied at the start of the next frame.
  std::mutex inputMutex;
  std::vector<Value> latestInputs;  // what valueForInputKey: answers
  std::vector<bool> inputDirty;
  bool anyInputDirty = false;

  // Where the composition's resources are, from the root patch's .options (read once, at the
  // first frame: set-up writes it before rendering starts).
  std::string resourceFolder;
  bool resourceFolderKnown = false;

  // Outputs of the last complete frame, and what its patches logged as failures.
  std::mutex outputMutex;
  std::vector<Value> lastOutputs;
  std::vector<std::string> lastFailures;

  int inputIndex(const std::string& key) const;
  int outputIndex(const std::string& key) const;
  bool render(double time, const MutableDictionary* arguments);
  // Every patch's GL programs built ahead of the first frame; what does not build, as
  // {"patch ID", "line 3: error: ..."}. A context that cannot be made current is one problem.
  std::vector<FormatProblem> compileProblems();
};

// Creates and initialises a renderer the caller owns (tests, preview). Null for a null
// composition or context; raises like the init method.
EngineRenderer* newRenderer(CGLContextObj context, id composition);
