// Events between two windows: the projector window opened from the page, its
// calls under its own label, the "projector" event both ways, and listeners
// that end with their page.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "shell/application.hpp"
#include "support/shared_app.hpp"

namespace quill {
namespace {

using test::AppHarness;

// Page helpers: outcome() gives {ok} or {error}; hear() listens to an event and
// keeps what arrives in window.heard; settle() sends this window a marker
// event and waits for it, so every event sent before has arrived by then.
constexpr std::string_view helpers = R"JS(
  const S = window.__SHELL__;
  const outcome = async (cmd, args) => { try { return {ok: await S.invoke(cmd, args)}; } catch (e) { return {error: e}; } };
  window.heard ??= [];
  const hear = (event, target) => S.invoke('plugin:event|listen', {event, target: target ?? {kind: 'Any'},
      handler: S.transformCallback((m) => window.heard.push(m))});
  const settle = async () => {
    const event = 'marker-' + (window.markers = (window.markers ?? 0) + 1);
    let arrived;
    const heard = new Promise(r => { arrived = r; });
    const id = await S.invoke('plugin:event|listen', {event, target: {kind: 'Any'}, handler: S.transformCallback(arrived)});
    await S.invoke('plugin:event|emit_to', {target: S.metadata.window.label, event});
    await heard;
    await S.invoke('plugin:event|unlisten', {event, eventId: id});
  };
)JS";

class EventTest : public test::SharedAppTest {
 protected:
  static void SetUpTestSuite() {
    harness = new AppHarness();
    auto made = run(R"(return outcome('plugin:webview|create_webview_window',
        {options: {label: 'projector', url: 'index.html?projector', title: 'Projector', width: 800, height: 600}});)");
    ASSERT_EQ(made, (json{{"ok", nullptr}}));
  }
  static json run(std::string_view body, std::string_view label = "main") {
    return harness->eval(std::string(helpers) + std::string(body), label);
  }
};

TEST_F(EventTest, ProjectorWindowShowsTheHostPageAndCallsUnderItsLabel) {
  auto page = run(R"(return {href: location.href, label: S.metadata.window.label,
      name: await outcome('plugin:app|name'), views: await outcome('plugin:webview|get_all_webviews'),
      size: await outcome('plugin:window|inner_size')};)",
                  "projector");
  EXPECT_EQ(page["href"], "quillory://localhost/index.html?projector");
  EXPECT_EQ(page["label"], "projector");
  EXPECT_EQ(page["name"], (json{{"ok", "Quillory"}}));
  EXPECT_EQ(page["views"]["ok"].size(), 2u);
  EXPECT_EQ(page["size"], (json{{"ok", {{"width", 800}, {"height", 600}}}}));
  EXPECT_STREQ(gtk_window_get_title(harness->app().window("projector")->gtk_window()), "Projector");
}

TEST_F(EventTest, WindowsOfForeignPagesAndTakenLabelsAreRefused) {
  auto result = run(R"(
    const open = (label, url) => outcome('plugin:webview|create_webview_window', {options: {label, url}});
    return [
      await open('projector', 'index.html'),
      await open('x1', 'https://example.com/'),
      await open('x2', '//example.com/index.html'),
      await open('x3', 'file:///etc/passwd'),
      await open('x4', 'javascript:alert(1)'),
      await open('', 'index.html'),
      await outcome('plugin:webview|create_webview_window', {}),
    ];)");
  EXPECT_EQ(result[0]["error"], "a window with the label `projector` already exists");
  for (int i : {1, 2, 3, 4})
    EXPECT_TRUE(result[i]["error"].get<std::string>().starts_with("refusing to open ")) << result[i].dump();
  EXPECT_TRUE(result[5].contains("error"));
  EXPECT_TRUE(result[6].contains("error"));
  EXPECT_EQ(harness->app().windows().size(), 2u);

  // A window under any other label shows the host's pages but gets no service.
  ASSERT_EQ(run("return outcome('plugin:webview|create_webview_window', {options: {label: 'viewer'}});"),
            (json{{"ok", nullptr}}));
  EXPECT_EQ(run("return outcome('plugin:app|name');", "viewer"),
            (json{{"error", "Command plugin:app|name not allowed by ACL"}}));
  harness->app().window("viewer")->close();
  harness->pump_until([&] { return harness->app().windows().size() == 2; });
}

