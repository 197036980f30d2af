#include "shell/services/image.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "core/args.hpp"
#include "core/main_loop.hpp"
#include "core/task_runtime.hpp"

namespace quill::services {
namespace {

// Larger images are refused as soon as their header is read.
constexpr int max_side = 16384;
// Far beyond any picture a page shows.
constexpr std::size_t max_image_file = std::size_t{64} << 20;

using loader_ptr = g_object_ptr<GdkPixbufLoader>;

std::string invalid_rid(std::uint64_t rid) { return "invalid resource id " + std::to_string(rid); }

// What one web view's images may hold together: one image of the largest size.
constexpr std::size_t max_held_pixels = std::size_t{max_side} * max_side;

std::size_t pixels_of(const Image& image) { return std::size_t{image.width()} * image.height(); }

std::string over_budget() {
  return "failed to keep the image: this page's images would hold more than " + std::to_string(max_held_pixels) +
         " pixels; close some first";
}

std::string too_large() {
  return "the image is larger than " + std::to_string(max_side) + "x" + std::to_string(max_side) + " pixels";
}

// The formats whose loader reads the size from the header before it decodes
// the pixels, told by their first bytes (a name says nothing). Others, XPM
// for one, learn the size only after decoding the whole picture: too late to
// refuse it.
const char* picture_type(const std::vector<std::uint8_t>& bytes) {
  using namespace std::string_view_literals;
  auto at = [&](std::size_t offset, std::string_view magic) {
    return bytes.size() >= offset + magic.size() && std::memcmp(bytes.data() + offset, magic.data(), magic.size()) == 0;
  };
  if (at(0, "\x89PNG\r\n\x1a\n"sv)) return "png";
  if (at(0, "\xff\xd8\xff"sv)) return "jpeg";
  if (at(0, "GIF87a"sv) || at(0, "GIF89a"sv)) return "gif";
  if (at(0, "BM"sv)) return "bmp";
  // Not cursors (0 0 2 0): an uncompressed TGA starts the same.
  if (at(0, "\0\0\1\0"sv)) return "ico";
  // Classic and big TIFF, either byte order.
  if (at(0, "II*\0"sv) || at(0, "MM\0*"sv) || at(0, "II+\0"sv) || at(0, "MM\0+"sv)) return "tiff";
  if (at(0, "RIFF"sv) && at(8, "WEBP"sv)) return "webp";
  return nullptr;
}

// Pixels promised to pictures of a web view whose header was read and that
// are still being decoded: they count against the view's bound with the
// images it holds, so a picture that can't be kept is never decoded.
class PixelBudget {
 public:
  static PixelBudget& shared() {
    static PixelBudget budget;
    return budget;
  }

  bool promise(const ResourceTable& table, std::size_t pixels) {
    std::lock_guard lock(mutex_);
    auto& promised = promised_[&table];
    if (table.weigh<Image>(pixels_of) + promised + pixels > max_held_pixels) {
      if (promised == 0) promised_.erase(&table);
      return false;
    }
    promised += pixels;
    return true;
  }

  // Gives back what was promised and keeps the image, in one step.
  std::optional<std::uint32_t> keep(ResourceTable& table, std::shared_ptr<Image> image, std::size_t promised) {
    std::lock_guard lock(mutex_);
    release_locked(table, promised);
    auto others = promised_.contains(&table) ? promised_[&table] : 0;
    return table.add_within(std::move(image), max_held_pixels - others, pixels_of);
  }

  void release(const ResourceTable& table, std::size_t pixels) {
    std::lock_guard lock(mutex_);
    release_locked(table, pixels);
  }

 private:
  void release_locked(const ResourceTable& table, std::size_t pixels) {
    auto it = promised_.find(&table);
    if (it == promised_.end()) return;
    it->second -= std::min(it->second, pixels);
    if (it->second == 0) promised_.erase(it);
  }

  std::mutex mutex_;
  // Keyed by the table, which the decoding call holds alive meanwhile.
  std::map<const ResourceTable*, std::size_t> promised_;
};

// One picture's promise, given back unless the image was kept.
class Promise {
 public:
  explicit Promise(std::shared_ptr<ResourceTable> table) : table_(std::move(table)) {}
  ~Promise() {
    if (pixels_) PixelBudget::shared().release(*table_, pixels_);
  }
  Promise(const Promise&) = delete;
  Promise& operator=(const Promise&) = delete;

