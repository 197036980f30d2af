// Images made from the page of the real window: decoded PNGs, raw RGBA and
// files, read back as RGBA bytes and sizes.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/png.hpp"
#include "support/shared_app.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;
using test::grey_png;
using test::js_bytes;

// Picture files the page names lie where its file access reaches: in the
// session's own home.
fs::path home_file(const std::string& relative, const std::string& contents) {
  auto path = fs::path(std::getenv("HOME")) / relative;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

// A 3x2 image; opaque unless `alpha`.
std::vector<std::uint8_t> png(bool alpha) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, 3, 2);
  int channels = alpha ? 4 : 3;
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < channels; ++c)
        pixels[y * stride + x * channels + c] = static_cast<guchar>(10 * (y * 3 + x) + c);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  std::vector<std::uint8_t> bytes(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

// The RGBA bytes the 3x2 image reads back as.
json expected_rgba(bool alpha) {
  json bytes = json::array();
  for (int p = 0; p < 6; ++p)
    for (int c = 0; c < 4; ++c) bytes.push_back(c == 3 && !alpha ? 255 : 10 * p + c);
  return bytes;
}

// A PNG whose header claims 20000x20000 pixels.
std::vector<std::uint8_t> huge_png() {
  auto bytes = png(true);
  // Signature (8), length (4), "IHDR" (4), then width and height.
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  put(16, 20000);
  put(20, 20000);
  put(29, test::crc32(bytes.data() + 12, 17));
  return bytes;
}

const char* helpers = R"(
  const call = async (cmd, args) => {
    try {
      const v = await window.__SHELL__.invoke('plugin:image|' + cmd, args);
      return {ok: v instanceof Uint8Array ? Array.from(v) : v};
    } catch (e) { return {error: e}; }
  };
  const read = async (made) => made.ok === undefined ? made
      : {size: (await call('size', {rid: made.ok})).ok, rgba: (await call('rgba', {rid: made.ok})).ok};
)";

class ImageTest : public test::SharedAppTest {
 protected:
  json eval(const std::string& body, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return harness->eval(std::string(helpers) + body, "main", timeout);
  }
};

