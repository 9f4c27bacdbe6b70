// The three call kinds, the argument encoders and binding construction, against the test core.
#include <QDeadlineTimer>
#include <QThread>

#include <stdexcept>

#include "bridge_fixture.h"
#include "generated_bridge/bridge_errors.h"

namespace kestrine::bridge::testing {
namespace {

using AsyncCalls = BridgeTest;
using SyncCalls = BridgeTest;
using StreamCalls = BridgeTest;
using Encoders = BridgeTest;
using Binding = BridgeTest;

TEST_F(AsyncCalls, ValueReplyCompletesOnTheInstanceThread) {
  QThread* replyThread = nullptr;
  auto call = [](TestImpl& impl, QThread** seen) -> QCoro::Task<QString> {
    auto optionRead = impl.mainGetOption("k");
    const QString v = co_await std::move(optionRead);
    *seen = QThread::currentThread();
    co_return v;
  };
  auto set = await(impl_->mainSetOption("k", "v1"));
  ASSERT_TRUE(set.done);
  EXPECT_FALSE(set.error);
  const auto got = await(call(*impl_, &replyThread));
  ASSERT_TRUE(got.value.has_value());
  EXPECT_EQ(*got.value, "v1");
  EXPECT_EQ(replyThread, QThread::currentThread());  // the core replied from a worker thread
}

TEST_F(AsyncCalls, ReplyFormsAndMalformedReplies) {
  CObjectArena& a = arena_;
  struct Case {
    const char* name;
    DrelmCObject* reply;
    const char* code;     // expected CoreCallError code, or null
    const char* error;    // expected error text (any error kind)
    bool detailsAbsent;
  };
  const Case cases[] = {
      {"error with null details", a.array({a.i32(1), a.text("C"), a.text("M"), a.null()}), "C", "C, M, null", true},
      {"error with details", a.array({a.i32(1), a.text("C"), a.text("M"), a.text("D")}), "C", "C, M, D", false},
      {"stream closed", a.array({a.i32(2)}), nullptr, "Stream closed", true},
      {"unknown action", a.array({a.i32(7), a.text("x")}), nullptr, "Unsupported message, action=7 raw=[7, x]", true},
      {"not an array", a.text("x"), nullptr, "Expected List, got String: x", true},
      {"decoder rejects", a.array({a.i32(0), a.i32(5)}), nullptr, "Expected String, got int: 5", true},
      {"unreadable object", a.array({a.i32(0), a.ofKind(42)}), nullptr, "Can't read invalid data type 42", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_();
    script({c.reply});
    const auto out = await(impl_->testReply(&decodeString));
    ASSERT_TRUE(out.done);
    ASSERT_TRUE(out.error);
    const auto bridgeError = out.errorAs<BridgeError>();
    ASSERT_TRUE(bridgeError.has_value());
    EXPECT_EQ(bridgeError->text(), QString::fromUtf8(c.error));
    if (c.code != nullptr) {
      const auto core = out.errorAs<CoreCallError>();
      ASSERT_TRUE(core.has_value());
      EXPECT_EQ(core->code(), c.code);
      EXPECT_EQ(core->message(), "M");
      EXPECT_EQ(core->details().has_value(), !c.detailsAbsent);
    }
  }

  reset_();
  script({a.array({a.i32(0), a.text("fine")})});
  const auto ok = await(impl_->testReply(&decodeString));
  ASSERT_TRUE(ok.value.has_value());
  EXPECT_EQ(*ok.value, "fine");
}

TEST_F(AsyncCalls, SecondPostOfOneWorkerIsRefused) {
  CObjectArena& a = arena_;
  script({a.array({a.i32(0), a.text("first")}), a.array({a.i32(0), a.text("second")})});
  const auto out = await(impl_->testReply(&decodeString));
  ASSERT_TRUE(out.value.has_value());
  ASSERT_TRUE(processUntil([&] { return postResults().size() == 2; }));
  EXPECT_EQ(postResults(), (std::vector<bool>{true, false}));
  EXPECT_FALSE(postToLast_(a.array({a.i32(0), a.text("late")})));
}

TEST_F(AsyncCalls, AReplyStaysOwedUntilItsCallerTakesIt) {
  CObjectArena& a = arena_;
  const size_t owedBefore = ReplyPortTable::global().owedReplies();
  script({a.array({a.i32(0), a.text("answer")})});
  auto task = impl_->testReply(&decodeString);
  EXPECT_EQ(ReplyPortTable::global().owedReplies(), owedBefore + 1);
  // Answered, but the event loop has not run: the message waits in the queue, still owed.
  QDeadlineTimer deadline(5000);
  while (postResults().empty() && !deadline.hasExpired()) QThread::msleep(1);
  ASSERT_EQ(postResults(), std::vector<bool>{true});
  EXPECT_EQ(ReplyPortTable::global().openPorts(), portsBefore_) << "the port left the table with its message";
  EXPECT_EQ(ReplyPortTable::global().owedReplies(), owedBefore + 1);
  const auto out = await(std::move(task));
  ASSERT_TRUE(out.value.has_value());
  EXPECT_EQ(*out.value, "answer");
  EXPECT_EQ(ReplyPortTable::global().owedReplies(), owedBefore);
}

TEST_F(AsyncCalls, MissingEntryPointThrowsAtOnceAndLeavesNoPort) {
  try {
    auto task = impl_->missingAsync();
    ADD_FAILURE() << "no error";
  } catch (const SymbolLookupError& e) {
    EXPECT_TRUE(e.text().contains("wire_test_missing")) << e.what();
  }
  EXPECT_EQ(ReplyPortTable::global().openPorts(), portsBefore_);
}

TEST_F(AsyncCalls, UnknownPortIsRefusedByThePostFunction) {
  EXPECT_FALSE(kestrine_post_cobject(int64_t{1} << 60, arena_.null()));
}

TEST_F(SyncCalls, SuccessErrorAndMalformedResultsAreFreedOnce) {
  CObjectArena& a = arena_;
  struct Case {
    const char* name;
    DrelmCObject* result;
    const char* value;  // expected value, or null for an error
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"success", a.array({a.text("v"), a.boolean(true)}), "v", nullptr, nullptr},
      {"core error", a.array({a.text("boom"), a.boolean(false)}), nullptr, "EXECUTE_SYNC", "boom"},
      {"error without text", a.array({a.i32(5), a.boolean(false)}), nullptr, "EXECUTE_SYNC_ABORT", nullptr},
      {"not a pair", a.array({a.text("v")}), nullptr, "EXECUTE_SYNC_ABORT", nullptr},
      {"not an array", a.text("v"), nullptr, "EXECUTE_SYNC_ABORT", "Expected a result pair, got v"},
      {"flag not a bool", a.array({a.text("v"), a.i32(1)}), nullptr, "EXECUTE_SYNC_ABORT", nullptr},
      {"decoder rejects", a.array({a.i32(1), a.boolean(true)}), nullptr, "EXECUTE_SYNC_ABORT",
       "Expected String, got int: 1"},
      {"unreadable", a.array({a.ofKind(11), a.boolean(true)}), nullptr, "EXECUTE_SYNC_ABORT",
       "Can't read invalid data type 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_();
    scriptSync_(c.result);
    if (c.value != nullptr) {
      EXPECT_EQ(impl_->testSync(&decodeString), c.value);
    } else {
      try {
        impl_->testSync(&decodeString);
        ADD_FAILURE() << "no error";
      } catch (const CoreCallError& e) {
        EXPECT_EQ(e.code(), c.code);
        if (c.message != nullptr) {
          EXPECT_EQ(e.message(), c.message);
        }
        // The core's own failure carries no details; an abort carries the call stack.
        EXPECT_EQ(e.details().has_value(), QString(c.code) == "EXECUTE_SYNC_ABORT");
      }
    }
    EXPECT_EQ(freeCount_(), 1);
    EXPECT_EQ(lastFreed_(), c.result);
  }
}

TEST_F(SyncCalls, ExternalDataInAResultOutlivesTheFree) {
  static int releases = 0;
  releases = 0;
  alignas(4) uint8_t storage[4] = {7, 0, 0, 0};
  auto release = [](int64_t, void*) { ++releases; };
  scriptSync_(arena_.array({arena_.external(DrelmTypedData_kInt32, storage, 1, nullptr, release), arena_.boolean(true)}));
  {
    const auto list = impl_->testSync(&decodeOptInt32List);
    EXPECT_EQ(freeCount_(), 1);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->at<int32_t>(0), 7);
    EXPECT_EQ(releases, 0);
  }
  EXPECT_EQ(releases, 1);
}

TEST_F(SyncCalls, MissingEntryPointAbortsTheSameWayEveryTimeAndFreesNothing) {
  int lookups = 0;
  BindingRecord record;
  const SymbolLookup base = processSymbolLookup();
  auto counting = TestImpl::create(record, [&](const char* symbol, QString* error) {
    if (std::string_view(symbol) == "wire_test_missing") ++lookups;
    return base(symbol, error);
  });
  QString first;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      counting->missingSync();
      ADD_FAILURE() << "no error";
    } catch (const CoreCallError& e) {
      EXPECT_EQ(e.code(), "EXECUTE_SYNC_ABORT");
      EXPECT_TRUE(e.message().contains("wire_test_missing"));
      EXPECT_TRUE(e.details().has_value());
      if (attempt == 0) first = e.message();
      EXPECT_EQ(e.message(), first);
    }
  }
  EXPECT_EQ(lookups, 2);  // looked up again, not remembered as missing
  EXPECT_EQ(freeCount_(), 0);
}

