#pragma once
// Hands a call to a service the way the bridge does and waits for its answer,
// which may come from a worker thread.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "shell/call.hpp"
#include "shell/service.hpp"

namespace quill::test {

class FutureResponder : public Responder {
 public:
  struct Answer {
    bool ok;
    json value;
  };
  Answer wait(std::chrono::seconds limit) {
    auto future = promise_.get_future();
    EXPECT_EQ(future.wait_for(limit), std::future_status::ready);
    return future.get();
  }

 protected:
  void deliver(Kind kind, std::string body) override { promise_.set_value({kind != Kind::failure, json::parse(body)}); }

 private:
  std::promise<Answer> promise_;
};

// Sends `call` (its command, arguments and tables set) as
// "plugin:<service>|<command>" and waits up to `limit` for the answer.
inline FutureResponder::Answer answer_of(Service& service, Call call, std::chrono::seconds limit) {
  auto responder = std::make_shared<FutureResponder>();
  call.name = "plugin:" + std::string(service.name()) + "|" + call.command;
  call.responder = responder;
  EXPECT_TRUE(service.handle(call));
  return responder->wait(limit);
}

}  // namespace quill::test
