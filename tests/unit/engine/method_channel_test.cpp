/*
 * Runs method channels over the two ends of one in-process messenger pair and compares what the
 * caller gets back with what the handler at the other end did. Delivery and reply both pass
 * through the Qt event loop, so a test has to spin it before checking an effect. The later tests
 * feed in undecodable bytes or end a channel or the pair early, to pin down what becomes of
 * handlers and pending calls.
 */
#include "engine/method_channel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "engine/local_messenger_pair.h"
#include "engine/method_channel_async.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"
#include "tests/unit/engine/encodable_value_printer.h"

namespace engine {
namespace {

const std::string kChannel = "com.tarvo/app_launch_monitor";
// 1 << 40 does not fit in 32 bits, so the arguments exercise the wide integer form along with
// non-ASCII text.
const EncodableValue kSentArguments =
    EncodableMap{{"appName", "收银端"}, {"timestamp", int64_t{1} << 40}};

// Spins the event loop until the condition holds or a second has passed.
template <typename Condition>
bool spinUntil(Condition condition) {
  QElapsedTimer timer;
  timer.start();
  // The 10 ms cap brings the loop back to the condition and the clock even while events keep
  // arriving.
  while (!condition() && timer.elapsed() < 1000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // Asked again, so a condition met during the last pass counts even if the second has run out.
  return condition();
}

// Lets everything already queued run, for checks that something did NOT happen.
void drainEvents() {
  // Several passes give events posted by earlier events a turn too.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// The runner serves the channel; the module calls it.
class MethodChannelTest : public ::testing::Test {
 protected:
  // Declared before the channels, which take its ends during construction; members are destroyed
  // in reverse, so the channels go first.
  LocalMessengerPair pair;
  MethodChannel runner{pair.runnerEnd(), kChannel};
  MethodChannel module{pair.moduleEnd(), kChannel};
  std::vector<MethodCall> received;

  // Records the call, then lets the method name pick the answer, so a test chooses the outcome by
  // the name it sends. A name outside these four matches no branch, and its result is destroyed
  // unanswered, as with "drop".
  void serve() {
    runner.setMethodCallHandler(
        [this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
          received.push_back(call);
          if (call.method == "ok") result->success(EncodableList{"echo", call.arguments});
          if (call.method == "fail") result->error("E_FAIL", "失败", call.arguments);
          if (call.method == "drop") result.reset();  // never answered
          if (call.method == "unknown") result->notImplemented();
        });
  }
};

// The method selects a branch in serve(); the fields after it are the reply expected at the
// caller. Those a kind has no use for are left empty and compared as well.
struct AnswerCase {
  const char* name;
  std::string method;
  MethodReply::Kind kind;
  EncodableValue value;
  std::string errorCode;
  std::string errorMessage;
  friend void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }
};

class MethodChannelAnswerTest : public MethodChannelTest,
                                public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(MethodChannelAnswerTest, CallerSeesTheHandlersAnswer) {
  serve();
  const auto& c = GetParam();
  const MethodReply reply =
      testsupport::runTask(invokeMethodAsync(module, c.method, kSentArguments));
  EXPECT_EQ(reply.kind, c.kind);
  EXPECT_EQ(reply.value, c.value);
  EXPECT_EQ(reply.errorCode, c.errorCode);
  EXPECT_EQ(reply.errorMessage, c.errorMessage);
  // A size of 1 shows the handler ran once, and the ASSERT keeps the indexing below within bounds.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, c.method);
  EXPECT_EQ(received[0].arguments, kSentArguments);
}

// In the error row the details arrive in value, because the handler passes the call's arguments as
// details. A dropped result yields the same reply as notImplemented(), so the caller is not left
// waiting. Row names become test name suffixes and have to be unique.
INSTANTIATE_TEST_SUITE_P(
    Answers, MethodChannelAnswerTest,
    ::testing::Values(
        AnswerCase{"success", "ok", MethodReply::Kind::success,
                   EncodableList{"echo", kSentArguments}, "", ""},
        AnswerCase{"error", "fail", MethodReply::Kind::error, kSentArguments, "E_FAIL", "失败"},
        AnswerCase{"not_implemented", "unknown", MethodReply::Kind::notImplemented, {}, "", ""},
        AnswerCase{"dropped_result", "drop", MethodReply::Kind::notImplemented, {}, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MethodChannelTest, CallWithoutAHandlerGetsTheEmptyReply) {
  EXPECT_EQ(testsupport::runTask(invokeMethodAsync(module, "startMonitoring")).kind,
            MethodReply::Kind::notImplemented);
  // Set first and then removed, so the second call proves that nullptr takes a handler away; with
  // serve() still in force, "ok" would be recorded and answered with success.
  serve();
  runner.setMethodCallHandler(nullptr);
  EXPECT_EQ(testsupport::runTask(invokeMethodAsync(module, "ok")).kind,
            MethodReply::Kind::notImplemented);
  EXPECT_TRUE(received.empty());
}

TEST_F(MethodChannelTest, UndecodableCallIsAnsweredWithAnErrorAndPublishesNothing) {
  serve();
  // The bytes of a launch notification that are not UTF-8, as a foreign sender might pass them.
  const EncodableValue badName = EncodableMap{{"appName", "pell\xC0\xAFmy"}, {"timestamp", 1}};
  // The overlong C0 AF makes the call undecodable: the caller still gets an error reply, while the
  // handler is passed over.
  const MethodReply reply = testsupport::runTask(invokeMethodAsync(module, "ok", badName));
  EXPECT_EQ(reply.kind, MethodReply::Kind::error);
  EXPECT_EQ(reply.errorCode, kUndecodableCallCode);
  EXPECT_TRUE(received.empty());

  // A fire-and-forget call with a bad method name does not reach the handler either.
  module.invokeMethod("ok\xED\xA0\x80");
  module.invokeMethod("ok");  // delivered in order, so its arrival means the bad one was seen
  ASSERT_TRUE(spinUntil([&] { return !received.empty(); }));
  // Both calls have gone through by now, so 1 rather than 2 proves the first was dropped. ED A0 80
  // encodes a surrogate, which UTF-8 forbids.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "ok");
}

TEST_F(MethodChannelTest, DeliveryAndReplyAreQueuedNeverReentrant) {
  bool answered = false;
  bool handled = false;
  // Starts as true, so the last check passes only if the handler ran and stored false, meaning
  // that the reply had not arrived when success() returned.
  bool answeredInsideSuccess = true;
  runner.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> result) {
    handled = true;
    result->success();
    answeredInsideSuccess = answered;
  });
  module.invokeMethod("ok", 1,
                      std::make_unique<MethodResultFunctions>(
                          [&](const EncodableValue&) { answered = true; }, nullptr, nullptr));
  EXPECT_FALSE(handled) << "the handler ran inside invokeMethod";
  ASSERT_TRUE(spinUntil([&] { return answered; }));
  EXPECT_FALSE(answeredInsideSuccess) << "the reply ran inside the handler's success()";
}

TEST_F(MethodChannelTest, RunnerCallsTheModuleWithoutAReplyHandler) {
  std::vector<MethodCall> moduleReceived;
  module.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult>) {
    moduleReceived.push_back(call);
  });
  runner.invokeMethod("onAppLaunched", EncodableMap{{"appName", "pellamy"}, {"timestamp", 42}});
  runner.invokeMethod("onAppLaunched", EncodableMap{{"appName", "Tarvo"}, {"timestamp", 43}});
  // Waiting for both calls first makes the indexing valid; timestamps 42 and 43 then confirm the
  // order of sending.
  ASSERT_TRUE(spinUntil([&] { return moduleReceived.size() == 2; }));
  EXPECT_EQ(moduleReceived[0].arguments,
            EncodableValue(EncodableMap{{"appName", "pellamy"}, {"timestamp", 42}}));
  EXPECT_EQ(moduleReceived[1].arguments,
            EncodableValue(EncodableMap{{"appName", "Tarvo"}, {"timestamp", 43}}));
}

TEST_F(MethodChannelTest, OnlyTheFirstAnswerCounts) {
  runner.setMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> result) {
    result->success("first");
    result->error("late", "ignored");
    result->notImplemented();
  });
  // Counted in the three callbacks alike, so a second answer of another kind would show as 2.
  int answers = 0;
  EncodableValue value;
  module.invokeMethod("any", {},
                      std::make_unique<MethodResultFunctions>(
                          [&](const EncodableValue& v) { ++answers, value = v; },
                          [&](auto&&...) { ++answers; }, [&] { ++answers; }));
  ASSERT_TRUE(spinUntil([&] { return answers > 0; }));
  // The wait above ends at the first answer; draining gives a late second one the chance to arrive
  // before the exact count is checked.
  drainEvents();
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(value, EncodableValue("first"));
}

