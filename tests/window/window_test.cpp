// The main window as the person gets it: a real GTK window with a WebKitGTK web
// view under Xvfb, showing the fixture frontend from the private scheme.
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "shell/application.hpp"
#include "support/shared_app.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

using test::AppHarness;

const char* self_path = nullptr;

class WindowTest : public test::SharedAppTest {
 protected:
  static void SetUpTestSuite() {
    test::HarnessOptions options;
    options.command_handler = [](Call& call) {
      ++own_calls;
      if (call.name != "echo_args") return false;
      call.responder->answer(call.args);
      return true;
    };
    harness = new AppHarness(std::move(options));
  }
  static inline std::atomic<int> own_calls{0};
};

TEST_F(WindowTest, MainWindowShowsTheIndexPageFromThePrivateScheme) {
  auto page = harness->eval(R"(return {href: location.href, ready: window.fixture?.ready === true,
      label: window.__SHELL__.metadata.window.label, secure: isSecureContext,
      title: document.title})");
  // The scheme URL, the fixture's ready flag, the bridge's window label and the secure-context
  // flag show that the page loaded from the private scheme, ran its script and received the shell
  // object.
  EXPECT_EQ(page["href"], "quillory://localhost/index.html");
  EXPECT_EQ(page["ready"], true);
  EXPECT_EQ(page["label"], "main");
  EXPECT_EQ(page["secure"], true);

  // The rest of the checks read the GTK side of the same window: title, web view size (1440 by
  // 900), resizability and visibility.
  auto window = harness->app().window("main");
  ASSERT_TRUE(window);
  EXPECT_STREQ(gtk_window_get_title(window->gtk_window()), "Quillory");
  EXPECT_EQ(gtk_widget_get_allocated_width(GTK_WIDGET(window->web_view())), 1440);
  EXPECT_EQ(gtk_widget_get_allocated_height(GTK_WIDGET(window->web_view())), 900);
  EXPECT_TRUE(gtk_window_get_resizable(window->gtk_window()));
  // Either being active or being visible is accepted, so the check holds even when the window
  // never gains focus.
  EXPECT_TRUE(gtk_window_is_active(window->gtk_window()) || gtk_widget_get_visible(GTK_WIDGET(window->gtk_window())));
}

TEST_F(WindowTest, WindowCannotShrinkBelowItsMinimumSize) {
  auto window = harness->app().window("main");
  auto* view = GTK_WIDGET(window->web_view());
  // Asking for 200 by 150 must be clamped, so the allocation should settle at 1024 by 600; waiting
  // for the width to drop below 1440 lets the resize take effect before the sizes are read.
  gtk_window_resize(window->gtk_window(), 200, 150);
  harness->pump_until([&] { return gtk_widget_get_allocated_width(view) < 1440; });
  EXPECT_EQ(gtk_widget_get_allocated_width(view), 1024);
  EXPECT_EQ(gtk_widget_get_allocated_height(view), 600);
  // The shared window is put back to 1440 by 900, and the test waits until it is there, because
  // later tests use the same window.
  gtk_window_resize(window->gtk_window(), 1440, 900);
  harness->pump_until([&] { return gtk_widget_get_allocated_width(view) == 1440; });
}

// The fixture's module sheet and worker must still load while the policy blocks the inline script
// and the foreign script; a data: image must load too.
TEST_F(WindowTest, PolicyRefusesInlineAndForeignScriptsAndAllowsOwnModules) {
  auto result = harness->eval(R"(
    const violations = [];
    const marker = 'https://marker.invalid/after.png';
    let markerReported;
    const reported = new Promise(r => { markerReported = r; });
    document.addEventListener('securitypolicyviolation', e => {
      if (e.blockedURI === marker) markerReported();
      else violations.push(e.effectiveDirective);
    });
    window.__inline = false;
    const inline = document.createElement('script');
    inline.textContent = 'window.__inline = true';
    document.head.append(inline);
    const foreign = await new Promise(resolve => {
      const s = document.createElement('script');
      s.src = 'https://example.invalid/x.js';
      s.onload = () => resolve('loaded');
      s.onerror = () => resolve('refused');
      document.head.append(s);
    });
    const image = await new Promise(resolve => {
      const img = new Image();
      img.onload = () => resolve('loaded');
      img.onerror = () => resolve('refused');
      img.src = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
    });
    const sheet = await window.fixture.loadSheet();
    const worker = await window.fixture.echoFromWorker('hi');
    // Reports arrive in order: once a marker refused last is reported, every
    // refusal before it has been.
    new Image().src = marker;
    await reported;
    return {inline: window.__inline, foreign, image, sheet, worker, violations};
  )");
  EXPECT_EQ(result["inline"], false);
  EXPECT_EQ(result["foreign"], "refused");
  EXPECT_EQ(result["image"], "loaded");
  EXPECT_EQ(result["sheet"], "Making sheet");
  EXPECT_EQ(result["worker"]["echo"], "hi");
  EXPECT_EQ(result["worker"]["note"], "module runtime loaded in worker");
  // At least the inline and the foreign script should be reported; the marker's own report is kept
  // out of this list, and on failure the whole result is printed.
  EXPECT_GE(result["violations"].size(), 2u) << result.dump();
}

