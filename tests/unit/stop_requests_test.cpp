// The system's requests to stop reach the run as a cancel request: Ctrl-C and, on POSIX, SIGTERM,
// SIGHUP and SIGQUIT, with SIGPIPE ignored meanwhile; on Windows Ctrl-C, Ctrl-Break and the
// console's close, logoff and shutdown events. Without a handler everything is as the system has it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "platform/platform.h"
#include "run/run_state.h"
#include "ui/console/console_interaction.h"
#include "ui/scripted/scripted_interaction.h"
#ifdef _WIN32
#include "platform/win32/win32_support.h"
#endif

namespace yel {
namespace {

std::atomic<int> stopsSeen{0};
void countStop() { ++stopsSeen; }

class StopRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { stopsSeen = 0; }
  void TearDown() override { platform::setStopHandler(nullptr); }
};

#ifndef _WIN32

bool hasDefaultAction(int signal) {
  struct sigaction current {};
  sigaction(signal, nullptr, &current);
  return current.sa_handler == SIG_DFL;
}

TEST_F(StopRequestTest, StopSignalsCallTheHandlerAndAClosedPipeIsNoSignal) {
  platform::setStopHandler(countStop);
  const int stops[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  for (int signal : stops) {
    const int before = stopsSeen;
    std::raise(signal);
    EXPECT_EQ(stopsSeen, before + 1) << "signal " << signal;
  }
  std::raise(SIGPIPE);  // ignored: the process goes on
  EXPECT_EQ(stopsSeen, 4);

  platform::setStopHandler(nullptr);
  for (int signal : stops) EXPECT_TRUE(hasDefaultAction(signal)) << "signal " << signal;
  EXPECT_TRUE(hasDefaultAction(SIGPIPE));
}

#else

TEST_F(StopRequestTest, ConsoleEventsCallTheHandler) {
  using platform::win32::onConsoleEvent;
  EXPECT_FALSE(onConsoleEvent(CTRL_C_EVENT)) << "no handler: the system's own way";
  platform::setStopHandler(countStop);
  EXPECT_TRUE(onConsoleEvent(CTRL_C_EVENT));
  EXPECT_TRUE(onConsoleEvent(CTRL_BREAK_EVENT));
  EXPECT_EQ(stopsSeen, 2);
  // A close event keeps its thread until the process ends (the system would end the process
  // as soon as the handler returned): the request must be made all the same.
  std::thread([] { onConsoleEvent(CTRL_CLOSE_EVENT); }).detach();
  for (int waited = 0; stopsSeen < 3 && waited < 5000; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(stopsSeen, 3);
}

#endif

// The terminal front end turns a stop request into the run's cancel request, when asked to.
TEST_F(StopRequestTest, ConsoleFrontEndMakesStopsACancel) {
  ScriptedInteraction scripted;
  scripted.install();
  for (bool catchStops : {false, true}) {
    ConsoleInteraction console(true);
    console.install(catchStops);
#ifndef _WIN32
    EXPECT_EQ(hasDefaultAction(SIGTERM), !catchStops);
    if (catchStops) std::raise(SIGTERM);
#else
    EXPECT_EQ(platform::win32::onConsoleEvent(CTRL_BREAK_EVENT) != FALSE, catchStops);
#endif
    EXPECT_EQ(cancelState(), catchStops ? cancelRequested : cancelRunning);
  }
  scripted.install();  // the scripted front end again, the run state reset
}

}  // namespace
}  // namespace yel