TEST(MethodChannelRawReplyTest, UndecodableReplyIsReportedAsSuch) {
  LocalMessengerPair pair;
  // A raw message handler replaces the runner's channel here, to send a success envelope whose
  // text is not valid UTF-8. The caller must see a kind of its own for this, distinct from error
  // and notImplemented.
  pair.runnerEnd().setMessageHandler(kChannel, [](const ByteBuffer&, BinaryReply reply) {
    reply(StandardMethodCodec::encodeSuccessEnvelope("\xC0\xAF"));
  });
  MethodChannel module(pair.moduleEnd(), kChannel);
  EXPECT_EQ(testsupport::runTask(invokeMethodAsync(module, "startMonitoring")).kind,
            MethodReply::Kind::undecodable);
}

TEST(MethodChannelLifetimeTest, DestroyingAChannelRemovesItsHandler) {
  LocalMessengerPair pair;
  bool called = false;
  {
    // The inner scope ends this channel while the pair lives on. The later call must be answered
    // as if no handler had been set.
    MethodChannel runner(pair.runnerEnd(), kChannel);
    runner.setMethodCallHandler(
        [&](const MethodCall&, std::unique_ptr<MethodResult>) { called = true; });
  }
  MethodChannel module(pair.moduleEnd(), kChannel);
  EXPECT_EQ(testsupport::runTask(invokeMethodAsync(module, "startMonitoring")).kind,
            MethodReply::Kind::notImplemented);
  EXPECT_FALSE(called);
}

