/*
 * Builds a patch graph from a composition's patch and connection lists, and evaluates it by
 * pulling values on demand. build creates each patch through its class's factory, writes file
 * values to its inputs, and resolves each connection into a Source held in the destination's slot.
 * It also refuses cycles, and returns null when any new problem was recorded. evaluate pulls every
 * consumer patch and then reads the published outputs. pull runs a patch at most once per
 * generation, first filling its connected inputs from their sources, so a fresh generation is what
 * makes patches run again.
 */
#include "composition/graph.h"

#include <atomic>
#include <map>
#include <set>

#include "composition/patch_values.h"

namespace {

struct Endpoint {
  std::string patch;  // empty: a published port
  std::string port;
};

// Splits at the first dot: "blur.radius" is patch blur, port radius, and "speed", with no dot, is
// a published port. Patch ids may not contain a dot, so the port part may.
Endpoint parseEndpoint(const std::string& text) {
  size_t dot = text.find('.');
  if (dot == std::string::npos) return {"", text};
  return {text.substr(0, dot), text.substr(dot + 1)};
}

int indexOfKey(const std::vector<PortDecl>& ports, const std::string& key) {
  for (size_t i = 0; i < ports.size(); ++i)
    if (ports[i].key == key) return static_cast<int>(i);
  return -1;
}

// Prefixes the caller's place, so a nested graph's problems read as place.patches and so on; with
// an empty place the text is used as it is.
std::string at(const std::string& place, const std::string& rest) {
  return place.empty() ? rest : place + "." + rest;
}

}  // namespace