  std::optional<std::string> make(std::uint32_t width, std::uint32_t height) {
    auto pixels = std::size_t{width} * height;
    if (!PixelBudget::shared().promise(*table_, pixels)) return over_budget();
    pixels_ += pixels;
    return std::nullopt;
  }

  Reply keep(std::shared_ptr<Image> image) {
    auto rid = PixelBudget::shared().keep(*table_, std::move(image), std::exchange(pixels_, 0));
    if (!rid) return std::unexpected(over_budget());
    return *rid;
  }

 private:
  std::shared_ptr<ResourceTable> table_;
  std::size_t pixels_ = 0;
};

// Pictures decode on threads of their own: a large one takes seconds and must
// not hold the workers that serve files and the secret store meanwhile.
TaskRuntime& decoders() {
  // Never destroyed, like the shared runtime.
  static auto* runtime = new TaskRuntime(2);
  return *runtime;
}

struct HeaderState {
  const HeaderCheck* check;
  std::string_view refused_as;
  bool seen = false;
  std::optional<std::string> refused;
};

void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  auto& state = *static_cast<HeaderState*>(data);
  if (state.seen) return;
  state.seen = true;
  if (width <= 0 || height <= 0) return;  // the decoder fails such a picture by itself
  if (width > max_side || height > max_side)
    state.refused = std::string(state.refused_as) + ": " + too_large();
  else if (*state.check)
    state.refused = (*state.check)(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  // A zero size makes the decoder give up before it allocates the pixels.
  if (state.refused) gdk_pixbuf_loader_set_size(loader, 0, 0);
}

Reply rid_reply(const Call& call, std::shared_ptr<Image> image) {
  if (!call.resources) return std::unexpected(std::string("the image service is not attached"));
  return Promise(call.resources).keep(std::move(image));
}

std::expected<std::shared_ptr<Image>, std::string> image_of_rid(const Call& call, std::uint32_t rid) {
  auto image = call.resources ? call.resources->get_as<Image>(rid) : nullptr;
  if (!image) return std::unexpected(invalid_rid(rid));
  return image;
}

// The call's raw bytes are moved out, not copied: they may be a gigabyte.
std::expected<std::vector<std::uint8_t>, std::string> bytes_arg(Call& call, std::string_view key) {
  if (call.bytes_key == key) return std::move(call.bytes);
  return arg<std::vector<std::uint8_t>>(call, key);
}

}  // namespace

g_object_ptr<GdkPixbuf> Image::icon(int max_side) const {
  const int w = static_cast<int>(width_), h = static_cast<int>(height_);
  // A view of the pixels, not a copy of them.
  auto view = g_object_ptr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
      const_cast<guchar*>(rgba_.data()), GDK_COLORSPACE_RGB, TRUE, 8, w, h, w * 4, nullptr, nullptr));
  if (!view) return view;
  if (std::max(w, h) <= max_side) return g_object_ptr<GdkPixbuf>::adopt(gdk_pixbuf_copy(view.get()));
  auto scaled = [&](const g_object_ptr<GdkPixbuf>& from, int side, GdkInterpType how) {
    const double scale = static_cast<double>(side) / std::max(w, h);
    return g_object_ptr<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(from.get(), std::max(1, static_cast<int>(w * scale)),
                                                                  std::max(1, static_cast<int>(h * scale)), how));
  };
  // Nearest sampling costs what its result costs, bilinear what its source
  // does: the first brings a large image near the icon, the second smooths.
  auto source = view;
  if (std::max(w, h) > 4 * max_side) source = scaled(view, 4 * max_side, GDK_INTERP_NEAREST);
  if (!source) return source;
  return scaled(source, max_side, GDK_INTERP_BILINEAR);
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
  int channels = gdk_pixbuf_get_n_channels(source);
  if (gdk_pixbuf_get_colorspace(source) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(source) != 8 ||
      (channels != 3 && channels != 4))
    return std::unexpected(std::string("failed to decode image: unsupported pixel format"));
  auto width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(source));
  auto height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(source));
  auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(source));
  const auto* pixels = gdk_pixbuf_read_pixels(source);
  std::size_t row = std::size_t{width} * 4;
  // Straight into RGBA, without a copy in between: a large picture is a
  // gigabyte. Opaque ones get a full alpha channel. The last row of a pixbuf
  // may be shorter than the row stride.
  std::vector<std::uint8_t> bytes(row * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto* in = pixels + y * stride;
    auto* out = bytes.data() + y * row;
    if (channels == 4) {
      std::memcpy(out, in, row);
      continue;
    }
    for (std::uint32_t x = 0; x < width; ++x, in += 3, out += 4) {
      std::memcpy(out, in, 3);
      out[3] = 0xff;
    }
  }
  return image_from_rgba(std::move(bytes), width, height);
}

