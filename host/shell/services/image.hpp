#pragma once
// The "image" service: decoded images held for the page in its web view's
// resource table, used as menu and tray icons.
//
//   new        { rgba: Uint8Array, width, height } -> rid
//   from_bytes { bytes: Uint8Array }              -> rid
//   from_path  { path }                           -> rid   (the file is only read and decoded)
// Pictures are PNG, JPEG, GIF, BMP, ICO, TIFF and, where its loader is
// installed, WebP, told from their first bytes (never from a name): formats
// whose size is read from the header before the pixels. Others are refused
// before any decoding. Pictures are read and decoded off the main thread.
// Their size is taken from the header first: larger than 16384 pixels on a
// side, or more than the web view's images may hold together (counting the
// pictures still being decoded), they are refused before they are decoded.
//   rgba       { rid }                            -> Uint8Array (width * height * 4 bytes, rows top down)
//   size       { rid }                            -> { width, height }
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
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
  // A pixbuf of the image at most `max_side` pixels on a side, sharing
  // nothing with it. Its cost follows the icon's size, not the image's: an
  // image may hold a GiB, and icons are made on the main thread.
  g_object_ptr<GdkPixbuf> icon(int max_side) const;

 private:
  std::vector<std::uint8_t> rgba_;
  std::uint32_t width_;
  std::uint32_t height_;
};

std::expected<std::shared_ptr<Image>, std::string> image_from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                                                   std::uint32_t height);
std::expected<std::shared_ptr<Image>, std::string> image_from_pixbuf(GdkPixbuf* pixbuf);
// `header` sees the size as soon as the header gives it; a message it gives
// refuses the picture before it is decoded. A picture refused for its format
// or its size is told as `refused_as`: <refused_as>: <why>.
using HeaderCheck = std::function<std::optional<std::string>(std::uint32_t width, std::uint32_t height)>;
std::expected<std::shared_ptr<Image>, std::string> decode_image(const std::vector<std::uint8_t>& bytes,
                                                                const HeaderCheck& header = {},
                                                                std::string_view refused_as = "failed to decode image");

// An image argument of another service: the rid of an image (a number), the
// call's bytes when they were sent under `key`, or null/absent (no image).
std::expected<std::shared_ptr<Image>, std::string> image_arg(const Call& call, std::string_view key, const json& value);

// For a command whose bytes are an icon: decodes them on a decoder thread
// (refused from the header above 16384 pixels on a side or beyond what the
// web view's images may hold), made at most `icon_side` pixels on a side,
// then runs `handle` with the call on the main thread, where image_arg gives
// the decoded picture or the decode's message. The call is answered only
// after its decode, so calls made after it may be answered first: a target's
// icon calls keep their arrival (IconTurns) to take effect in order.
// When `owner` is gone by then, the call is dropped unanswered.
void decode_bytes_first(Call& call, std::weak_ptr<const void> owner, int icon_side,
                        std::move_only_function<void(Call&)> handle);

// The icon calls of one tray or menu item, by the order they reached the host
// (Call::arrival). A call whose icon was received or decoded at length may
// finish after a later call took effect: it is then dropped (and still
// answered), so what is shown is always what the latest call that took
// effect set.
class IconTurns {
 public:
  // Whether the call that arrived `arrival`th may still take effect.
  bool current(std::uint64_t arrival) const { return arrival > done_; }
  void took_effect(std::uint64_t arrival) { done_ = std::max(done_, arrival); }

 private:
  std::uint64_t done_ = 0;
};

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
