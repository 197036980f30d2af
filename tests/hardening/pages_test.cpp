// Only the host's own pages reach the host: the window never leaves them,
// a framed host page gets nothing, and what the opener hands the system is
// exactly what its scope tested.
#include <gtest/gtest.h>

#include <algorithm>

#include "permissions/recording_launcher.hpp"
#include "shell/application.hpp"
#include "shell/services/opener.hpp"
#include "shell/services/opener_script.hpp"
#include "support/app_harness.hpp"
#include "support/https_server.hpp"

namespace quill {
namespace {

using test::RecordingLauncher;

class PagesTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    launcher = std::make_shared<RecordingLauncher>();
    test::HarnessOptions options;
    options.services.push_back(std::make_unique<services::OpenerService>(launcher));
    harness = new test::AppHarness(std::move(options));
    server = new test::HttpsServer(test::HttpsServer::Options{.tls = false});
    server->route("/x.html", test::Reply{.headers = {{"Content-Type", "text/html"}}, .body = "<p>elsewhere</p>"});
  }
  static void TearDownTestSuite() {
    delete harness;
    delete server;
  }
  static WebKitWebView* main_view() { return harness->app().window("main")->web_view(); }

  static inline std::shared_ptr<RecordingLauncher> launcher;
  static inline test::AppHarness* harness = nullptr;
  static inline test::HttpsServer* server = nullptr;
};

TEST_F(PagesTest, TheWindowStaysOnHostPagesAndHandsOnlyAllowedAddressesToTheSystem) {
  std::string foreign = server->url("/x.html");
  // Each way a page leaves itself; the last line waits for any load to start.
  auto result = harness->eval(R"(
    const foreign = )" + json(foreign).dump() +
                              R"(;
    const sleep = ms => new Promise(r => setTimeout(r, ms));
    location.href = foreign;
    await sleep(300);
    const link = document.createElement('a');
    link.href = foreign;
    document.body.append(link);
    link.click();
    await sleep(300);
    const opened = window.open(foreign);
    window.open(foreign, 'named');
    location.href = 'https://example.com/not-in-scope';
    await sleep(300);
    location.href = 'https://quillory.app/help';
    await sleep(300);
    await sleep(200);
    return {opened: opened === null ? null : typeof opened, href: location.href};
  )");
  EXPECT_EQ(result["opened"], nullptr);
  EXPECT_EQ(result["href"], "quillory://localhost/index.html");
  EXPECT_EQ(webkit_web_view_get_uri(main_view()), std::string("quillory://localhost/index.html"));
  EXPECT_EQ(harness->app().windows().size(), 1u);
  EXPECT_TRUE(server->requests().empty());
  // The launcher runs on a worker: wait for the allowed address, the last one
  // asked for; any other would have been handed over before it.
  std::vector<std::string> taken;
  auto collect = [&] {
    auto more = launcher->taken();
    taken.insert(taken.end(), more.begin(), more.end());
    return std::ranges::find(taken, "url https://quillory.app/help") != taken.end();
  };
  harness->pump_until(collect);
  EXPECT_EQ(taken, std::vector<std::string>{"url https://quillory.app/help"});
}

TEST_F(PagesTest, NewWindowsAreHandledLikeNavigations) {
  // A person's click lets the page ask for a window (the engine blocks
  // requests made without one); each click asks for the next address.
  harness->eval(R"(
    window.addresses = ['https://quillory.app/new', )" +
                json(server->url("/x.html")).dump() + R"(];
    const button = document.createElement('button');
    button.style = 'position: fixed; left: 0; top: 0; width: 100px; height: 100px; z-index: 1000';
    button.onclick = () => { window.lastOpened = window.open(window.addresses.shift()); };
    document.body.append(button);
  )");
  // Events given to the widget as the display would: the engine counts them as the person's.
  auto click = [](GdkEventType type) {
    auto* widget = GTK_WIDGET(main_view());
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->button.send_event = FALSE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = event->button.y = 50;
    event->button.button = 1;
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(widget, event);
    gdk_event_free(event);
  };
  for (int left = 1; left >= 0; --left) {
    click(GDK_BUTTON_PRESS);
    click(GDK_BUTTON_RELEASE);
    // The page answers once it has handled the click.
    ASSERT_EQ(harness->eval("for (let i = 0; i < 3000 && window.addresses.length > " + std::to_string(left) +
                            "; ++i) await new Promise(r => setTimeout(r, 10));"
                            "return window.addresses.length;"),
              left);
  }
  EXPECT_EQ(harness->eval("return [window.lastOpened === null, document.querySelector('button') !== null];"),
            (json{true, true}));
  // The launcher runs on a worker.
  std::vector<std::string> taken;
  harness->pump_until([&] {
    auto more = launcher->taken();
    taken.insert(taken.end(), more.begin(), more.end());
    return !taken.empty();
  });
  EXPECT_EQ(taken, std::vector<std::string>{"url https://quillory.app/new"});
  EXPECT_EQ(harness->app().windows().size(), 1u);
  EXPECT_TRUE(server->requests().empty());
}

// A script in every host page that is framed: it calls as the page itself
// would and tells its parent what came back.
WebKitUserScript* framed_host_page_call() {
  const gchar* host_pages[] = {"quillory://localhost/*", nullptr};
  return webkit_user_script_new(R"(
      if (window !== top)
        fetch('ipc://localhost/os_version', {method: 'POST', body: '{}'})
          .then(r => r.text()).then(t => parent.postMessage(t, '*'), e => parent.postMessage('failed', '*'));
    )",
                                WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
                                host_pages, nullptr);
}

