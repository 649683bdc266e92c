#include "controller/input_persistence.h"

#include <cmath>
#include <string_view>
#include <utility>

#include "controller/runner_controller.h"
#include "package/player_settings.h"

namespace {

RunnerController* controllerOf(id self) { return static_cast<RunnerController*>(self); }

// The port's type attribute as the renderer describes it; "" when it has none.
std::string portType(RunnerController* self, const std::string& key) {
  Value attributes = objc_send<Value>(self->renderer, ZZ_SEL("attributes"));
  return attributes.objectForKey(key).objectForKey(QCPortAttributeTypeKey).stringValue();
}

bool finiteNumber(const Value& v) { return v.isNumber() && std::isfinite(v.doubleValue()); }

void setPreferenceFromInputParameterKeyMethod(id self, SEL, const std::string& key) {
  setPreferenceFromInputParameterKey(controllerOf(self), key);
}

void setInputParameterFromPreferenceKeyMethod(id self, SEL, const std::string& key) {
  setInputParameterFromPreferenceKey(controllerOf(self), key);
}

void compositionParameterViewDidChangeParameterWithKey(id self, SEL, id, const std::string& key) {
  RunnerController* controller = controllerOf(self);
  controller->_editedInputs.insert(key);
  if (controller->_saveInputParameters) setPreferenceFromInputParameterKey(controller, key);
}

}  // namespace

Value storedEntryFromInputValue(const Value& value, std::string_view type) {
  if (type == QCPortTypeImage) {
    const ImageData* image = value.imagePtr();
    std::optional<Bytes> tiff = image ? TIFFRepresentation(*image) : std::nullopt;
    return tiff ? Value::data(std::move(*tiff)) : Value();
  }
  if (type == QCPortTypeColor) {
    if (value.type() != Value::Type::Color) return Value();
    const ColorRGBA c = value.colorValue();
    return Value::array(
        {Value::real(c.red), Value::real(c.green), Value::real(c.blue), Value::real(c.alpha)});
  }
  return value;
}

std::optional<Value> inputValueFromStoredEntry(const Value& stored, std::string_view type) {
  if (type == QCPortTypeImage) {
    const Bytes* data = stored.dataPtr();
    if (data == nullptr) return std::nullopt;
    std::optional<ImageData> image = imageWithData(data->data(), data->size());
    if (!image) return std::nullopt;
    return Value::image(std::move(*image));
  }
  if (type == QCPortTypeColor) {
    // Taken as calibrated RGB, whatever the colour was when it was stored; components past the
    // fourth are not looked at.
    if (!stored.isArray() || stored.count() < 4) return std::nullopt;
    double components[4];
    for (size_t i = 0; i < 4; ++i) {
      const Value component = stored.objectAtIndex(i);
      if (!finiteNumber(component)) return std::nullopt;
      components[i] = component.doubleValue();
    }
    return Value::color({components[0], components[1], components[2], components[3]});
  }
  if (type == QCPortTypeBoolean || type == QCPortTypeIndex || type == QCPortTypeNumber) {
    if (!finiteNumber(stored)) return std::nullopt;
    return stored;
  }
  if (type == QCPortTypeString) {
    if (!stored.isString()) return std::nullopt;
    return stored;
  }
  // Structures, and ports without a type the player knows: whatever was stored.
  return stored;
}

void setPreferenceFromInputParameterKey(RunnerController* self, const std::string& key) {
  Value value =
      objc_send<Value, const std::string&>(self->renderer, ZZ_SEL("valueForInputKey:"), key);
  NSUserDefaults::standardUserDefaults()->setObject(
      storedEntryFromInputValue(value, portType(self, key)), key);
  refreshPreferencesSnapshot(self);
}

void setInputParameterFromPreferenceKey(RunnerController* self, const std::string& key) {
  // The snapshot, not the live defaults: at start they are the same, and later the snapshot is
  // what the composition was shown.
  Value stored = self->_prefs.objectForKey(key);
  if (stored.isNull() || self->renderer == nullptr || setValueForInputKeyFn == nullptr) return;
  std::optional<Value> value = inputValueFromStoredEntry(stored, portType(self, key));
  if (!value) return;
  if (setValueForInputKeyFn(self->renderer, ZZ_SEL("setValue:forInputKey:"), *value, key))
    self->_editedInputs.insert(key);
}

void restoreInputParameters(RunnerController* self) {
  if (settingInt(self->compositionDict, Setting::Parameters) == 0) return;
  // Without a renderer there is nothing to set (set-up goes on without one).
  if (self->renderer == nullptr || setValueForInputKeyFn == nullptr) return;
  // Every input, those the parameters window hides and the protocol inputs included; whether
  // saving is on now does not matter, an earlier run may have stored them.
  Value keys = static_cast<QCComposition*>(self->composition)->inputKeys();
  for (size_t i = 0; i < keys.count(); ++i)
    if (const std::string* key = keys.objectAtIndex(i).stringPtr())
      setInputParameterFromPreferenceKey(self, *key);
}

void refreshPreferencesSnapshot(RunnerController* self) {
  Value previous;
  OSSpinLockLock(&self->prefsLock);
  previous = std::exchange(self->_prefs,
                           NSUserDefaults::standardUserDefaults()->dictionaryRepresentation());
  OSSpinLockUnlock(&self->prefsLock);
  // `previous` may be the last reference to a large dictionary: it goes after the lock.
}

void addInputPersistenceMethods(Class cls) {
  class_addMethod(cls, sel_registerName("setPreferenceFromInputParameterKey:"),
                  imp_cast(&setPreferenceFromInputParameterKeyMethod), "v@:@");
  class_addMethod(cls, sel_registerName("setInputParameterFromPreferenceKey:"),
                  imp_cast(&setInputParameterFromPreferenceKeyMethod), "v@:@");
  class_addMethod(cls, sel_registerName("compositionParameterView:didChangeParameterWithKey:"),
                  imp_cast(&compositionParameterViewDidChangeParameterWithKey), "v@:@@");
}
