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
  // Builds the path under the session's HOME, creates any missing parent folders so nested
  // relative paths like "Documents/images/pic.png" work, and writes the contents in binary mode so
  // PNG bytes pass through unchanged. An existing file is overwritten. The stream is a temporary,
  // so it is flushed and closed before the path is returned.
  auto path = fs::path(std::getenv("HOME")) / relative;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

// A 3x2 image; opaque unless `alpha`.
std::vector<std::uint8_t> png(bool alpha) {
  // Eight bits per sample, 3 pixels wide and 2 high. Rows are addressed through the rowstride
  // because a pixbuf row may be padded past width times channels. Each byte is 10 times the
  // pixel's row-order index plus its channel: pixel (x=1, y=1) has index 4, so its green byte
  // (c=1) is 41.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, 3, 2);
  int channels = alpha ? 4 : 3;
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < channels; ++c)
        pixels[y * stride + x * channels + c] = static_cast<guchar>(10 * (y * 3 + x) + c);
  // The PNG buffer is allocated by GdkPixbuf, so it is copied into the vector and then released
  // with g_free, and the pixbuf is unreferenced.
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
  // Walks the six pixels in row order, four bytes each, matching png()'s byte rule. For an opaque
  // source the fourth byte is 255, because reading back always yields RGBA. For example, pixel 5
  // gives 50,51,52,53 with alpha and 50,51,52,255 without.
  json bytes = json::array();
  for (int p = 0; p < 6; ++p)
    for (int c = 0; c < 4; ++c) bytes.push_back(c == 3 && !alpha ? 255 : 10 * p + c);
  return bytes;
}

