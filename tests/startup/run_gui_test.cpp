// The whole start-up with the real context and shell under the test's X
// display: the main window loads the host's page with the services in their
// order, and closing it ends the process with status 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "no_bundle.hpp"
#include "shell/application.hpp"
#include "shell/builder.hpp"
#include "startup/run.hpp"

namespace {

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::fprintf(stderr, "loaded %s\n", webkit_web_view_get_uri(view));
  static_cast<quill::Window*>(window)->close();
}

[[noreturn]] void start_and_close_the_window() {
  quill::test::NoBundle system;
  quill::startup::StartupParts parts;
  parts.system = &system;
  parts.build_application = [](quill::Builder& builder, quill::config::AppContext context) {
    auto app = builder.build(std::move(context));
    if (!app) return app;
    // Start-up's services come first; the shell's own follow them.
    std::string names;
    const auto& services = (*app)->services();
    for (std::size_t i = 0; i < services.size() && i < 5; ++i)
      names += (i ? "," : "") + std::string(services[i]->name());
    std::fprintf(stderr, "services %s\n", names.c_str());
    auto window = (*app)->window("main");
    if (window) {
      std::fprintf(stderr, "window %s\n", window->label().c_str());
      g_signal_connect(window->web_view(), "load-changed", G_CALLBACK(on_load), window.get());
    }
    // A page that never loads must not hang the test.
    g_timeout_add_seconds(
        60, [](gpointer) -> gboolean { std::_Exit(3); }, nullptr);
    return app;
  };
  char program[] = "quillory";
  char* argv[] = {program, nullptr};
  quill::startup::run(1, argv, std::move(parts));
}

TEST(RunGui, OpensTheMainWindowAndEndsWhenItCloses) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The three lines in order; GTK and the web process may warn around them
  // (a POSIX "." also matches a line break).
  EXPECT_EXIT(start_and_close_the_window(), testing::ExitedWithCode(0),
              "(^|\n)services dialog,fs,opener,updater,process\n"
              "(.*\n)?window main\n"
              "(.*\n)?loaded quillory://localhost/index\\.html\n");
}

}  // namespace
