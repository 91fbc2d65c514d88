#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <stdexcept>
#include <string>

#include "screen_fixture.h"
#include "testsupport/scripted_input.h"
#include "testsupport/wait.h"
#include "vaslab/core/toolkit/message_box.h"

namespace {

using namespace vaslab;
using Lines = std::vector<std::string>;

TEST(MessageBoxLines, LineEndsWrappingAndTheLineLimit) {
  EXPECT_EQ(message_box_lines("first\rsecond"), (Lines{"first", "second"}));
  EXPECT_EQ(message_box_lines("first\r\nsecond\r\n"), (Lines{"first", "second"}));
  EXPECT_EQ(message_box_lines("first\nsecond"), (Lines{"first", "second"}));
  // Lines of 38 characters (a cell of the band is left free on each side),
  // wrapped at the last blank that fits; a longer word is cut.
  const std::string fifty(50, 'x');
  EXPECT_EQ(message_box_lines(fifty.c_str()), (Lines{std::string(38, 'x'), std::string(12, 'x')}));
  EXPECT_EQ(message_box_lines("The study could not be saved: the archive disk is full."),
            (Lines{"The study could not be saved: the", "archive disk is full."}));
  const std::string exact = std::string(38, 'a') + " b";
  EXPECT_EQ(message_box_lines(exact.c_str()), (Lines{std::string(38, 'a'), "b"}));
  // What a wrapped line leaves flows into the next, so that no word stands
  // alone; a blank line ends the flow.
  EXPECT_EQ(message_box_lines((std::string(100, 'w') + "\rlast").c_str()),
            (Lines{std::string(38, 'w'), std::string(38, 'w'), std::string(24, 'w') + " last"}));
  EXPECT_EQ(message_box_lines("Drive D was not found. Make sure that\ryour external USB drive is properly\r"
                              "connected, you have given it enough time\rto be recognized by Vyro, and you have\r"
                              "only one connected to Vyro."),
            (Lines{"Drive D was not found. Make sure that", "your external USB drive is properly",
                   "connected, you have given it enough", "time to be recognized by Vyro, and you",
                   "have only one connected to Vyro."}));
  EXPECT_EQ(message_box_lines("Temp. Files is FULL. Save/Print and then\rdelete temporary patient files.\r \r"
                              "Only room for 5 pages in Temp. Files."),
            (Lines{"Temp. Files is FULL. Save/Print and", "then delete temporary patient files.", " ",
                   "Only room for 5 pages in Temp. Files."}));
  EXPECT_EQ(message_box_lines("a very long first line that has to wrap here\r \rnext"),
            (Lines{"a very long first line that has to", "wrap here", " ", "next"}));
  // Twelve lines at most: the box grows from seven up to the screen's top.
  EXPECT_EQ(message_box_lines("1\r2\r3\r4\r5\r6\r7\r8\r9\r10\r11\r12\r13"),
            (Lines{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}));
  // Characters outside 32..127 are dropped and not counted.
  EXPECT_EQ(message_box_lines("a\tb\x01" "c\xB3" "d"), (Lines{"abcd"}));
  const std::string tabs = std::string(10, '\t') + std::string(38, 'y');
  EXPECT_EQ(message_box_lines(tabs.c_str()), (Lines{std::string(38, 'y')}));
  EXPECT_TRUE(message_box_lines("").empty());
  EXPECT_TRUE(message_box_lines(nullptr).empty());
}

// Each box is answered as a person does, having read it: a while after the
// last answer, not as the second half of a double press.
struct MessageBox : ScreenFixture {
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
  void key(int vk) { in->key(vk); }
  void click(int x, int y) { in->click(x, y); }
};

TEST_F(MessageBox, KeysAnswerWhateverButtonsAreShown) {
  key(platform::vk::kEscape);
  EXPECT_EQ(show_message_box(nullptr, "Save the study?", "Question", kMbOkCancel), kMbCancel);
  key(platform::vk::kReturn);
  EXPECT_EQ(show_message_box(nullptr, "Save the study?", "Question", kMbOkCancel), kMbOk);
  // Space reaches the hidden Retry button: keyboard lookups ignore states.
  key(platform::vk::kSpace);
  EXPECT_EQ(show_message_box(nullptr, "Disk full.", nullptr, 0), kMbRetry);
  key(platform::vk::kSpace);
  EXPECT_EQ(show_message_box(nullptr, "Insert a disk.", nullptr, kMbRetryCancel), kMbRetry);
}

TEST_F(MessageBox, TouchingAShownButtonAnswers) {
  click(500, 340);
  EXPECT_EQ(show_message_box(nullptr, "Print it?", nullptr, kMbOkCancel), kMbOk);
  click(50, 340);
  EXPECT_EQ(show_message_box(nullptr, "Print it?", nullptr, kMbOkCancel), kMbCancel);
  const ButtonRecord* t = message_box_buttons();
  EXPECT_EQ(t[3].state, kButtonShown);
  EXPECT_EQ(t[4].state, kButtonShown);
  EXPECT_EQ(t[0].state, kButtonHidden);
}

// Two boxes one after the other on the same buttons: OK tapped twice, 80,
// 200 or 400 ms apart, answers the first box only.
TEST_F(MessageBox, ADoubleTapOnOkAnswersOneBox) {
  for (const std::uint32_t gap : {80u, 200u, 400u}) {
    SCOPED_TRACE(gap);
    in->from_now().after(100).tap(kMbOk).after(gap - 50).tap_again();
    // The second box is answered by the key a person presses once it shows.
    in->after(600).key(platform::vk::kEscape);
    EXPECT_EQ(show_message_box(nullptr, "Print it?", nullptr, kMbOkCancel), kMbOk);
    EXPECT_EQ(show_message_box(nullptr, "And the next?", nullptr, kMbOkCancel), kMbCancel)
        << "the second tap answered the next box";
  }
}

// The scripted input of the screen tests fails a test that waits in vain,
// at once and saying what it waited for, instead of leaving it to the test
// run's time-out: a box that nobody answers, a press of a button the screen
// does not show, a screen that never comes.
TEST_F(MessageBox, ScriptedInputThatIsNotAnsweredFailsWithinSecondsSayingWhat) {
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
    const auto start = std::chrono::steady_clock::now();
    std::string what;
    try {
      show_message_box(nullptr, "Print it?", "Printing", kMbOkCancel);
    } catch (const std::runtime_error& e) {
      what = e.what();
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(what.find(c.said), std::string::npos) << what;
    EXPECT_NE(what.find("the screen shows the buttons: 2 \"Cancel\" 1 \"OK\""), std::string::npos) << what;
    EXPECT_LT(took, std::chrono::seconds(testsupport::ScriptedInput::kUnansweredRealSeconds)) << what;
  }
}

// Screen tests fork children with the script alive (the kill tests).  The
// parent's watch is a thread, which does not go with them: a child is
// watched on its own, so one that stops looking for input ends saying so,
// and one that ends its script and exits does so without waiting on what
// the parent's thread left behind.
TEST_F(MessageBox, AChildForkedWithItsScriptAliveIsWatchedAndEndsOnItsOwn) {
  using Child = void (*)(std::unique_ptr<testsupport::ScriptedInput>&);
  struct Case {
    const char* name;
    Child child;
    int status;
    const char* said;
  };
  const Case cases[] = {
      {"it stops looking for input", [](std::unique_ptr<testsupport::ScriptedInput>&) { ::sleep(20); }, 1,
       "has not looked for input for 0.3 s"},
      {"it ends its script", [](std::unique_ptr<testsupport::ScriptedInput>& in) { in.reset(); }, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in->not_looking_ms = 300;
    in->after(100).tap(kMbOk);  // a step still to play
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::dup2(fds[1], 2);
      platform::WindowMessage m;
      (void)in->next_message(m);
      c.child(in);
      ::_exit(0);
    }
    in->played_by_child();
    ::close(fds[1]);
    int status = 0;
    const bool ended = testsupport::wait_until([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                                               std::chrono::seconds(10));
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    std::string said;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);)
      if (n > 0) said.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ASSERT_TRUE(ended) << "the child hangs";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << status << "\n" << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    in = std::make_unique<testsupport::ScriptedInput>(clock);
  }
}

