// The progress line of long runs: shown only when enabled and only after
// the delay, rewritten in place, cleared at the end, and never torn by a
// message written meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "progress.hpp"

namespace mvcli {
namespace {

using namespace std::chrono_literals;

// Waits (up to a generous limit) until the line is on screen.
bool wait_until_shown(const Progress& p) {
  for (int i = 0; i < 1000 && !p.shown(); ++i) std::this_thread::sleep_for(5ms);
  return p.shown();
}

TEST(Progress, ShowsTheStageAndTimeThenClearsTheLine) {
  std::ostringstream out;
  {
    Progress p(out, true, "analysing", 0ms, 5ms);
    ASSERT_TRUE(wait_until_shown(p));
    p.stop();
    EXPECT_FALSE(p.shown());
  }
  const std::string text = out.str();
  EXPECT_EQ(text.rfind("\rmirvoldane: ", 0), 0u) << text;
  EXPECT_NE(text.find("analysing … "), std::string::npos) << text;
  EXPECT_NE(text.find(" s"), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << "a progress line never ends a line";
  // The last thing written blanks the line and returns to its start.
  const std::size_t last = text.rfind('\r', text.size() - 2);
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(text.back(), '\r');
  EXPECT_EQ(text.substr(last + 1, text.size() - last - 2).find_first_not_of(' '), std::string::npos) << text;
}

TEST(Progress, NothingWhenDisabledOrBeforeTheDelay) {
  for (bool enabled : {false, true}) {
    std::ostringstream out;
    {
      Progress p(out, enabled, "reading", enabled ? 3600s : 0ms, 1ms);
      std::this_thread::sleep_for(20ms);
      EXPECT_FALSE(p.shown());
      p.message("mirvoldane: note: a note");
    }
    EXPECT_EQ(out.str(), "mirvoldane: note: a note\n") << enabled;
  }
}

TEST(Progress, MessageClearsTheLineFirst) {
  std::ostringstream out;
  Progress p(out, true, "writing", 0ms, 3600s);
  ASSERT_TRUE(wait_until_shown(p));
  p.message("mirvoldane: note: a note");
  EXPECT_FALSE(p.shown());
  p.stop();
  const std::string text = out.str();
  const std::size_t note = text.find("mirvoldane: note: a note\n");
  ASSERT_NE(note, std::string::npos) << text;
  // Just before the note: a blanked line and a return to its start.
  EXPECT_EQ(text[note - 1], '\r');
  EXPECT_EQ(text[note - 2], ' ');
  EXPECT_EQ(text.size(), note + std::string("mirvoldane: note: a note\n").size()) << "stop adds nothing";
}

}  // namespace
}  // namespace mvcli
