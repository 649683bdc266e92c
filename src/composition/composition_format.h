// The composition file: a property-list dictionary. Top level: the player's settings beside
// the composition's own keys — `protocols`, published `inputs` and `outputs`, `patches` and
// `connections`. docs/composition-format.md is the reference.
#pragma once

#include <string>
#include <vector>

#include "platform/foundation.h"

enum class PortType { Boolean, Index, Number, String, Color, Image, Structure };

// "Boolean" → PortType::Boolean ...; false for an unknown name.
bool portTypeFromName(std::string_view name, PortType* out);
const char* portTypeName(PortType type);
// The attribute constant (QCPortTypeNumber, ...).
const char* portTypeAttribute(PortType type);

struct PortSpec {
  std::string key;
  std::string name;  // display name; the key when the file gives none
  PortType type = PortType::Number;
  Value defaultValue;
  Value minimum, maximum;              // Number and Index only; null when unbounded
  std::vector<std::string> menuItems;  // Index only
};

struct PortDecl;
// The published ports as a graph sees them.
std::vector<PortDecl> publishedPortDecls(const std::vector<PortSpec>& ports);

struct FormatProblem {
  std::string place;  // "inputs[2].default", "patches.blur.inputs.radius", ...
  std::string message;
  std::string text() const { return place.empty() ? message : place + ": " + message; }
};

struct CompositionModel {
  std::vector<std::string> protocols;
  std::vector<PortSpec> inputs, outputs;
  // Values and connections that decode but that an input reads otherwise than written (a
  // string on a Number input, "red" on a Color input, an Image into a Number input).
  std::vector<FormatProblem> warnings;
  bool hasProtocol(std::string_view protocol) const;
};

// Decodes everything it can and lists every problem with its place; `out` is usable only
// when the list is empty.
std::vector<FormatProblem> decodeComposition(const Value& plist, CompositionModel& out);

// Property list bytes → problems, including "not a property list" and "not a dictionary".
std::vector<FormatProblem> checkCompositionData(const uint8_t* bytes, size_t length,
                                                CompositionModel& out);
