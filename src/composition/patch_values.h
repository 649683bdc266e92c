// Lenient readings of the values that flow into patches.
//
// Values reach a patch from connections, from published inputs the host edits, from the
// composition file and from plug-ins, so they come in whatever shape their source found
// natural. These helpers read the shapes a patch can make sense of and give the caller's
// fallback for anything else: a wrongly typed value never stops a frame.
#pragma once

#include <string>

#include "composition/patch.h"
#include "platform/foundation.h"

// A colour from Value::color, an array [red, green, blue] or [red, green, blue, alpha] of
// numbers, or a dictionary {red, green, blue, alpha} (missing components read 0, a missing
// alpha reads 1). Components are not clamped; any non-finite component gives the fallback.
ColorRGBA readColor(const Value& value, ColorRGBA fallback);

// The picture of a Value::image whose size and pixel buffer agree; null for anything else (an
// empty or inconsistent picture is not something GL can be handed).
const ImageData* readImage(const Value& value);

// A number from a number or a string's leading number; the fallback for null, other types and
// non-finite results.
double readNumber(const Value& value, double fallback);

// Whether an input reads what a port of type `from` gives on purpose: the same type; numbers,
// booleans and indexes as one another (and as text on a script's String input); a Structure on
// either side (the value it holds decides). Anything else reads as nothing or as the input's
// default. Published outputs pass on what they get, so they are judged alike.
bool readsOnPurpose(PortType from, const PortDecl& to);

// "a Number", "an Image", ...
std::string portTypeWithArticle(PortType type);

// What an input or output takes, for messages: "a number or a boolean", ...
const char* whatPortTakes(const PortDecl& port);

// Why `value`, written in a composition file for `input`, is not read as written ("\"red\" on a
// Color input, which takes ..."); empty when it is read on purpose.
std::string valueMismatch(const Value& value, const PortDecl& input);