TEST_F(ImageTest, DecodedAndRawImagesReadBackAsRgbaAndSize) {
  auto opaque = png(false);
  auto file = home_file("Documents/images/pic.png", std::string(opaque.begin(), opaque.end()));
  auto result =
      eval("return [await read(await call('from_bytes', {bytes: " + js_bytes(png(true)) +
           "})),"
           " await read(await call('from_bytes', {bytes: " +
           js_bytes(opaque) +
           "})),"
           " await read(await call('from_path', {path: " +
           json(file.string()).dump() +
           "})),"
           " await read(await call('new', {rgba: new Uint8Array([1,2,3,4, 5,6,7,8]), width: 1, height: 2}))];");
  json size = {{"width", 3}, {"height", 2}};
  EXPECT_EQ(result[0], (json{{"size", size}, {"rgba", expected_rgba(true)}}));
  // An opaque PNG gains a full alpha channel.
  EXPECT_EQ(result[1], (json{{"size", size}, {"rgba", expected_rgba(false)}}));
  EXPECT_EQ(result[2], (json{{"size", size}, {"rgba", expected_rgba(false)}}));
  EXPECT_EQ(result[3], (json{{"size", {{"width", 1}, {"height", 2}}}, {"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}}));
}

TEST_F(ImageTest, BadInputIsRefusedWithItsReason) {
  auto opaque = png(false);
  const std::string picture(opaque.begin(), opaque.end());
  auto text_file = home_file("Documents/images/notes.png", "not an image");
  auto missing = text_file.parent_path() / "missing.png";
  auto pipe = text_file.parent_path() / "pipe.png";
  fs::remove(pipe);
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Where the page's file access can't reach, and what is no file.
  auto thumbnail = home_file(".cache/thumbnails/large/a.png", picture);
  auto wide_png = grey_png(1, 16385, true);
  auto wide = home_file("Documents/images/wide.png", std::string(wide_png.begin(), wide_png.end()));
  auto path_call = [](const fs::path& p) { return "call('from_path', {path: " + json(p.string()).dump() + "})"; };
  struct Case {
    std::string call;
    std::string error_prefix;
  };
  std::vector<Case> cases = {
      {"call('new', {rgba: new Uint8Array(7), width: 1, height: 2})",
       "invalid rgba data: a 1x2 image needs 8 bytes, got 7"},
      {"call('new', {rgba: new Uint8Array(0), width: 0, height: 5})", "invalid image size 0x5"},
      {"call('new', {rgba: new Uint8Array(4), height: 1})",
       "invalid args `width` for command `new`: command new missing required key width"},
      {"call('from_bytes', {bytes: new Uint8Array([1, 2, 3])})", "failed to decode image: "},
      {"call('from_bytes', {bytes: new Uint8Array(0)})", "failed to decode image: "},
      {"call('from_bytes', {bytes: " + js_bytes(huge_png()) + "})",
       "failed to decode image: the image is larger than 16384x16384 pixels"},
      // Refused from the header alone: the pixels after it don't decode.
      {"call('from_bytes', {bytes: " + js_bytes(grey_png(16385, 1, true)) + "})",
       "failed to decode image: the image is larger than 16384x16384 pixels"},
      {path_call(wide), "failed to read image " + wide.string() + ": the image is larger than 16384x16384 pixels"},
      {path_call(missing), "failed to read image " + missing.string() + ": "},
      {path_call(text_file), "failed to decode image: "},
      {path_call(pipe), "failed to read image " + pipe.string() + ": not a regular file"},
      {path_call(thumbnail), "forbidden path: " + thumbnail.string()},
      {path_call("/dev/zero"), "forbidden path: /dev/zero"},
      {"call('from_path', {path: 'Documents/images/pic.png'})", "forbidden path: Documents/images/pic.png"},
      {"call('rgba', {rid: 99999})", "invalid resource id 99999"},
      {"call('size', {rid: 'one'})", "invalid args `rid` for command `size`: "},
  };
  std::string body = "return [";
  for (auto& c : cases) body += "await " + c.call + ",";
  auto result = eval(body + "];");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].call.substr(0, 80));
    ASSERT_TRUE(result[i].contains("error")) << result[i].dump().substr(0, 200);
    EXPECT_TRUE(result[i]["error"].get<std::string>().starts_with(cases[i].error_prefix)) << result[i]["error"];
  }
}

TEST_F(ImageTest, ALargePictureDecodesAwayFromTheWindowWithinTheViewsBound) {
  // Seconds to decode and nearly a web view's whole bound; 4 rows short of
  // it, for the small images other cases of this page may still hold.
  auto large_png = grey_png(16384, 16380);
  auto large = home_file("Documents/images/large.png", std::string(large_png.begin(), large_png.end()));
  auto broken_png = grey_png(16384, 8, true);
  auto broken = home_file("Documents/images/broken.png", std::string(broken_png.begin(), broken_png.end()));
  auto result = eval(R"(
    const order = [];
    const track = (name, promise) => promise.then(ok => { order.push(name); return {ok}; },
                                                  error => { order.push(name); return {error}; });
    const fromPath = (path) => window.__SHELL__.invoke('plugin:image|from_path', {path});
    const large = [track(0, fromPath()" +
                         json(large.string()).dump() + R"()),
                   track(1, fromPath()" +
                         json(large.string()).dump() + R"())];
    for (let i = 0; i < 3; ++i) await track('app', window.__SHELL__.invoke('plugin:app|version'));
    const decoded = [await large[0], await large[1]];
    const kept = decoded.find(r => r.ok !== undefined);
    const size = kept && (await call('size', {rid: kept.ok})).ok;
    // The view's bound is full: a picture is refused from its header, before its pixels.
    const full = [await call('from_path', {path: )" +
                         json(broken.string()).dump() + R"(}),
                  await call('from_bytes', {bytes: )" +
                         js_bytes(broken_png) + R"(})];
    if (kept) await window.__SHELL__.invoke('plugin:resources|close', {rid: kept.ok});
    const freed = await call('from_path', {path: )" +
                         json(broken.string()).dump() + R"(});
    return {order, decoded, size, full, freed};
  )",
                     std::chrono::minutes(3));
  ASSERT_TRUE(result.contains("order")) << result.dump().substr(0, 300);
  const std::string over_bound =
      "failed to keep the image: this page's images would hold more than 268435456 pixels; close some first";
  // The same picture twice at once: the first header read takes the whole
  // bound, the other is refused at once without being decoded.
  auto& decoded = result["decoded"];
  int kept = decoded[0].contains("ok") ? 0 : 1;
  ASSERT_TRUE(decoded[kept].contains("ok")) << decoded;
  EXPECT_EQ(decoded[1 - kept]["error"], over_bound);
  EXPECT_EQ(result["size"], (json{{"width", 16384}, {"height", 16380}}));
  // The window kept answering while the picture was decoded: every other call
  // was answered before it.
  EXPECT_EQ(result["order"].size(), 5u);
  EXPECT_EQ(result["order"].back(), kept) << result["order"];
  for (auto& refused : result["full"]) EXPECT_EQ(refused["error"], over_bound);
  EXPECT_TRUE(result["freed"].value("error", "").starts_with("failed to decode image: ")) << result["freed"];
}

TEST_F(ImageTest, AnImageIsHeldUntilItsHandleIsClosed) {
  auto result = eval(R"(
    const made = await call('new', {rgba: new Uint8Array(4), width: 1, height: 1});
    await window.__SHELL__.invoke('plugin:resources|close', {rid: made.ok});
    return await call('size', {rid: made.ok});
  )");
  EXPECT_TRUE(result["error"].get<std::string>().starts_with("invalid resource id ")) << result;
}

}  // namespace
}  // namespace quill
