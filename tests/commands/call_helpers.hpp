#pragma once
// Calls as the bridge hands them over, answered into a RecordingResponder.
#include <memory>
#include <string>

#include "shell/call.hpp"

namespace quill::test {

inline Call own_call(const std::string& name, json args = json::object()) {
  Call call;
  call.name = name;
  call.command = name;
  call.args = std::move(args);
  call.window_label = "main";
  call.webview_label = "main";
  call.origin = "quillory://localhost";
  call.local = true;
  call.responder = std::make_shared<RecordingResponder>();
  return call;
}

inline RecordingResponder& recorded(const Call& call) { return static_cast<RecordingResponder&>(*call.responder); }

}  // namespace quill::test