uint64_t Graph::nextGeneration() {
  // Relaxed ordering is enough, since only distinct values are needed; the first value handed out
  // is 1.
  static std::atomic<uint64_t> counter{1};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

std::unique_ptr<Graph> Graph::build(const Value& patches, const Value& connections,
                                    const std::vector<PortDecl>& publishedInputs,
                                    const std::vector<PortDecl>& publishedOutputs,
                                    const std::string& place, std::vector<FormatProblem>& problems,
                                    std::vector<FormatProblem>* warnings) {
  // Problems already in the list belong to the caller; only those added here decide the result.
  size_t problemsBefore = problems.size();
  auto graph = std::make_unique<Graph>();
  std::map<std::string, size_t> byId;

  if (!patches.isNull() && !patches.isArray())
    problems.push_back({at(place, "patches"), "not an array"});
  for (size_t i = 0; patches.isArray() && i < patches.count(); ++i) {
    Value entry = patches.objectAtIndex(i);
    std::string where = at(place, "patches[" + std::to_string(i) + "]");
    if (!entry.isDictionary()) {
      problems.push_back({where, "not a dictionary"});
      continue;
    }
    const std::string* id = entry.objectForKey("id").stringPtr();
    if (id == nullptr || id->empty() || id->find('.') != std::string::npos) {
      problems.push_back({where + ".id", "missing, not a string, or containing a dot"});
      continue;
    }
    where = at(place, "patches." + *id);
    // A repeated id is refused so that a connection names exactly one patch; the first patch with
    // that id is kept.
    if (byId.count(*id)) {
      problems.push_back({where, "the id is used twice"});
      continue;
    }
    const std::string* cls = entry.objectForKey("class").stringPtr();
    PatchFactory factory = cls ? patchFactory(*cls) : PatchFactory();
    if (!factory) {
      problems.push_back(
          {where + ".class", cls ? "unknown patch class " + *cls : "missing or not a string"});
      continue;
    }
    Value settings = entry.objectForKey("settings");
    if (!settings.isNull() && !settings.isDictionary()) {
      problems.push_back({where + ".settings", "not a dictionary"});
      continue;
    }
    size_t before = problems.size();
    PatchSpec spec{*id, settings, entry, where, &problems, warnings};
    std::unique_ptr<Patch> patch = factory(spec);
    // A patch whose factory reported anything is dropped, so connections that name it fail later
    // as unknown.
    if (!patch || problems.size() != before) continue;

    // Values given in the file for unconnected inputs.
    Value values = entry.objectForKey("inputs");
    if (!values.isNull() && !values.isDictionary()) {
      problems.push_back({where + ".inputs", "not a dictionary"});
    } else if (const auto* dict = values.dictionaryPtr()) {
      for (const auto& [key, value] : *dict) {
        int index = patch->inputIndex(key);
        if (index < 0) {
          problems.push_back({where + ".inputs." + key, "the patch has no such input"});
          continue;
        }
        // File values are written to the input as given; only when a warnings list is present is
        // their fit to the port checked.
        patch->inputs[index] = value;
        if (!warnings) continue;
        std::string mismatch = valueMismatch(value, patch->inputPorts()[index]);
        if (!mismatch.empty()) warnings->push_back({where + ".inputs." + key, std::move(mismatch)});
      }
    }
    byId[*id] = graph->patches_.size();
    graph->patches_.push_back(std::move(patch));
  }

  // Every input of every kept patch and every published output gets an empty source slot;
  // published inputs start at their defaults.
  graph->inputSources_.resize(graph->patches_.size());
  for (size_t i = 0; i < graph->patches_.size(); ++i)
    graph->inputSources_[i].resize(graph->patches_[i]->inputPorts().size());
  graph->outputSources_.resize(publishedOutputs.size());
  graph->publishedInputValues.resize(publishedInputs.size());
  for (size_t i = 0; i < publishedInputs.size(); ++i)
    graph->publishedInputValues[i] = publishedInputs[i].defaultValue;
  graph->publishedOutputValues.resize(publishedOutputs.size());

  if (!connections.isNull() && !connections.isArray())
    problems.push_back({at(place, "connections"), "not an array"});
  for (size_t i = 0; connections.isArray() && i < connections.count(); ++i) {
    Value entry = connections.objectAtIndex(i);
    std::string where = at(place, "connections[" + std::to_string(i) + "]");
    const std::string* fromText = entry.objectForKey("from").stringPtr();
    const std::string* toText = entry.objectForKey("to").stringPtr();
    if (fromText == nullptr || toText == nullptr) {
      problems.push_back({where, "needs \"from\" and \"to\" strings"});
      continue;
    }
    Endpoint from = parseEndpoint(*fromText), to = parseEndpoint(*toText);
    Source source;
    PortType fromType = PortType::Structure;
    const PortDecl* toPort = nullptr;
    if (from.patch.empty()) {
      // A published input is read by index; patch is -1 because no patch holds it.
      source = {Source::Published, -1, indexOfKey(publishedInputs, from.port)};
      if (source.port < 0) {
        problems.push_back({where + ".from", "no published input " + from.port});
        continue;
      }
      fromType = publishedInputs[source.port].type;
    } else {
      auto it = byId.find(from.patch);
      // An unknown patch id and an unknown port on a known patch produce the same problem.
      int port = it == byId.end() ? -1 : graph->patches_[it->second]->outputIndex(from.port);
      if (port < 0) {
        problems.push_back({where + ".from", "no patch output " + *fromText});
        continue;
      }
      source = {Source::PatchOutput, static_cast<int>(it->second), port};
      fromType = graph->patches_[it->second]->outputPorts()[port].type;
    }
    Source* slot = nullptr;
    if (to.patch.empty()) {
      int index = indexOfKey(publishedOutputs, to.port);
      if (index < 0) {
        problems.push_back({where + ".to", "no published output " + to.port});
        continue;
      }
      slot = &graph->outputSources_[index];
      toPort = &publishedOutputs[index];
    } else {
      auto it = byId.find(to.patch);
      int port = it == byId.end() ? -1 : graph->patches_[it->second]->inputIndex(to.port);
      if (port < 0) {
        problems.push_back({where + ".to", "no patch input " + *toText});
        continue;
      }
      slot = &graph->inputSources_[it->second][port];
      toPort = &graph->patches_[it->second]->inputPorts()[port];
    }
    // Each destination takes one connection; a second connection to the same input or output is a
    // problem, and the first one stays.
    if (slot->kind != Source::None) {
      problems.push_back({where + ".to", *toText + " is already connected"});
      continue;
    }
    *slot = source;
    // A type mismatch that readsOnPurpose does not accept is only a warning, so it never stops the
    // graph from building.
    if (warnings && !readsOnPurpose(fromType, *toPort))
      warnings->push_back({where, *fromText + " gives " + portTypeWithArticle(fromType) + " to " +
                                      *toText + ", " + portTypeWithArticle(toPort->type) +
                                      (to.patch.empty() ? " output" : " input") + ", which takes " +
                                      whatPortTakes(*toPort)});
  }

  // Cycles: a depth-first walk over "input depends on patch".
  std::vector<int> state(graph->patches_.size(), 0);  // 0 new, 1 on the stack, 2 done
  // Walks from each patch to the patches feeding its inputs. Meeting a patch that is still on the
  // stack means a cycle; each patch on the stack is then reported as the walk unwinds, and marked
  // done.
  std::function<bool(size_t)> visit = [&](size_t p) {
    if (state[p] == 1) return false;
    if (state[p] == 2) return true;
    state[p] = 1;
    for (const Source& s : graph->inputSources_[p])
      if (s.kind == Source::PatchOutput && !visit(static_cast<size_t>(s.patch))) {
        if (state[p] == 1)
          problems.push_back({at(place, "patches." + graph->patches_[p]->id()),
                              "is part of a cycle of connections"});
        state[p] = 2;
        return false;
      }
    state[p] = 2;
    return true;
  };
  for (size_t p = 0; p < graph->patches_.size(); ++p)
    if (state[p] == 0) visit(p);

  // Warnings never count here; only problems refuse the graph.
  if (problems.size() != problemsBefore) return nullptr;
  return graph;
}

Value Graph::sourceValue(const Source& s, ExecutionContext& ctx, bool* ok) {
  switch (s.kind) {
    case Source::Published:
      return publishedInputValues[s.port];
    case Source::PatchOutput:
      // An upstream failure clears ok, but that patch's output value is still used.
      if (!pull(static_cast<size_t>(s.patch), ctx)) *ok = false;
      return patches_[s.patch]->outputs[s.port];
    case Source::None:
      break;
  }
  return {};
}

bool Graph::pull(size_t index, ExecutionContext& ctx) {
  Patch& patch = *patches_[index];
  // Memoised per generation: a patch that feeds several others runs once per evaluation and
  // repeats its result.
  if (patch.lastGeneration == ctx.generation) return patch.lastResult;
  patch.lastGeneration = ctx.generation;
  bool ok = true;
  const auto& sources = inputSources_[index];
  for (size_t i = 0; i < sources.size(); ++i)
    if (sources[i].kind != Source::None) patch.inputs[i] = sourceValue(sources[i], ctx, &ok);
  // The patch runs even when an upstream patch failed; that failure is folded into its result.
  patch.lastResult = patch.execute(ctx) && ok;
  return patch.lastResult;
}

bool Graph::evaluate(ExecutionContext& ctx) {
  bool ok = true;
  for (size_t i = 0; i < patches_.size(); ++i)
    if (patches_[i]->isConsumer()) ok = pull(i, ctx) && ok;
  // Patches that feed only published outputs are pulled here, after the consumers.
  for (size_t i = 0; i < outputSources_.size(); ++i)
    if (outputSources_[i].kind != Source::None)
      publishedOutputValues[i] = sourceValue(outputSources_[i], ctx, &ok);
  return ok;
}

void Graph::checkCompiles(std::vector<FormatProblem>& problems, const std::string& prefix) {
  for (auto& p : patches_) p->checkCompiles(problems, prefix);
}

void Graph::releaseResources() {
  for (auto& p : patches_) p->releaseResources();
}