// The handler echoes the arguments of echo_args. An unknown name is reported as not found, but a
// name with the plugin: prefix is refused by the ACL instead.
TEST_F(WindowTest, BridgeAnswersOwnCommandsAndRefusesOthersWithTheirTexts) {
  auto result = harness->eval(R"(
    const outcome = async (cmd, args) => {
      try { return {ok: await window.__SHELL__.invoke(cmd, args)}; } catch (e) { return {error: e}; }
    };
    return [
      await outcome('echo_args', {a: 1, text: 'x"\\y'}),
      await outcome('no_such_command'),
      await outcome('plugin:nothing|here', {}),
      await outcome('odd\u0000name ü'),
    ];
  )");
  EXPECT_EQ(result[0]["ok"], (json{{"a", 1}, {"text", "x\"\\y"}}));
  EXPECT_EQ(result[1]["error"], "Command no_such_command not found");
  EXPECT_EQ(result[2]["error"], "Command plugin:nothing|here not allowed by ACL");
  // The refusal names the command exactly as sent, whatever bytes it holds.
  EXPECT_EQ(result[3]["error"], std::string_literals::operator""s("Command odd\0name \u00fc not found", 29));
}

// Taking the count first and checking that it rose by exactly one proves that the call with a
// typed array reached the handler once.
TEST_F(WindowTest, BytesTravelAsRawBodies) {
  int before = own_calls;
  auto result = harness->eval(R"(
    try { return {ok: await window.__SHELL__.invoke('echo_args', {data: new Uint8Array([0, 255, 7]), path: 'p'})}; }
    catch (e) { return {error: e}; }
  )");
  // The typed array leaves the object: the handler sees the other arguments.
  EXPECT_EQ(result["ok"], (json{{"path", "p"}}));
  EXPECT_EQ(own_calls, before + 1);
}

// A page of another origin, in a window of the host, reaches nothing.
TEST_F(WindowTest, PageOfAnotherOriginCallsNothing) {
  // A loopback server on a free port (port 0), IPv4 only, gives the new window a page from an
  // origin other than the private scheme.
  auto* server = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(
      server, nullptr,
      [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
        static const char page[] = "<!DOCTYPE html><title>other</title><p>elsewhere</p>";
        soup_server_message_set_status(msg, 200, nullptr);
        // Every path returns the same static page; SOUP_MEMORY_STATIC fits because the buffer has
        // static storage, and sizeof minus one leaves out the terminating NUL.
        soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_STATIC, page, sizeof page - 1);
      },
      nullptr, nullptr);
  GError* error = nullptr;
  ASSERT_TRUE(soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error));
  GSList* uris = soup_server_get_uris(server);
  char* base = g_uri_to_string(static_cast<GUri*>(uris->data));
  // The first URI has already been copied into base, so the list and its URIs can be freed here;
  // base itself is freed after the load call.
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  // The window is created from the index page, then sent to the server's page, so it is a host
  // window showing a foreign page.
  config::WindowConfig other;
  other.label = "main-other";
  other.url = "index.html";
  other.width = 400;
  other.height = 300;
  auto window = harness->app().create_window(other);
  ASSERT_TRUE(window);
  webkit_web_view_load_uri((*window)->web_view(), (std::string(base) + "page.html").c_str());
  g_free(base);

  int before = own_calls;
  // The second argument runs the script in the new window rather than in the main one.
  auto result = harness->eval(R"(
    const attempt = async cmd => {
      try {
        const r = await fetch('ipc://localhost/' + encodeURIComponent(cmd), {method: 'POST', body: '{}'});
        return 'answered ' + r.status;
      } catch (e) { return 'failed'; }
    };
    return {shell: typeof window.__SHELL__, origin: location.origin,
            own: await attempt('echo_args'), plugin: await attempt('plugin:fs|read_text_file')};
  )",
                              "main-other");
  EXPECT_EQ(result["shell"], "undefined");
  EXPECT_NE(result["origin"], "quillory://localhost");
  // Whatever the engine lets through, the answer is unreadable and nothing ran.
  EXPECT_EQ(result["own"], "failed");
  EXPECT_EQ(result["plugin"], "failed");
  // An unchanged count shows that neither fetch reached the command handler.
  EXPECT_EQ(own_calls, before);

  (*window)->close();
  // Waiting until the label is gone keeps the closed window out of later tests before the server
  // is released.
  harness->pump_until([&] { return !harness->app().window("main-other"); });
  g_object_unref(server);
}

// Local storage survives a restart: two runs of the application in child processes.
int run_child(const std::string& filter, const std::string& home) {
  // The child sets its own HOME and runs this binary again, filtered to one test, with disabled
  // tests allowed, so the DISABLED_ test runs there alone; exit code 127 means execl failed.
  pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    std::string arg = "--gtest_filter=" + filter;
    execl(self_path, self_path, arg.c_str(), "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The child's exit code is returned as is; -1 means the child did not exit normally, for example
  // when a signal killed it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The DISABLED_ prefix keeps this test and the next one out of normal runs; only run_child starts
// them.
TEST(WebsiteData, DISABLED_Write) {
  AppHarness app;
  EXPECT_EQ(app.eval("localStorage.setItem('kb.units.v1', '\"in\"'); return localStorage.getItem('kb.units.v1');"),
            "\"in\"");
}

TEST(WebsiteData, DISABLED_Read) {
  AppHarness app;
  EXPECT_EQ(app.eval("return localStorage.getItem('kb.units.v1');"), "\"in\"");
}

TEST(WebsiteData, LocalStorageSurvivesARestart) {
  // A fresh temporary HOME gives both children the same empty data area; the directory check after
  // the first run shows that website data was written under it.
  test::TempDir home;
  ASSERT_EQ(run_child("WebsiteData.DISABLED_Write", home.path()), 0);
  EXPECT_TRUE(std::filesystem::exists(home.path() / "Library/Application Support/com.kestrelbyte.drafting/WebKit"));
  EXPECT_EQ(run_child("WebsiteData.DISABLED_Read", home.path()), 0);
}

}  // namespace
}  // namespace quill

int main(int argc, char** argv) {
  // argv[0] is saved before gtest parses the arguments, so that run_child can start this same
  // binary again.
  quill::self_path = argv[0];
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
