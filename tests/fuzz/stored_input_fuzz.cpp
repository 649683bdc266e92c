// Any bytes as a stored input entry (a property list from the defaults file), offered to an
// input of every port type: the restore either leaves the input alone or hands it a value of
// the type's form, and what it hands over stores again in that form.

#include <stdlib.h>

#include <cmath>

#include "controller/input_persistence.h"
#include "platform/composition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Value stored = propertyListFromData(data, size);
  if (stored.isNull()) return 0;
  const char* const types[] = {QCPortTypeBoolean,   QCPortTypeIndex,  QCPortTypeNumber,
                               QCPortTypeString,    QCPortTypeColor,  QCPortTypeImage,
                               QCPortTypeStructure, "not a port type"};
  for (const char* type : types) {
    std::optional<Value> value = inputValueFromStoredEntry(stored, type);
    if (!value) continue;
    const std::string_view t = type;
    if (t == QCPortTypeColor) {
      if (value->type() != Value::Type::Color) abort();
      const ColorRGBA c = value->colorValue();
      for (double component : {c.red, c.green, c.blue, c.alpha})
        if (!std::isfinite(component)) abort();
    } else if (t == QCPortTypeImage) {
      const ImageData* image = value->imagePtr();
      if (image == nullptr ||
          image->rgba.size() != static_cast<size_t>(image->width) * image->height * 4)
        abort();
    } else if (t == QCPortTypeString) {
      if (!value->isString()) abort();
    } else if (t == QCPortTypeBoolean || t == QCPortTypeIndex || t == QCPortTypeNumber) {
      if (!value->isNumber()) abort();
    }
    Value again = storedEntryFromInputValue(*value, type);
    if ((t == QCPortTypeColor || t == QCPortTypeImage) && again.isNull()) abort();
  }
  return 0;
}