std::expected<std::shared_ptr<Image>, std::string> decode_image(const std::vector<std::uint8_t>& bytes,
                                                                const HeaderCheck& header,
                                                                std::string_view refused_as) {
  if (bytes.empty()) return std::unexpected(std::string("failed to decode image: no image data"));
  auto unsupported = [&] { return std::unexpected(std::string(refused_as) + ": unsupported image format"); };
  const char* type = picture_type(bytes);
  if (!type) return unsupported();
  // The loader of the type the bytes showed, not one GdkPixbuf guesses again.
  // WebP's is a package of its own, which may be missing.
  g_error_ptr no_loader;
  auto loader = loader_ptr::adopt(gdk_pixbuf_loader_new_with_type(type, no_loader.out()));
  if (!loader) return unsupported();
  HeaderState state{&header, refused_as};
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &state);
  g_error_ptr error;
  // Fed in pieces so that the decoder stops soon after a refused header.
  constexpr std::size_t piece = 16 * 1024;
  bool ok = true;
  for (std::size_t at = 0; ok && !state.refused && at < bytes.size(); at += piece)
    ok = gdk_pixbuf_loader_write(loader.get(), bytes.data() + at, std::min(piece, bytes.size() - at), error.out());
  // close() is needed on every path; its error matters only when writing went well.
  g_error_ptr close_error;
  bool closed = gdk_pixbuf_loader_close(loader.get(), close_error.out());
  if (state.refused) return std::unexpected(std::move(*state.refused));
  if (!ok || !closed) {
    return std::unexpected("failed to decode image: " + error_text(!ok ? error : close_error, "unknown format"));
  }
  auto* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return std::unexpected(std::string("failed to decode image: no image in the data"));
  return image_from_pixbuf(pixbuf);
}

namespace {

// An icon's picture, made at its shown size: only that is kept, by an item
// or tray that the view's bound on pixels doesn't count. Its pixels are
// promised from the header while it decodes, like any picture's.
std::expected<std::shared_ptr<Resource>, std::string> decode_icon(const Call& call, int icon_side) {
  std::optional<Promise> promise;
  if (call.resources) promise.emplace(call.resources);
  auto image = decode_image(call.bytes, [&](std::uint32_t width, std::uint32_t height) -> std::optional<std::string> {
    if (promise) return promise->make(width, height);
    return std::nullopt;
  });
  if (!image) return std::unexpected(std::move(image.error()));
  if (std::max((*image)->width(), (*image)->height()) <= static_cast<std::uint32_t>(icon_side)) return *image;
  auto shown = (*image)->icon(icon_side);
  if (!shown) return std::unexpected(std::string("failed to decode image: out of memory"));
  auto made = image_from_pixbuf(shown.get());
  if (!made) return std::unexpected(std::move(made.error()));
  return *made;
}

}  // namespace

std::expected<std::shared_ptr<Image>, std::string> image_arg(const Call& call, std::string_view key,
                                                             const json& value) {
  if (call.bytes_key == key) {
    if (!call.decoded_bytes) return decode_image(call.bytes);
    if (!*call.decoded_bytes) return std::unexpected(call.decoded_bytes->error());
    return std::dynamic_pointer_cast<Image>(**call.decoded_bytes);
  }
  if (value.is_null()) return std::shared_ptr<Image>();
  if (value.is_number_unsigned()) {
    auto rid = value.get<std::uint64_t>();
    if (rid > UINT32_MAX) return std::unexpected(invalid_rid(rid));
    return image_of_rid(call, static_cast<std::uint32_t>(rid));
  }
  return std::unexpected(argument_error(call.command, key, "expected an image id, image bytes or null"));
}

