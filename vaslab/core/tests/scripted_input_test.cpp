// The scripted input of the screen tests fails a test that waits in vain,
// at once and saying what it waited for, instead of leaving it to the test
// run's time-out: a box that nobody answers, a press of a button the screen
// does not show, a screen that never comes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "screen_fixture.h"
#include "testsupport/scripted_input.h"
#include "vaslab/core/toolkit/message_box.h"

namespace {

using namespace vaslab;

struct UnansweredInput : ScreenFixture {
  std::unique_ptr<testsupport::ScriptedInput> in;
  void SetUp() override {
    ScreenFixture::SetUp();
    in = std::make_unique<testsupport::ScriptedInput>(clock);
    ASSERT_TRUE(create_main_window(640, 480));
    ASSERT_EQ(set_display_mode(0), 1);
  }
  void TearDown() override {
    in.reset();
    ScreenFixture::TearDown();
  }
  // What the box failed with, and how long (real time) it took.
  std::string failure_of_box(std::chrono::milliseconds& took) {
    const auto start = std::chrono::steady_clock::now();
    std::string what;
    try {
      show_message_box(nullptr, "Print it?", "Printing", kMbOkCancel);
    } catch (const std::runtime_error& e) {
      what = e.what();
    }
    took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return what;
  }
};

TEST_F(UnansweredInput, EachWayOfWaitingInVainFailsWithinSecondsSayingWhat) {
  struct Case {
    const char* name;
    void (*script)(testsupport::ScriptedInput&);
    const char* said;
  };
  const Case cases[] = {
      // The key goes to no button of the box: the script runs out.
      {"a press nobody takes", [](testsupport::ScriptedInput& in) { in.after(100).key('Q'); },
       "the script ran out"},
      {"a button the screen does not show", [](testsupport::ScriptedInput& in) { in.after(100).tap(999); },
       "button 999 is not on the screen"},
      {"a screen that never comes",
       [](testsupport::ScriptedInput& in) {
         in.after(100).until("the next box", [] { return false; }).tap(kMbOk);
       },
       "ms for the next box"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in.reset();
    in = std::make_unique<testsupport::ScriptedInput>(clock);
    ASSERT_TRUE(create_main_window(640, 480));
    c.script(*in);
    std::chrono::milliseconds took{};
    const std::string what = failure_of_box(took);
    EXPECT_NE(what.find(c.said), std::string::npos) << what;
    EXPECT_NE(what.find("the screen shows the buttons: 2 \"Cancel\" 1 \"OK\""), std::string::npos) << what;
    EXPECT_LT(took, std::chrono::seconds(testsupport::ScriptedInput::kUnansweredRealSeconds)) << what;
  }
}

}  // namespace
