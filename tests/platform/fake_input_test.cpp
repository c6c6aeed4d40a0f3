// The fake input facility knows the same key names as the real facilities:
// the engine's tests fail on a name the program would refuse.
#include "platform/fake/fake_input.h"

#include <gtest/gtest.h>

#include "../support/key_name_cases.h"

namespace vz {
namespace {

using platform::FakeInput;

TEST(FakeInputNames, KnowsWhatTheKeyTableKnowsLikeTheRealFacilities) {
  FakeInput input;
  for (const auto& c : test::key_name_cases()) {
    SCOPED_TRACE(c.name);
    if (c.known) {
      EXPECT_NO_THROW(EXPECT_FALSE(input.is_key_down(c.name)));
      EXPECT_NO_THROW(input.tap_key(c.name));
    } else {
      EXPECT_THROW(input.is_key_down(c.name), platform::InputError);
      EXPECT_THROW(input.press_key(c.name), platform::InputError);
    }
  }
}

}  // namespace
}  // namespace vz