void decode_bytes_first(Call& call, std::weak_ptr<const void> owner, int icon_side,
                        std::move_only_function<void(Call&)> handle) {
  // The call moves along: nothing keeps the bridge's copy meanwhile.
  decoders().spawn([call = std::move(call), owner = std::move(owner), icon_side, handle = std::move(handle)]() mutable {
    try {
      call.decoded_bytes = decode_icon(call, icon_side);
    } catch (...) {
      call.decoded_bytes = std::unexpected(failure_message(std::current_exception()));
    }
    call.bytes = {};
    post_to_main([call = std::move(call), owner = std::move(owner), handle = std::move(handle)]() mutable {
      if (owner.expired()) return;
      answer_from(*call.responder, [&] { handle(call); });
    });
  });
}

void ImageService::attach(Application& app) { files_ = fs_access_of(app); }

namespace {

// Reads (for a path) and decodes on a decoder thread; the picture's pixels are
// promised from its header before it is decoded.
void decode_and_keep(Call& call, std::move_only_function<std::expected<std::vector<std::uint8_t>, std::string>()> read,
                     std::optional<std::string> path) {
  if (!call.resources) {
    call.responder->answer(std::unexpected(std::string("the image service is not attached")));
    return;
  }
  decoders().spawn(
      [responder = call.responder, table = call.resources, read = std::move(read), path = std::move(path)]() mutable {
        answer_from(*responder, [&]() -> Reply {
          auto bytes = read();
          if (!bytes) return std::unexpected(bytes.error());
          Promise promise(table);
          auto header = [&](std::uint32_t width, std::uint32_t height) { return promise.make(width, height); };
          // A file refused for its format or size is told as one that could not be read.
          auto image = decode_image(*bytes, header, path ? "failed to read image " + *path : "failed to decode image");
          *bytes = {};
          if (!image) return std::unexpected(image.error());
          return promise.keep(std::move(*image));
        });
      });
}

}  // namespace

bool ImageService::handle(Call& call) {
  auto& reply = *call.responder;
  const auto& command = call.command;
  if (command == "from_bytes") {
    auto bytes = bytes_arg(call, "bytes");
    if (!bytes) {
      reply.answer(std::unexpected(bytes.error()));
      return true;
    }
    decode_and_keep(
        call, [bytes = std::move(*bytes)]() mutable { return std::move(bytes); }, std::nullopt);
    return true;
  }
  if (command == "from_path") {
    auto path = string_arg(call, "path");
    if (!path) {
      reply.answer(std::unexpected(path.error()));
      return true;
    }
    // Read as the file service reads, then decoded like any other bytes.
    decode_and_keep(
        call,
        [files = files_, path = *path] { return read_page_file(files, path, max_image_file, "failed to read image"); },
        *path);
    return true;
  }
  if (command == "new") {
    auto rgba = bytes_arg(call, "rgba");
    auto width = arg<std::uint32_t>(call, "width");
    auto height = arg<std::uint32_t>(call, "height");
    std::expected<std::shared_ptr<Image>, std::string> made;
    if (!rgba)
      made = std::unexpected(rgba.error());
    else if (!width)
      made = std::unexpected(width.error());
    else if (!height)
      made = std::unexpected(height.error());
    else
      made = image_from_rgba(std::move(*rgba), *width, *height);
    reply.answer(made ? rid_reply(call, std::move(*made)) : std::unexpected(made.error()));
    return true;
  }
  if (command == "rgba" || command == "size") {
    auto rid = arg<std::uint32_t>(call, "rid");
    auto image = rid ? image_of_rid(call, *rid) : std::unexpected(rid.error());
    if (!image)
      reply.answer(std::unexpected(image.error()));
    else if (command == "rgba")
      // Up to a GiB to copy: not on the main thread.
      answer_on(decoders(), call.responder, [image = *image]() -> Reply { return json::binary(image->rgba()); });
    else
      reply.answer(json{{"width", (*image)->width()}, {"height", (*image)->height()}});
    return true;
  }
  return false;
}

}  // namespace quill::services