TEST_F(SyncCalls, BoundEntryPointIsLookedUpOnce) {
  int lookups = 0;
  BindingRecord record;
  const SymbolLookup base = processSymbolLookup();
  auto counting = TestImpl::create(record, [&](const char* symbol, QString* error) {
    if (std::string_view(symbol) == "wire_main_get_option_sync") ++lookups;
    return base(symbol, error);
  });
  EXPECT_EQ(counting->mainGetOptionSync("a"), "");
  EXPECT_EQ(counting->mainGetOptionSync("b"), "");
  EXPECT_EQ(lookups, 1);
  EXPECT_EQ(freeCount_(), 2);
}

struct StreamLog {
  QStringList items;
  QStringList errors;
  int done = 0;

  StreamSubscription listen(CoreStream<QString> stream) {
    return stream.listen([this](QString item) { items << item; },
                         [this](std::exception_ptr e) {
                           try {
                             std::rethrow_exception(e);
                           } catch (const BridgeError& error) {
                             errors << error.text();
                           }
                         },
                         [this] { ++done; });
  }
  bool ended() const { return done > 0 || !errors.isEmpty(); }
};

TEST_F(StreamCalls, EndsNormallyOnCloseAndWithTheErrorOtherwise) {
  CObjectArena& a = arena_;
  struct Case {
    const char* name;
    std::vector<DrelmCObject*> messages;
    QStringList items;
    QStringList errors;
    int done;
  };
  const Case cases[] = {
      {"closed", {a.array({a.i32(0), a.text("a")}), a.array({a.i32(0), a.text("b")}), a.array({a.i32(2)})},
       {"a", "b"}, {}, 1},
      {"core error",
       {a.array({a.i32(0), a.text("a")}), a.array({a.i32(1), a.text("C"), a.text("M"), a.null()}),
        a.array({a.i32(0), a.text("late")})},
       {"a"}, {"C, M, null"}, 0},
      {"unknown action", {a.array({a.i32(9)}), a.array({a.i32(0), a.text("late")})}, {},
       {"Unsupported message, action=9 raw=[9]"}, 0},
      {"bad item", {a.array({a.i32(0), a.i32(3)}), a.array({a.i32(0), a.text("late")})}, {},
       {"Expected String, got int: 3"}, 0},
      {"not an array", {a.null()}, {}, {"Expected List, got null: null"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_();
    script(c.messages);
    StreamLog log;
    auto subscription = log.listen(impl_->testStream(&decodeString));
    ASSERT_TRUE(processUntil([&] { return log.ended(); }));
    reset_();  // every scripted post was made
    drainEvents();
    EXPECT_EQ(log.items, c.items);
    EXPECT_EQ(log.errors, c.errors);
    EXPECT_EQ(log.done, c.done);
    EXPECT_FALSE(subscription.isActive());
  }
}

TEST_F(StreamCalls, NothingIsSentBeforeListenAndPortsAreNamedPerCall) {
  CObjectArena& a = arena_;
  script({a.array({a.i32(0), a.text("a")}), a.array({a.i32(2)})});
  auto stream = impl_->testStream(&decodeString);
  drainEvents();
  EXPECT_TRUE(postResults().empty());
  EXPECT_EQ(ReplyPortTable::global().openPorts(), portsBefore_);

  StreamLog log;
  auto subscription = log.listen(std::move(stream));
  EXPECT_EQ(subscription.portName(), "test_stream_0");
  ASSERT_TRUE(processUntil([&] { return log.ended(); }));
  EXPECT_EQ(log.items, QStringList{"a"});

  StreamLog second;
  auto next = second.listen(impl_->testStream(&decodeString));
  EXPECT_EQ(next.portName(), "test_stream_1");
  ASSERT_TRUE(processUntil([&] { return second.ended(); }));
}

TEST_F(StreamCalls, CancelClosesThePortSoThePostFunctionRefuses) {
  CObjectArena& a = arena_;
  script({a.array({a.i32(0), a.text("a")})});
  StreamLog log;
  auto subscription = log.listen(impl_->testStream(&decodeString));
  ASSERT_TRUE(processUntil([&] { return log.items.size() == 1; }));
  EXPECT_TRUE(postToLast_(a.array({a.i32(0), a.text("b")})));  // still listened to
  subscription.cancel();
  EXPECT_FALSE(postToLast_(a.array({a.i32(0), a.text("c")})));
  drainEvents();
  // "b" was queued before the cancel: dropped with the port.
  EXPECT_EQ(log.items, QStringList{"a"});
  EXPECT_FALSE(log.ended());
}

TEST_F(StreamCalls, MissingEntryPointEndsTheStreamFromTheLoop) {
  StreamLog log;
  auto subscription = log.listen(impl_->missingStream());
  EXPECT_TRUE(log.errors.isEmpty());  // not from inside listen
  ASSERT_TRUE(processUntil([&] { return log.ended(); }));
  ASSERT_EQ(log.errors.size(), 1);
  EXPECT_TRUE(log.errors[0].contains("wire_test_missing"));
}

TEST_F(StreamCalls, SessionItemsWithAnUnknownTagEndTheStream) {
  CObjectArena& a = arena_;
  script({a.array({a.i32(0), a.array({a.i32(1), a.i32(0)})}),
          a.array({a.i32(0), a.array({a.i32(4), a.i32(0)})})});
  QList<uint64_t> frames;
  QString error;
  auto subscription = impl_->testStream(&decodeEventToUI)
                          .listen([&](EventToUI item) { frames << (item.rgba() ? item.rgba()->field0 : 99); },
                                  [&](std::exception_ptr e) {
                                    try {
                                      std::rethrow_exception(e);
                                    } catch (const BridgeError& b) {
                                      error = b.text();
                                    }
                                  });
  ASSERT_TRUE(processUntil([&] { return !error.isEmpty(); }));
  EXPECT_EQ(frames, QList<uint64_t>{0});
  EXPECT_EQ(error, "unreachable");
}

TEST_F(StreamCalls, IsSingleSubscription) {
  CObjectArena& a = arena_;
  script({a.array({a.i32(2)})});
  auto stream = impl_->testStream(&decodeString);
  auto first = stream.listen({});
  EXPECT_THROW((void)stream.listen({}), std::logic_error);
  ASSERT_TRUE(processUntil([&] { return !first.isActive(); }));
}

TEST_F(Encoders, ArgumentsArriveAsTheCoreExpects) {
  const auto sid = *SessionId::fromText("0123abcd-4567-489a-8bcd-ef0123456789");
  struct Case {
    const char* name;
    QString text;
    std::optional<QString> opt;
    QStringList texts;
    QList<int32_t> ints;
    const char* expected;
  };
  const Case cases[] = {
      {"values", QString::fromUtf8("h\xc3\xa9"), std::nullopt, {"a", ""}, {1, -2},
       "text=\"h\xc3\xa9\" opt=null texts=2[\"a\",\"\"] ints=2[1,-2] sid=0123abcd-4567-489a-8bcd-ef0123456789 "
       "b=1 i=-5 u=4000000000 u64=18446744073709551615 us=42 allocs=4,1,1"},
      // An empty text is a buffer of count 0; an absent one is a null pointer; an empty list has no element buffers.
      {"empty", "", QString(), {}, {},
       "text=\"\" opt=\"\" texts=0[] ints=0[] sid=0123abcd-4567-489a-8bcd-ef0123456789 "
       "b=1 i=-5 u=4000000000 u64=18446744073709551615 us=42 allocs=3,1,1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = await(impl_->testArgs(c.text, c.opt, c.texts, c.ints, sid, true, -5, 4000000000u,
                                           UINT64_MAX, 42));
    ASSERT_TRUE(out.value.has_value());
    EXPECT_EQ(out.value->toStdString(), c.expected);
  }
}

TEST_F(Binding, SecondBindingInOneInstanceIsRefusedAndTheFirstStaysUsable) {
  try {
    TestImpl::create(record_);
    ADD_FAILURE() << "no error";
  } catch (const BindingError& e) {
    EXPECT_TRUE(e.text().contains("TestImpl")) << e.what();
    EXPECT_TRUE(e.text().contains("only once")) << e.what();
  }
  EXPECT_EQ(impl_->mainGetOptionSync("x"), "");

  BindingRecord otherInstance;  // another window binds on its own
  EXPECT_NE(TestImpl::create(otherInstance), nullptr);
}

TEST_F(Binding, CoreWithoutThePostHandOverCannotBeBound) {
  BindingRecord record;
  const SymbolLookup base = processSymbolLookup();
  EXPECT_THROW(TestImpl::create(record,
                                [&](const char* symbol, QString* error) -> void* {
                                  if (std::string_view(symbol) == "store_drelm_post_cobject") {
                                    *error = "undefined symbol";
                                    return nullptr;
                                  }
                                  return base(symbol, error);
                                }),
               SymbolLookupError);
}

}  // namespace
}  // namespace kestrine::bridge::testing
