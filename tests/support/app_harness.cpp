/*
 * Builds a real application from the embedded configuration so GUI tests can drive it and run
 * JavaScript in its windows. The constructor builds the context, optionally replaces its
 * authority, and registers the given services and a command handler, defaulting to the command
 * dispatcher. pump_until drives the GLib main loop until a predicate holds or a deadline passes.
 * eval looks up a window by label and eval_in waits for the page, runs a wrapped script and reads
 * the result through an async callback. The destructor releases the application first, then
 * processes the GTK events that are still pending.
 */
#include "support/app_harness.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdexcept>

#include "assets/asset_table.hpp"
#include "commands/command_dispatcher.hpp"
#include "config/context.hpp"
#include "shell/application.hpp"
#include "shell/builder.hpp"

namespace quill::test {

// Keeps the Application behind a pointer held by the harness.
struct AppHarness::State {
  std::unique_ptr<Application> app;
};

AppHarness::AppHarness(HarnessOptions options) : state_(std::make_unique<State>()) {
  auto context = config::build_app_config(assets::embedded_asset_table());
  if (!context) throw std::runtime_error("context: " + context.error());
  // The authority is replaced only when the options supply one.
  if (options.authority) context->authority = options.authority;
  Builder builder;
  for (auto& s : options.services) builder.service(std::move(s));
  // When no handler is given, every call is forwarded to the command dispatcher.
  builder.command_handler(options.command_handler ? options.command_handler : CommandHandler([](Call& call) {
    return commands::command_dispatcher(call);
  }));
  auto app = builder.build(std::move(*context));
  if (!app) throw std::runtime_error("build: " + app.error());
  state_->app = std::move(*app);
}

AppHarness::~AppHarness() {
  // The application is released first, so the window destruction it queues is processed by the
  // loop below.
  state_->app.reset();
  // Let GTK finish destroying the windows.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

Application& AppHarness::app() { return *state_->app; }

bool AppHarness::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  // A ticking source wakes the blocking iteration so the deadline is seen.
  guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  // done is checked before the deadline, so a condition that is already met returns true even
  // after the time has passed.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

namespace {

struct Pending {
  bool done = false;
  std::string text;
  std::string failure;
};

// Stores either the error message or the result's string form, then marks the request done. It
// does not free the Pending object.
void on_result(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    pending->failure = error ? error->message : "script failed";
    if (error) g_error_free(error);
  } else {
    char* text = jsc_value_to_string(value);
    pending->text = text ? text : "";
    g_free(text);
    g_object_unref(value);
  }
  pending->done = true;
}

}  // namespace

json AppHarness::eval(std::string_view body, std::string_view label, std::chrono::milliseconds timeout) {
  auto window = state_->app->window(label);
  if (!window) throw std::runtime_error("no window " + std::string(label));
  if (!window->web_view()) throw std::runtime_error("the window " + std::string(label) + " is closed");
  return eval_in(window->web_view(), body, timeout);
}

json AppHarness::eval_in(WebKitWebView* view, std::string_view body, std::chrono::milliseconds timeout) {
  if (!pump_until([&] { return !webkit_web_view_is_loading(view); }, timeout))
    throw std::runtime_error("the page did not load");
  // The body runs as the body of an async function, so it must use return. The result comes back
  // as JSON {value}, with undefined turned into null, or as {error} holding the Error's message or
  // the thrown value itself.
  std::string script =
      "while (document.readyState !== 'complete') await new Promise(r => setTimeout(r, 10));\n"
      "try { const value = await (async () => {\n" +
      std::string(body) +
      "\n})(); return JSON.stringify({value: value === undefined ? null : value}); }\n"
      "catch (e) { return JSON.stringify({error: e instanceof Error ? String(e.message) : e}); }";
  // The state is shared with the callback, which may come after a time-out.
  auto* pending = new Pending();
  webkit_web_view_call_async_javascript_function(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                 nullptr, nullptr, nullptr, on_result, pending);
  if (!pump_until([&] { return pending->done; }, timeout)) throw std::runtime_error("the script timed out");
  // Ownership is taken only after the callback has run. On a time-out the object stays allocated,
  // because the callback may still write to it.
  std::unique_ptr<Pending> owned(pending);
  if (!owned->failure.empty()) throw std::runtime_error("script error: " + owned->failure);
  // Parsing with exceptions off marks invalid text as discarded instead of throwing.
  auto parsed = json::parse(owned->text, nullptr, false);
  if (parsed.is_discarded()) throw std::runtime_error("script result is not JSON: " + owned->text);
  // A script that throws returns {"error": ...} as a value instead of raising a C++ exception.
  if (parsed.contains("error")) return json{{"error", parsed["error"]}};
  return parsed["value"];
}

}  // namespace quill::test
