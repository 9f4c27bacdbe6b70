// Voice-call events against the pretend session.
#include "scenario_fixture.h"

namespace kestrine::session::testing {
namespace {

TEST_F(ScenarioTest, VoiceCallEventsComeBack) {
  finish(impl().sessionRequestVoiceCall(sid_));
  ASSERT_TRUE(processUntil([&] { return eventsNamed("on_voice_call_started") == 1; }));
  EXPECT_EQ(eventsNamed("on_voice_call_waiting"), 1);
  finish(impl().sessionCloseVoiceCall(sid_));
  ASSERT_TRUE(processUntil([&] { return eventsNamed("on_voice_call_closed") == 1; }));
}

}  // namespace
}  // namespace kestrine::session::testing