TEST_F(MessageBox, ClosedWindowAnswersCancel) {
  in->close_window();
  EXPECT_EQ(show_message_box(nullptr, "Anything", nullptr, 0), kMbCancel);
  EXPECT_EQ(show_message_box(nullptr, "Anything", nullptr, kMbRetryCancel), kMbCancel);
}

TEST_F(MessageBox, NoWaitSetDrawsAndReturnsAtOnce) {
  clear_to(kColorBlack);
  key(platform::vk::kEscape);  // left for the next box: this one takes no input
  EXPECT_EQ(show_message_box(nullptr, "Working...", "Backup", kMbNoWait), kMbOk);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(message_box_buttons()[i].state, kButtonHidden);
  // The band and its dark red lines; the title centred on 319 in dark red.
  EXPECT_EQ(px(5, 150), 0xFFFFFFu);
  EXPECT_EQ(px(5, 385), 0x800000u);
  EXPECT_EQ(px(5, 112), 0x800000u);
  EXPECT_EQ(px(5, 400), 0u) << "nothing below the band";
  EXPECT_GT(count_of(271, 124, 367, 140, 0x800000u), 10);
  EXPECT_EQ(count_of(0, 124, 260, 140, 0x800000u), 0);
  EXPECT_GT(count_of(16, 169, 200, 185, 0u), 10) << "the text in black at the left";
  EXPECT_EQ(count_of(0, 160, 16, 270, 0u), 0) << "inside the band, clear of its edge";
  EXPECT_EQ(show_message_box(nullptr, "Done.", nullptr, kMbOkCancel), kMbCancel);
}

