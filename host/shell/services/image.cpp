#include "shell/services/image.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/args.hpp"

namespace quill::services {
namespace {

// Larger images are refused as soon as their header is read.
constexpr int max_side = 16384;
// Far beyond any picture a page shows; a file is read whole, on the main thread.
constexpr std::size_t max_image_file = std::size_t{64} << 20;

using loader_ptr = g_object_ptr<GdkPixbufLoader>;

std::string invalid_rid(std::uint64_t rid) { return "invalid resource id " + std::to_string(rid); }

// What one web view's images may hold together: one image of the largest size.
constexpr std::size_t max_held_pixels = std::size_t{max_side} * max_side;

Reply rid_reply(const Call& call, std::shared_ptr<Image> image) {
  auto rid = call.resources->add_within(std::move(image), max_held_pixels,
                                        [](const Image& i) { return std::size_t{i.width()} * i.height(); });
  if (!rid)
    return std::unexpected("failed to keep the image: this page's images would hold more than " +
                           std::to_string(max_held_pixels) + " pixels; close some first");
  return *rid;
}

void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer too_large) {
  if (width > max_side || height > max_side) {
    *static_cast<bool*>(too_large) = true;
    // A zero size makes the decoder give up before it allocates the pixels.
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

std::expected<std::shared_ptr<Image>, std::string> image_of_rid(const Call& call, std::uint32_t rid) {
  auto image = call.resources ? call.resources->get_as<Image>(rid) : nullptr;
  if (!image) return std::unexpected(invalid_rid(rid));
  return image;
}

std::expected<std::vector<std::uint8_t>, std::string> bytes_arg(const Call& call, std::string_view key) {
  if (call.bytes_key == key) return call.bytes;
  return arg<std::vector<std::uint8_t>>(call, key);
}

}  // namespace

g_object_ptr<GdkPixbuf> Image::pixbuf() const {
  auto pixbuf = g_object_ptr<GdkPixbuf>::adopt(
      gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width_), static_cast<int>(height_)));
  if (!pixbuf) return pixbuf;
  auto* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf.get()));
  std::size_t row = std::size_t{width_} * 4;
  for (std::uint32_t y = 0; y < height_; ++y) std::memcpy(pixels + y * stride, rgba_.data() + y * row, row);
  return pixbuf;
}

std::expected<std::shared_ptr<Image>, std::string> image_from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                                                   std::uint32_t height) {
  if (width == 0 || height == 0 || width > INT_MAX / 4 || height > INT_MAX)
    return std::unexpected("invalid image size " + std::to_string(width) + "x" + std::to_string(height));
  auto needed = std::uint64_t{width} * height * 4;
  if (rgba.size() != needed)
    return std::unexpected("invalid rgba data: a " + std::to_string(width) + "x" + std::to_string(height) +
                           " image needs " + std::to_string(needed) + " bytes, got " + std::to_string(rgba.size()));
  return std::make_shared<Image>(std::move(rgba), width, height);
}

std::expected<std::shared_ptr<Image>, std::string> image_from_pixbuf(GdkPixbuf* source) {
  if (gdk_pixbuf_get_colorspace(source) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(source) != 8)
    return std::unexpected(std::string("failed to decode image: unsupported pixel format"));
  // Every image is kept as RGBA; opaque ones get a full alpha channel.
  auto rgba = g_object_ptr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(source, FALSE, 0, 0, 0));
  if (!rgba) return std::unexpected(std::string("failed to decode image: out of memory"));
  auto width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba.get()));
  auto height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba.get()));
  auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba.get()));
  const auto* pixels = gdk_pixbuf_read_pixels(rgba.get());
  std::size_t row = std::size_t{width} * 4;
  std::vector<std::uint8_t> bytes(row * height);
  // The last row of a pixbuf may be shorter than the row stride.
  for (std::uint32_t y = 0; y < height; ++y) std::memcpy(bytes.data() + y * row, pixels + y * stride, row);
  return image_from_rgba(std::move(bytes), width, height);
}

