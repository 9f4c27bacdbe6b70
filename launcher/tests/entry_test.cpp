#include <gtest/gtest.h>

#include <pthread.h>

#include "entry.h"
#include "process_runner.h"

namespace launcher {
namespace {

TEST(Entry, SetupSwitchMustMatchExactly) {
  struct Case {
    std::vector<std::string> args;
    bool expected;
  } cases[] = {{{"--setup-kestrine"}, true},
               {{"a", "--setup-kestrine", "b"}, true},
               {{"--setup-kestrine=1"}, false},
               {{"--SETUP-KESTRINE"}, false},
               {{"--setup-kestrin"}, false},
               {{}, false}};
  for (const auto& c : cases) EXPECT_EQ(has_setup_switch(c.args), c.expected);
}

TEST(Entry, ContextIsBuiltOnAThreadWithAnEightMegabyteStack) {
  std::size_t stack = 0;
  auto context = build_on_big_stack([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return build_app_context();
  });
  ASSERT_TRUE(context.has_value());
  EXPECT_GE(stack, kContextStackSize);
  EXPECT_EQ(context->window.title, "Tolvane");
  EXPECT_EQ(context->window.width, 940);
  EXPECT_EQ(context->window.height, 660);
  EXPECT_EQ(context->window.min_width, 760);
  EXPECT_EQ(context->window.min_height, 520);
  EXPECT_EQ(context->start_url(), "tolvane://app/index.html");
}

TEST(Entry, AFailingBuildIsReported) {
  auto context = build_on_big_stack([]() -> AppContext { throw std::runtime_error("no page files"); });
  ASSERT_FALSE(context.has_value());
  EXPECT_EQ(context.error(), "building the application context failed: no page files");
}

TEST(Entry, ProgramExitsWithStatusOneOnTheSetupSwitch) {
  SystemProcessRunner runner;
  auto result = runner.run({LAUNCHER_BINARY, {"--other", "--setup-kestrine"}, std::nullopt});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->exit_code, 1);
}

}  // namespace
}  // namespace launcher