TEST_F(MessageBox, TheScreenDrawnAfterABoxKeepsItsColours) {
  g_draw.fill_color = kColorBackground;
  g_draw.draw_color = kColorWhite;
  set_text_justify(kJustifyCentre, kJustifyBaseline);
  key(platform::vk::kReturn);
  show_message_box(nullptr, "Saved.", "Archive", 0);
  EXPECT_EQ(g_draw.fill_color, kColorBackground);
  EXPECT_EQ(g_draw.draw_color, kColorWhite);
  EXPECT_EQ(g_draw.horizontal, kJustifyCentre);
  EXPECT_EQ(g_draw.vertical, kJustifyBaseline);
  clear_screen();
  EXPECT_EQ(count_of(0, 0, 640, 480, 0x800000u), 0) << "no dark red left on the next screen";
}

TEST_F(MessageBox, NotAvailableNamesTheFunctionAndItsReason) {
  key(platform::vk::kReturn);
  EXPECT_EQ(show_not_available("Archive"), kMbOk);
  key(platform::vk::kReturn);
  show_not_available("Date and Time", "No date and time program is configured.");
  EXPECT_TRUE(noted("message box [Archive]: This function is not available."));
  EXPECT_TRUE(noted("message box [Date and Time]: This function is not available.\rNo date and time program"));
}

TEST_F(MessageBox, WithoutASurfaceTheTextGoesToStandardError) {
  free_screen();
  in->close_window();
  testing::internal::CaptureStderr();
  EXPECT_EQ(show_message_box(nullptr, "Failed to create window.", "Error", 0), kMbCancel);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: Failed to create window."), std::string::npos);
}

TEST_F(MessageBox, ErrorLineShowsWithOneOkAndRestoresTheWindow) {
  std::snprintf(g_message_text, sizeof g_message_text, "File error.");
  in->minimised = true;
  key(platform::vk::kReturn);
  EXPECT_EQ(show_error_and_restore(), 1);
  EXPECT_FALSE(in->minimised);
  EXPECT_EQ(message_box_buttons()[2].state, kButtonShown);
  destroy_main_window();
  EXPECT_EQ(show_error_and_restore(), 0);
}

}  // namespace