std::expected<std::shared_ptr<Image>, std::string> decode_image(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return std::unexpected(std::string("failed to decode image: no image data"));
  auto loader = loader_ptr::adopt(gdk_pixbuf_loader_new());
  bool too_large = false;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &too_large);
  g_error_ptr error;
  // Fed in pieces so that the decoder stops soon after a too large header.
  constexpr std::size_t piece = 16 * 1024;
  bool ok = true;
  for (std::size_t at = 0; ok && !too_large && at < bytes.size(); at += piece)
    ok = gdk_pixbuf_loader_write(loader.get(), bytes.data() + at, std::min(piece, bytes.size() - at), error.out());
  // close() is needed on every path; its error matters only when writing went well.
  g_error_ptr close_error;
  bool closed = gdk_pixbuf_loader_close(loader.get(), close_error.out());
  if (too_large)
    return std::unexpected("failed to decode image: the image is larger than " + std::to_string(max_side) + "x" +
                           std::to_string(max_side) + " pixels");
  if (!ok || !closed) {
    return std::unexpected("failed to decode image: " + error_text(!ok ? error : close_error, "unknown format"));
  }
  auto* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return std::unexpected(std::string("failed to decode image: no image in the data"));
  return image_from_pixbuf(pixbuf);
}

std::expected<std::shared_ptr<Image>, std::string> image_arg(const Call& call, std::string_view key,
                                                             const json& value) {
  if (call.bytes_key == key) return decode_image(call.bytes);
  if (value.is_null()) return std::shared_ptr<Image>();
  if (value.is_number_unsigned()) {
    auto rid = value.get<std::uint64_t>();
    if (rid > UINT32_MAX) return std::unexpected(invalid_rid(rid));
    return image_of_rid(call, static_cast<std::uint32_t>(rid));
  }
  return std::unexpected(argument_error(call.command, key, "expected an image id, image bytes or null"));
}

void ImageService::attach(Application& app) { files_ = fs_access_of(app); }

bool ImageService::handle(Call& call) {
  auto& reply = *call.responder;
  const auto& command = call.command;
  std::expected<std::shared_ptr<Image>, std::string> made;
  if (command == "new") {
    auto rgba = bytes_arg(call, "rgba");
    auto width = arg<std::uint32_t>(call, "width");
    auto height = arg<std::uint32_t>(call, "height");
    if (!rgba)
      made = std::unexpected(rgba.error());
    else if (!width)
      made = std::unexpected(width.error());
    else if (!height)
      made = std::unexpected(height.error());
    else
      made = image_from_rgba(std::move(*rgba), *width, *height);
  } else if (command == "from_bytes") {
    auto bytes = bytes_arg(call, "bytes");
    made = bytes ? decode_image(*bytes) : std::unexpected(bytes.error());
  } else if (command == "from_path") {
    auto path = string_arg(call, "path");
    if (!path) {
      made = std::unexpected(path.error());
    } else {
      // Read, then decoded like any other bytes (with the same size limit).
      auto bytes = read_page_file(files_, *path, max_image_file, "failed to read image");
      made = bytes ? decode_image(*bytes) : std::unexpected(bytes.error());
    }
  } else if (command == "rgba" || command == "size") {
    auto rid = arg<std::uint32_t>(call, "rid");
    auto image = rid ? image_of_rid(call, *rid) : std::unexpected(rid.error());
    if (!image)
      reply.answer(std::unexpected(image.error()));
    else if (command == "rgba")
      reply.answer(json::binary((*image)->rgba()));
    else
      reply.answer(json{{"width", (*image)->width()}, {"height", (*image)->height()}});
    return true;
  } else {
    return false;
  }
  if (made)
    reply.answer(rid_reply(call, std::move(*made)));
  else
    reply.answer(std::unexpected(made.error()));
  return true;
}

}  // namespace quill::services
