// A patch graph: patches in layer order, the connections between their ports, and the
// published ports through which the outside (the renderer, or an enclosing iterator) feeds it
// and reads it.
//
// Connections are {from: "patch.port" | "publishedInput", to: "patch.port" | "publishedOutput"}.
// Every input (and every published output) has at most one source; cycles are refused.
#pragma once

#include <memory>
#include <vector>

#include "composition/patch.h"

class Graph {
 public:
  // Builds from the `patches` and `connections` arrays of a composition (or an iterator's
  // sub-graph). Reports every problem with its place under `place` ("" for the top level);
  // gives null when there is any. With `warnings`, also lists the values and connections an
  // input reads otherwise than they are written (readsOnPurpose, valueMismatch); they do not
  // stop the build.
  static std::unique_ptr<Graph> build(const Value& patches, const Value& connections,
                                      const std::vector<PortDecl>& publishedInputs,
                                      const std::vector<PortDecl>& publishedOutputs,
                                      const std::string& place,
                                      std::vector<FormatProblem>& problems,
                                      std::vector<FormatProblem>* warnings = nullptr);

  // One evaluation: consumers in layer order, then every published output pulled. Returns
  // false when a patch failed (the others still ran).
  bool evaluate(ExecutionContext& ctx);

  const std::vector<std::unique_ptr<Patch>>& patches() const { return patches_; }
  void releaseResources();
  // Patch::checkCompiles over every patch, in layer order.
  void checkCompiles(std::vector<FormatProblem>& problems, const std::string& prefix);

  // Fed by the owner before evaluate; read by the owner after.
  std::vector<Value> publishedInputValues;
  std::vector<Value> publishedOutputValues;

  // A fresh evaluation number (process-wide, never reused).
  static uint64_t nextGeneration();

 private:
  struct Source {
    enum Kind { None, Published, PatchOutput } kind = None;
    int patch = -1;
    int port = -1;
  };
  bool pull(size_t patchIndex, ExecutionContext& ctx);
  Value sourceValue(const Source& s, ExecutionContext& ctx, bool* ok);

  std::vector<std::unique_ptr<Patch>> patches_;
  std::vector<std::vector<Source>> inputSources_;  // per patch, per input port
  std::vector<Source> outputSources_;              // per published output
};