TEST_F(EventTest, ProjectorEventTravelsBothWaysInOrder) {
  ASSERT_TRUE(run("await hear('projector'); return true;", "projector") == true);
  ASSERT_TRUE(run("await hear('projector'); return true;", "main") == true);

  // Everyone hears emit, in the order sent; emit_to reaches only the named window.
  run(R"(for (const n of [1, 2, 3]) await S.invoke('plugin:event|emit', {event: 'projector', payload: {type: 'pieces', n}});
         await S.invoke('plugin:event|emit', {event: 'other', payload: 1});)");
  run(R"(await S.invoke('plugin:event|emit_to', {target: 'main', event: 'projector', payload: {type: 'calibrated'}});)",
      "projector");
  auto projector = run("await settle(); return window.heard;", "projector");
  auto main = run("await settle(); return window.heard;", "main");

  ASSERT_EQ(projector.size(), 3u) << projector.dump();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(projector[i]["event"], "projector");
    EXPECT_EQ(projector[i]["payload"], (json{{"type", "pieces"}, {"n", i + 1}}));
    EXPECT_TRUE(projector[i]["id"].is_number_integer());
  }
  ASSERT_EQ(main.size(), 4u) << main.dump();
  EXPECT_EQ(main[3]["payload"], (json{{"type", "calibrated"}}));
}

TEST_F(EventTest, UnlistenAndReloadEndListeners) {
  run("window.heard = []; window.id = await hear('hello'); return true;", "projector");
  run("window.heard = []; await hear('hello', 'projector'); return true;", "main");
  // A listener aimed at "projector" hears emit_to("projector") from another window too.
  run("await S.invoke('plugin:event|emit_to', {target: {kind: 'AnyLabel', label: 'projector'}, event: 'hello'});");
  EXPECT_EQ(run("await settle(); return window.heard.length;", "projector"), 1);
  EXPECT_EQ(run("await settle(); return window.heard.length;", "main"), 1);

  run("await S.invoke('plugin:event|unlisten', {event: 'hello', eventId: window.id}); return true;", "projector");
  run("await S.invoke('plugin:event|emit', {event: 'hello'});");
  EXPECT_EQ(run("await settle(); return window.heard.length;", "projector"), 1);

  // After a reload the old page's listeners are gone, even though the new
  // page hands out the same callback numbers again.
  run("window.heard = []; await hear('projector'); return true;", "projector");
  auto* view = harness->app().window("projector")->web_view();
  webkit_web_view_reload(view);
  harness->pump_until([&] { return webkit_web_view_is_loading(view); }, std::chrono::seconds(2));
  run(R"(window.heard = [];
         for (let i = 0; i < 20; i++) S.transformCallback((m) => window.heard.push({stale: m}));
         return true;)",
      "projector");
  run("await S.invoke('plugin:event|emit', {event: 'projector', payload: 'after reload'});");
  EXPECT_EQ(run("await settle(); return window.heard;", "projector"), json::array());
}

