#pragma once
// The "image" service: decoded images held for the page in its web view's
// resource table, used as menu and tray icons.
//
//   new        { rgba: Uint8Array, width, height } -> rid
//   from_bytes { bytes: Uint8Array }              -> rid   (PNG, JPEG, ICO, ... as GdkPixbuf reads them)
//   from_path  { path }                           -> rid   (the file is only read and decoded)
// Images larger than 16384 pixels on a side are refused.
//   rgba       { rid }                            -> Uint8Array (width * height * 4 bytes, rows top down)
//   size       { rid }                            -> { width, height }
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/handle.hpp"
#include "core/resource_table.hpp"
#include "shell/service.hpp"
#include "shell/services/fs.hpp"

namespace quill::services {

class Image final : public Resource {
 public:
  Image(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height)
      : rgba_(std::move(rgba)), width_(width), height_(height) {}

  const std::vector<std::uint8_t>& rgba() const { return rgba_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // A pixbuf sharing nothing with the image.
  g_object_ptr<GdkPixbuf> pixbuf() const;

 private:
  std::vector<std::uint8_t> rgba_;
  std::uint32_t width_;
  std::uint32_t height_;
};

std::expected<std::shared_ptr<Image>, std::string> image_from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                                                   std::uint32_t height);
std::expected<std::shared_ptr<Image>, std::string> image_from_pixbuf(GdkPixbuf* pixbuf);
std::expected<std::shared_ptr<Image>, std::string> decode_image(const std::vector<std::uint8_t>& bytes);

// An image argument of another service: the rid of an image (a number), the
// call's bytes when they were sent under `key`, or null/absent (no image).
std::expected<std::shared_ptr<Image>, std::string> image_arg(const Call& call, std::string_view key, const json& value);

class ImageService final : public Service {
 public:
  std::string_view name() const override { return "image"; }
  void attach(Application& app) override;
  bool handle(Call& call) override;

 private:
  // Picture files are read as the file service reads: inside its global scope.
  FsAccess files_;
};

}  // namespace quill::services