TEST_F(PagesTest, HostPageFramedByAForeignPageIsRefused) {
  // A second web view of the host's context whose top page is foreign frames
  // the host's page; a script in that frame calls as the page itself would.
  auto* manager = webkit_user_content_manager_new();
  auto* call = framed_host_page_call();
  webkit_user_content_manager_add_script(manager, call);
  webkit_user_script_unref(call);
  auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", harness->app().web_context(), "user-content-manager", manager, nullptr)));
  g_object_unref(manager);
  webkit_web_view_load_html(view,
                            "<script>addEventListener('message', e => { window.answer = e.data; });</script>"
                            "<iframe src='quillory://localhost/index.html'></iframe>",
                            server->url("/top.html").c_str());
  auto answer = harness->eval_in(view, R"(
    for (let i = 0; i < 3000 && window.answer === undefined; ++i) await new Promise(r => setTimeout(r, 10));
    return window.answer === undefined ? null : window.answer;
  )");
  EXPECT_EQ(answer, json(json("Command os_version not allowed by ACL").dump()));
  g_object_unref(view);
}

TEST_F(PagesTest, HostFrameUnderAForeignTopPageOfAHostWindowIsRefused) {
  // The window itself is the host's, so only the top-page check stands between
  // the frame's call and the host. The navigation lock keeps foreign top pages
  // out; the test steps around it to put them in the real window.
  auto* view = main_view();
  const auto lock = g_signal_handler_find(
      view, G_SIGNAL_MATCH_ID, g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, nullptr, nullptr, nullptr);
  ASSERT_NE(lock, 0u);
  auto* manager = webkit_web_view_get_user_content_manager(view);
  auto* call = framed_host_page_call();
  webkit_user_content_manager_add_script(manager, call);
  const std::string refused = json("Command os_version not allowed by ACL").dump();
  struct Case {
    std::string top;
    bool served;
  } cases[] = {
      {server->url("/top.html"), false},
      {"about:blank", false},
      // The same frame under a host top page is served: the refusals above come from the top page alone.
      {"quillory://localhost/top.html", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.top);
    g_signal_handler_block(view, lock);
    webkit_web_view_load_html(view,
                              "<script>addEventListener('message', e => { window.answer = e.data; });</script>"
                              "<iframe src='quillory://localhost/index.html'></iframe>",
                              c.top.c_str());
    harness->pump_until([&] { return webkit_web_view_get_uri(view) == c.top && !webkit_web_view_is_loading(view); });
    g_signal_handler_unblock(view, lock);
    ASSERT_EQ(webkit_web_view_get_uri(view), c.top);
    ASSERT_EQ(harness->app().window_for(view), harness->app().window("main"));
    auto answer = harness->eval_in(view, R"(
      for (let i = 0; i < 3000 && window.answer === undefined; ++i) await new Promise(r => setTimeout(r, 10));
      return window.answer === undefined ? null : window.answer;
    )");
    ASSERT_TRUE(answer.is_string()) << answer;
    if (c.served) {
      EXPECT_NE(answer, refused);
      EXPECT_NE(answer, "failed");
    } else {
      EXPECT_EQ(answer, refused);
    }
  }
  webkit_user_content_manager_remove_script(manager, call);
  webkit_user_script_unref(call);
  webkit_web_view_load_uri(view, "quillory://localhost/index.html");
  EXPECT_EQ(harness->eval("return location.href;"), "quillory://localhost/index.html");
}

TEST_F(PagesTest, OpenerRefusesAddressesTheSystemWouldReadOtherwise) {
  struct Case {
    std::string url;
    bool opened;
  };
  const std::vector<Case> cases = {
      {"mailto:hello@quillory.app?subject=Feedback%20on%201.5&body=It%20works", true},
      {"mailto:a@b.example?attach=/home/me/.ssh/id_rsa", false},
      {"mailto:a@b.example?subject=x&Attach=/etc/passwd", false},
      {"mailto:a@b.example?attachment=/etc/passwd", false},
      {"MAILTO:a@b.example?body=x&ATT%41CH=/etc/passwd", false},
      {std::string("https://discord.gg/\0evil", 24), false},
      {"https://discord.gg/a\nb", false},
      {"https://discord.gg/a\tb", false},
      {"https://discord.gg/a\x7f"
       "b",
       false},
      {"https://discord.gg/quillory", true},
  };
  json urls = json::array();
  for (const auto& c : cases) urls.push_back(c.url);
  auto result = harness->eval("const urls = " + urls.dump() + R"(;
    const out = [];
    for (const url of urls) {
      try { await window.__SHELL__.invoke('plugin:opener|open_url', {url}); out.push('opened'); }
      catch (e) { out.push(e); }
    }
    return out;
  )");
  std::vector<std::string> expected_taken;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(json(cases[i].url).dump());
    if (cases[i].opened) {
      EXPECT_EQ(result[i], "opened");
      expected_taken.push_back("url " + cases[i].url);
    } else {
      EXPECT_EQ(result[i], "Not allowed to open url " + cases[i].url);
    }
  }
  EXPECT_EQ(launcher->taken(), expected_taken);
}

}  // namespace
}  // namespace quill
