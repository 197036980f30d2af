#include "shell/navigation_policy.hpp"

#include <string>

#include "config/constants.hpp"
#include "shell/application.hpp"
#include "shell/bridge.hpp"

namespace quill {
namespace {

struct Guard {
  Application* app;
  Window* window;
};

// The opener's url scope decides; nobody waits for the answer.
void hand_to_opener(Application& app, Window& window, std::string address) {
  Call call;
  call.name = "plugin:opener|open_url";
  call.args = {{"url", std::move(address)}};
  call.window_label = window.label();
  call.webview_label = window.label();
  call.origin = std::string(config::private_origin);
  call.local = true;
  call.resources = window.resources();
  call.responder = std::make_shared<DiscardingResponder>();
  dispatch_call(app, std::move(call));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto& guard = *static_cast<Guard*>(data);
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string address = uri ? uri : "";
  // The page's CSP already keeps frames on host pages (and the empty
  // documents frames start with); this check holds the main frame.
  bool stays = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
               (guard.app->is_host_page(address) || address == "about:blank" || address == "about:srcdoc");
  if (stays) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  hand_to_opener(*guard.app, *guard.window, std::move(address));
  return TRUE;
}

// window.open asks for a web view without a policy decision first: no window
// opens, and the address is treated as a new-window request.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto& guard = *static_cast<Guard*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  hand_to_opener(*guard.app, *guard.window, uri ? uri : "");
  return nullptr;
}

}  // namespace

void keep_on_host_pages(Application& app, Window& window) {
  auto* guard = new Guard{&app, &window};
  g_signal_connect_data(
      window.web_view(), "decide-policy", G_CALLBACK(on_decide_policy), guard,
      [](gpointer data, GClosure*) { delete static_cast<Guard*>(data); }, GConnectFlags(0));
  g_signal_connect(window.web_view(), "create", G_CALLBACK(on_create), guard);
}

}  // namespace quill