TEST_F(EventTest, AWebViewHoldsABoundedNumberOfListeners) {
  // Listens to `event` until refused, at most one past the bound; gives how many fit and the refusal.
  constexpr std::string_view fill = R"(
    window.many = [];
    const handler = S.transformCallback((m) => window.many.push(m.id));
    const ids = [];
    for (let i = 0; i < 21; ++i) {
      const batch = await Promise.all(Array.from({length: 500}, () => outcome('plugin:event|listen', {event: 'many', handler})));
      ids.push(...batch.filter(r => r.ok !== undefined).map(r => r.ok));
      const refused = batch.find(r => r.error !== undefined);
      if (refused) { window.ids = ids; return {held: ids.length, error: refused.error}; }
    }
    return {held: ids.length};)";
  const json full = {{"held", 10000}, {"error", "a web view can't hold more than 10000 listeners"}};
  // A fresh page holds none yet.
  auto* view = harness->app().window("main")->web_view();
  auto reload = [&] {
    webkit_web_view_reload(view);
    harness->pump_until([&] { return webkit_web_view_is_loading(view); }, std::chrono::seconds(2));
  };
  reload();
  ASSERT_EQ(run(fill), full);
  // The bound is per web view.
  EXPECT_EQ(run("return outcome('plugin:event|listen', {event: 'x', handler: 1});", "projector").count("ok"), 1u);

  // Unlistening makes room; an event reaches only its own listeners, every
  // one of a full event hears it in order, and one that throws stops nobody.
  auto result = run(R"(
    for (const eventId of window.ids.slice(0, 2)) await S.invoke('plugin:event|unlisten', {event: 'many', eventId});
    await S.invoke('plugin:event|listen', {event: 'x', handler: S.transformCallback(() => { throw new Error('no'); })});
    const room = await hear('x');
    const over = await outcome('plugin:event|listen', {event: 'x', handler: 1});
    await S.invoke('plugin:event|unlisten', {event: 'many', eventId: window.ids[2]});
    window.heard = [];
    await S.invoke('plugin:event|emit', {event: 'x', payload: 'one'});
    await S.invoke('plugin:event|emit', {event: 'many'});
    await settle();
    return {room, over, x: window.heard.map(m => [m.id, m.payload]), many: window.many, ids: window.ids.slice(3)};)");
  EXPECT_EQ(result["over"], (json{{"error", full["error"]}}));
  EXPECT_EQ(result["x"], (json{{result["room"], "one"}}));
  std::vector<std::uint32_t> ids = result["ids"];
  std::ranges::sort(ids);
  EXPECT_EQ(result["many"], json(ids));

  // A new page starts with none.
  reload();
  EXPECT_EQ(run(fill), full);
}

TEST_F(EventTest, ListenersKeepBoundedNamesAndTargets) {
  auto* view = harness->app().window("main")->web_view();
  auto reload = [&] {
    webkit_web_view_reload(view);
    harness->pump_until([&] { return webkit_web_view_is_loading(view); }, std::chrono::seconds(2));
  };
  reload();
  auto result = run(R"(
    const at = 'e'.repeat(4096), over = at + 'e';
    const listen = (event, target) => outcome('plugin:event|listen', {event, target, handler: 1});
    const name = (i) => at.slice(4) + String(i).padStart(4, '0');
    const single = [await listen(over), await listen('x', over), await listen('x', {kind: 'Window', label: over})];
    // 128 listeners with names and targets at the bound fill the megabyte.
    const ids = [];
    for (let i = 0; i < 128; ++i) {
      const r = await listen(name(i), at);
      if (r.error !== undefined) return {i, error: r.error};
      ids.push(r.ok);
    }
    const full = await listen('x');
    await S.invoke('plugin:event|unlisten', {event: name(0), eventId: ids[0]});
    const room = await listen(name(0), {kind: 'AnyLabel', label: at});
    return {single, full, room: room.ok !== undefined};)");
  EXPECT_EQ(result["single"], (json{{{"error", "the event name is longer than 4096 bytes"}},
                                    {{"error", "the listener's target is longer than 4096 bytes"}},
                                    {{"error", "the listener's target is longer than 4096 bytes"}}}));
  EXPECT_EQ(result["full"],
            (json{{"error", "a web view's listeners can't keep more than 1 MiB of event names and targets"}}));
  EXPECT_EQ(result["room"], true);
  reload();
}

TEST_F(EventTest, ClosingTheProjectorDropsItsListeners) {
  run("await hear('projector'); return true;", "projector");
  auto closed = run("return outcome('plugin:window|close', {label: 'projector'});");
  EXPECT_EQ(closed, (json{{"ok", nullptr}}));
  harness->pump_until([&] { return harness->app().windows().size() == 1; });
  EXPECT_EQ(harness->app().windows().size(), 1u);
  EXPECT_EQ(run("return outcome('plugin:event|emit', {event: 'projector', payload: 1});"), (json{{"ok", nullptr}}));
  EXPECT_EQ(run("return outcome('plugin:window|get_all_windows');"), (json{{"ok", {"main"}}}));
}

}  // namespace
}  // namespace quill