// A PNG whose header claims 20000x20000 pixels.
std::vector<std::uint8_t> huge_png() {
  // Starts from the real 3x2 PNG and rewrites only the IHDR fields, so the pixel data still
  // describes 3x2 and only the header claims the large size.
  auto bytes = png(true);
  // Signature (8), length (4), "IHDR" (4), then width and height.
  auto put = [&](std::size_t at, std::uint32_t v) {
    // Writes v big-endian, most significant byte first, as PNG stores its integers.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  // Width at 16 and height at 20, right after the 8+4+4 bytes named above.
  put(16, 20000);
  put(20, 20000);
  // IHDR's data is 13 bytes (16 to 28), so its CRC sits at 29. The CRC covers the chunk type plus
  // data: 17 bytes from offset 12. Without a matching CRC the decoder could refuse on a checksum
  // error instead of the size bound.
  put(29, test::crc32(bytes.data() + 12, 17));
  return bytes;
}

// A 2x3 picture GdkPixbuf writes as `type`.
std::vector<std::uint8_t> saved(const char* type) {
  // A solid 2x3 RGB picture with no alpha. The EXPECT names the type, so a format GdkPixbuf can't
  // write is reported by name.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2, 3);
  gdk_pixbuf_fill(pixbuf, 0x336699ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr)) << type;
  std::vector<std::uint8_t> bytes(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

// Copies just the characters of the view; no terminating zero is added.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// An XPM picture: its loader learns the size only after decoding it all.
std::string xpm(int width, int height) {
  // The header "width height 1 1" declares one colour and one character per pixel, and every row
  // is all 'a'. The text grows with width times height: 2048x2048 gives more than four million
  // bytes of rows.
  std::string out = "/* XPM */\nstatic char *picture[] = {\n\"" + std::to_string(width) + " " + std::to_string(height) +
                    " 1 1\",\n\"a c #336699\",\n";
  const std::string row = "\"" + std::string(static_cast<std::size_t>(width), 'a') + "\",\n";
  for (int y = 0; y < height; ++y) out += row;
  return out + "};\n";
}

// Scans the installed GdkPixbuf loaders by name. Each name string is freed with g_free and the
// list with g_slist_free. Once a match is found, found stays true.
bool has_loader(const char* name) {
  bool found = false;
  GSList* formats = gdk_pixbuf_get_formats();
  for (GSList* f = formats; f; f = f->next) {
    gchar* format = gdk_pixbuf_format_get_name(static_cast<GdkPixbufFormat*>(f->data));
    found = found || std::string_view(format) == name;
    g_free(format);
  }
  g_slist_free(formats);
  return found;
}

// Shared JavaScript prepended to every eval. call turns a Uint8Array answer into a plain array so
// it survives JSON, and turns a rejection into {error}. read passes an error through unchanged;
// otherwise it asks for the size and the RGBA bytes of the returned resource id.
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
  // Runs in the "main" window with a 30-second default timeout; the tests that decode large
  // pictures pass minutes.
  json eval(const std::string& body, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return harness->eval(std::string(helpers) + body, "main", timeout);
  }
};

TEST_F(ImageTest, DecodedAndRawImagesReadBackAsRgbaAndSize) {
  // The same opaque bytes are decoded from memory and, through the file, from disk, so both must
  // read back identically.
  auto opaque = png(false);
  auto file = home_file("Documents/images/pic.png", std::string(opaque.begin(), opaque.end()));
  // Four calls in order: alpha PNG from bytes, opaque PNG from bytes, the opaque file by path, and
  // raw RGBA for a 1x2 image (1*2*4 = 8 bytes).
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
  // Reading by path gives the same result as decoding the same bytes.
  EXPECT_EQ(result[2], (json{{"size", size}, {"rgba", expected_rgba(false)}}));
  // Raw RGBA comes back exactly as given, with no conversion.
  EXPECT_EQ(result[3], (json{{"size", {{"width", 1}, {"height", 2}}}, {"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}}));
}

TEST_F(ImageTest, BadInputIsRefusedWithItsReason) {
  auto opaque = png(false);
  const std::string picture(opaque.begin(), opaque.end());
  auto text_file = home_file("Documents/images/notes.png", "not an image");
  auto missing = text_file.parent_path() / "missing.png";
  auto pipe = text_file.parent_path() / "pipe.png";
  // mkfifo fails if the path already exists, so any earlier pipe is removed first.
  fs::remove(pipe);
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Where the page's file access can't reach, and what is no file.
  auto thumbnail = home_file(".cache/thumbnails/large/a.png", picture);
  // 16385 is one past the 16384-pixel side named in the expected error.
  auto wide_png = grey_png(1, 16385, true);
  auto wide = home_file("Documents/images/wide.png", std::string(wide_png.begin(), wide_png.end()));
  // The path is quoted through JSON so any character in it stays a valid JavaScript string.
  auto path_call = [](const fs::path& p) { return "call('from_path', {path: " + json(p.string()).dump() + "})"; };
  struct Case {
    std::string call;
    std::string error_prefix;
  };
  // Each expected message is a prefix, because the tail of some (decoder or file-system reasons)
  // is not fixed. For example, 1x2 needs 1*2*4 = 8 bytes, so 7 is refused.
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
      {path_call(text_file), "failed to read image " + text_file.string() + ": unsupported image format"},
      {path_call(pipe), "failed to read image " + pipe.string() + ": not a regular file"},
      {path_call(thumbnail), "forbidden path: " + thumbnail.string()},
      {path_call("/dev/zero"), "forbidden path: /dev/zero"},
      {"call('from_path', {path: 'Documents/images/pic.png'})", "forbidden path: Documents/images/pic.png"},
      {"call('rgba', {rid: 99999})", "invalid resource id 99999"},
      {"call('size', {rid: 'one'})", "invalid args `rid` for command `size`: "},
  };
  // All calls run in one eval and are awaited in sequence, so result[i] answers cases[i].
  std::string body = "return [";
  for (auto& c : cases) body += "await " + c.call + ",";
  auto result = eval(body + "];");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The call text can embed a whole PNG as bytes, so the trace is cut to 80 characters.
    SCOPED_TRACE(cases[i].call.substr(0, 80));
    // A case that succeeded has no "error", so the assertion stops before get<std::string> reads a
    // missing key.
    ASSERT_TRUE(result[i].contains("error")) << result[i].dump().substr(0, 200);
    EXPECT_TRUE(result[i]["error"].get<std::string>().starts_with(cases[i].error_prefix)) << result[i]["error"];
  }
}

TEST_F(ImageTest, OnlyFormatsWithTheSizeInTheirHeaderAreDecodedToldByTheirBytes) {
  // GIF89a, a 2x3 screen and one frame, two colours.
  const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 3, 0, 0x80, 0, 0, 0,    0,    0, 255, 255,
                                         255, ',', 0,   0,   0,   0,   2, 0, 3, 0, 0,    2, 2, 0x4c, 0x01, 0, ';'};
  struct Taken {
    std::string name;
    std::vector<std::uint8_t> bytes;
  };
  // Every format here must decode to the 2x3 size of its bytes.
  std::vector<Taken> taken = {
      {"jpeg", saved("jpeg")}, {"bmp", saved("bmp")}, {"ico", saved("ico")}, {"tiff", saved("tiff")}, {"gif", gif}};
  // Formats whose loaders are all installed here, none with the size first.
  std::vector<Taken> refused = {
      {"xpm", bytes_of(xpm(2, 3))},
      {"xbm", bytes_of("#define p_width 2\n#define p_height 3\nstatic char p_bits[] = {0x00, 0x00, 0x00};\n")},
      {"pnm", bytes_of(std::string_view("P6\n2 3\n255\n", 11))},
      {"svg", bytes_of("<svg xmlns='http://www.w3.org/2000/svg' width='2' height='3'/>")},
      // A header of 18 bytes and no mark of its format.
      {"tga", {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 1, 2, 3}},
      {"icns", {'i', 'c', 'n', 's', 0, 0, 0, 8}},
      {"ani", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'C', 'O', 'N'}}};
  // A P6 header with maxval 255 needs 3 bytes per pixel: 2*3*3 = 18 bytes of pixels follow the
  // 11-byte header.
  refused[2].bytes.resize(refused[2].bytes.size() + 18);
  // A PNG named as an XPM, and a large XPM named as a PNG: the bytes decide.
  auto opaque = png(false);
  // The file names contradict the contents. The PNG decodes under its .xpm name, and the XPM is
  // refused under its .png name.
  auto png_named_xpm = home_file("Documents/images/named.xpm", std::string(opaque.begin(), opaque.end()));
  auto xpm_named_png = home_file("Documents/images/named.png", xpm(2048, 2048));
  std::string body = "const taken = [], refused = [];";
  // Accepted formats go through read, so their size is checked; refused ones keep the bare call
  // result with its error.
  for (auto& t : taken) body += "taken.push(await read(await call('from_bytes', {bytes: " + js_bytes(t.bytes) + "})));";
  for (auto& r : refused) body += "refused.push(await call('from_bytes', {bytes: " + js_bytes(r.bytes) + "}));";
  // RIFF, a length, then WEBP: decoded only where its loader is installed.
  body +=
      "const webp = await call('from_bytes', {bytes: new Uint8Array([82,73,70,70,12,0,0,0,87,69,66,80,86,80,56,76,"
      "0,0,0,0])});";
  body += "const named = [await read(await call('from_path', {path: " + json(png_named_xpm.string()).dump() +
          "})), await call('from_path', {path: " + json(xpm_named_png.string()).dump() + "})];";
  // One evaluation returns all four groups, so their indices match the C++ vectors.
  auto result = eval(body + "return {taken, refused, webp, named};");
  ASSERT_TRUE(result.contains("taken")) << result.dump().substr(0, 300);
  for (std::size_t i = 0; i < taken.size(); ++i)
    EXPECT_EQ(result["taken"][i]["size"], (json{{"width", 2}, {"height", 3}})) << taken[i].name << result["taken"][i];
  for (std::size_t i = 0; i < refused.size(); ++i)
    EXPECT_EQ(result["refused"][i]["error"], "failed to decode image: unsupported image format") << refused[i].name;
  // An empty string stands for a call that succeeded, and it fails whichever check follows.
  auto webp = result["webp"].value("error", "");
  // With a loader the tiny WebP reaches the decoder and fails on its content; without one it is
  // refused as unsupported.
  if (has_loader("webp"))
    EXPECT_TRUE(webp.starts_with("failed to decode image: ") && !webp.ends_with("unsupported image format")) << webp;
  else
    EXPECT_EQ(webp, "failed to decode image: unsupported image format");
  EXPECT_EQ(result["named"][0]["size"], (json{{"width", 3}, {"height", 2}})) << result["named"][0];
  EXPECT_EQ(result["named"][1]["error"],
            "failed to read image " + xpm_named_png.string() + ": unsupported image format");
}

TEST_F(ImageTest, ALargePictureDecodesAwayFromTheWindowWithinTheViewsBound) {
  // Seconds to decode and nearly a web view's whole bound; 4 rows short of
  // it, for the small images other cases of this page may still hold.
  auto large_png = grey_png(16384, 16380);
  // The picture is read from a file, so only its path travels through the page.
  auto large = home_file("Documents/images/large.png", std::string(large_png.begin(), large_png.end()));
  // Eight rows at this width is 131072 pixels, more than the 65536 left once the large picture is
  // held.
  auto broken_png = grey_png(16384, 8, true);
  auto broken = home_file("Documents/images/broken.png", std::string(broken_png.begin(), broken_png.end()));
  // Both decodes of the large file start without waiting, then three version calls are awaited.
  // track records completion order, so if decoding held the main thread, the version calls would
  // finish after it.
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
  // 268435456 is 16384*16384. The large picture holds 16384*16380 = 268369920 pixels, which leaves
  // 65536: four rows.
  const std::string over_bound =
      "failed to keep the image: this page's images would hold more than 268435456 pixels; close some first";
  // The same picture twice at once: the first header read takes the whole
  // bound, the other is refused at once without being decoded.
  auto& decoded = result["decoded"];
  // Which of the two identical calls wins the bound is not fixed, so the winner is found from the
  // answers.
  int kept = decoded[0].contains("ok") ? 0 : 1;
  ASSERT_TRUE(decoded[kept].contains("ok")) << decoded;
  EXPECT_EQ(decoded[1 - kept]["error"], over_bound);
  EXPECT_EQ(result["size"], (json{{"width", 16384}, {"height", 16380}}));
  // The window kept answering while the picture was decoded: every other call
  // was answered before it.
  EXPECT_EQ(result["order"].size(), 5u);
  // The refused decode ends at once, so the decode that was kept must finish last, after all three
  // version calls.
  EXPECT_EQ(result["order"].back(), kept) << result["order"];
  // Both the path and the bytes form of the eight-row picture are refused by the bound, not
  // decoded.
  for (auto& refused : result["full"]) EXPECT_EQ(refused["error"], over_bound);
  // After the kept image is closed its pixels no longer count, so the same file gets past its
  // header and fails on its pixel data instead.
  EXPECT_TRUE(result["freed"].value("error", "").starts_with("failed to decode image: ")) << result["freed"];
}

TEST_F(ImageTest, PicturesAndIconsBeingDecodedCountAgainstTheBoundUntilTheyEnd) {
  // At the side bound, 4 rows short of the view's bound (see above).
  auto large_png = grey_png(16384, 16380);
  auto large = home_file("Documents/images/large.png", std::string(large_png.begin(), large_png.end()));
  // Exactly the large picture's size, so its header alone takes the whole bound before its pixels
  // fail.
  auto broken_png = grey_png(16384, 16380, true);
  auto result = eval(R"(
    const tray = async (cmd, args) => {
      try { return {ok: await window.__SHELL__.invoke('plugin:tray|' + cmd, args)}; } catch (e) { return {error: e}; }
    };
    const close = (made) => made.ok !== undefined && window.__SHELL__.invoke('plugin:resources|close', {rid: made.ok});
    const fromLarge = () => call('from_path', {path: )" +
                         json(large.string()).dump() + R"(});
    // Failed decodes, as a picture and as an icon, each after its header took the whole bound.
    const broken = [await call('from_bytes', {bytes: )" +
                         js_bytes(broken_png) + R"(}),
                    await tray('new', {options: {id: 'broken'}, icon: )" +
                         js_bytes(broken_png) + R"(})];
    // The bound was given back, and an icon being decoded counts against it:
    // of an icon and a picture at once, only one fits while the other decodes.
    const both = await Promise.all([tray('new', {options: {id: 'large'}, icon: )" +
                         test::js_base64_bytes(large_png) + R"(}), fromLarge()]);
    const size = both[1].ok !== undefined && (await call('size', {rid: both[1].ok})).ok;
    if (both[0].ok) await tray('remove_by_id', {id: 'large'});
    await close(both[1]);
    return {broken, size, both};
  )",
                     std::chrono::minutes(3));
  ASSERT_TRUE(result.contains("broken")) << result.dump().substr(0, 300);
  // Each failure must be a decode error. If the first failed decode had kept its share of the
  // bound, the second would be refused with "close some first".
  for (auto& failed : result["broken"]) {
    auto error = failed.value("error", "");
    EXPECT_TRUE(error.starts_with("failed to decode image: ") && !error.ends_with("close some first")) << failed;
  }
  const std::string over_bound =
      "failed to keep the image: this page's images would hold more than 268435456 pixels; close some first";
  auto& both = result["both"];
  // The icon and the picture each need the whole bound, so exactly one succeeds and the other gets
  // the bound error.
  EXPECT_EQ(both[0].contains("ok") + both[1].contains("ok"), 1) << both;
  EXPECT_EQ(both[both[0].contains("ok") ? 1 : 0]["error"], over_bound) << both;
  // The size can be read only when the picture, not the icon, won.
  if (both[1].contains("ok")) {
    EXPECT_EQ(result["size"], (json{{"width", 16384}, {"height", 16380}}));
  }
}

TEST_F(ImageTest, AnImageIsHeldUntilItsHandleIsClosed) {
  auto result = eval(R"(
    const made = await call('new', {rgba: new Uint8Array(4), width: 1, height: 1});
    await window.__SHELL__.invoke('plugin:resources|close', {rid: made.ok});
    return await call('size', {rid: made.ok});
  )");
  // Once the handle is closed its id is gone, so a later call on it is answered as an unknown
  // resource.
  EXPECT_TRUE(result["error"].get<std::string>().starts_with("invalid resource id ")) << result;
}

}  // namespace
}  // namespace quill
