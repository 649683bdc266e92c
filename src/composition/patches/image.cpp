// Image: a picture from the composition's resources or from bytes stored in the file, or the
// image on its input passed through. The picture is decoded once, at the first frame that asks
// for it (the resource folder is known only then), and handed out as the same value every
// frame so that drawing patches keep its texture.
#include "composition/patch.h"
#include "composition/patch_values.h"

namespace {

class ImagePatch : public Patch {
 public:
  ImagePatch(std::string id, std::string resource, Value data)
      : Patch(std::move(id)), resource_(std::move(resource)), data_(std::move(data)) {
    addInput("image", PortType::Image);
    addOutput("image", PortType::Image);
  }

  bool execute(ExecutionContext& ctx) override {
    if (readImage(inputs[0]) != nullptr) {
      outputs[0] = inputs[0];
      return true;
    }
    if (!decoded_) decode(ctx);
    outputs[0] = picture_;
    // A picture that was asked for and cannot be had is a failure; no settings is just none.
    const bool wanted = !resource_.empty() || !data_.isNull();
    return !wanted || !picture_.isNull();
  }

 private:
  void decode(const ExecutionContext& ctx) {
    decoded_ = true;
    std::string error;
    std::optional<ImageData> image;
    if (const Bytes* bytes = data_.dataPtr()) {
      image = imageFromData(bytes->data(), bytes->size(), &error);
      if (!image) logOnce("the image data cannot be decoded: " + error);
    } else if (!resource_.empty()) {
      if (ctx.resourceFolder == nullptr) {
        logOnce("no resource folder to find " + resource_ + " in");
        return;
      }
      const std::string path = stringByAppendingPathComponent(*ctx.resourceFolder, resource_);
      bool isDirectory = false;
      if (!NSFileManager::defaultManager()->fileExistsAtPath(path, &isDirectory) || isDirectory) {
        logOnce("no resource " + resource_ + " in " + *ctx.resourceFolder);
        return;
      }
      NSData file = NSData::dataWithContentsOfFile(path);
      image = imageFromData(file.bytes(), file.length(), &error);
      if (!image) logOnce("the resource " + resource_ + " cannot be decoded: " + error);
    }
    if (image) picture_ = Value::image(std::move(*image));
  }

  std::string resource_;
  Value data_;
  bool decoded_ = false;
  Value picture_;
};

std::unique_ptr<Patch> makeImage(const PatchSpec& spec) {
  Value resource = spec.settings.objectForKey("resource");
  Value data = spec.settings.objectForKey("data");
  const std::string* name = resource.stringPtr();
  if (!resource.isNull()) {
    // Only files inside the resource folder: a composition from a package must not reach
    // elsewhere on the disk.
    bool inside = name != nullptr && !name->empty() && !hasPrefix(*name, "/");
    for (const std::string& part : inside ? pathComponents(*name) : std::vector<std::string>{})
      if (part == "..") inside = false;
    if (!inside) spec.fail("settings.resource", "not a file name inside the resource folder");
  }
  if (!data.isNull() && data.type() != Value::Type::Data)
    spec.fail("settings.data", "not data (the bytes of an image file)");
  if (!resource.isNull() && !data.isNull())
    spec.fail("settings", "give either resource or data, not both");
  return std::make_unique<ImagePatch>(spec.id, name ? *name : std::string(), data);
}

const PatchClassRegistration registration("Image", &makeImage);

}  // namespace