TEST(MethodChannelLifetimeTest, CallsInFlightWhenThePairGoesAwayAreDropped) {
  bool answered = false;
  bool handled = false;
  {
    // At the closing brace module, runner and pair are destroyed in that order. No events are
    // processed inside the scope, so the call is still queued at that point.
    LocalMessengerPair pair;
    MethodChannel runner(pair.runnerEnd(), kChannel);
    runner.setMethodCallHandler(
        [&](const MethodCall&, std::unique_ptr<MethodResult>) { handled = true; });
    MethodChannel module(pair.moduleEnd(), kChannel);
    module.invokeMethod("x", {},
                        std::make_unique<MethodResultFunctions>([&](auto&&) { answered = true; },
                                                                nullptr, [&] { answered = true; }));
  }
  // The flags outlive the scope, so a late delivery or reply would still be caught here.
  drainEvents();
  EXPECT_FALSE(handled);
  EXPECT_FALSE(answered);
}

TEST(MethodChannelLifetimeTest, AwaitedCallResumesWhenItsMessengerGoesAway) {
  auto pair = std::make_unique<LocalMessengerPair>();
  MethodChannel module(pair->moduleEnd(), kChannel);
  // The closure has a name because the coroutine reaches its captures through it, so it must
  // outlive the suspended run.
  auto task = [&]() -> QCoro::Task<MethodReply> {
    // Held rather than awaited at once, so the pair can be destroyed between sending and waiting.
    auto pending = invokeMethodAsync(module, "startMonitoring");
    pair.reset();  // the queued delivery dies with it
    co_return co_await std::move(pending);
  };
  // A plain callback hears nothing when the pair goes away, but an awaiting coroutine has to be
  // resumed, or runTask would be left without a reply.
  EXPECT_EQ(testsupport::runTask(task()).kind, MethodReply::Kind::notImplemented);
}

}  // namespace
}  // namespace engine
