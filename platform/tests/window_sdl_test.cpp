// The SDL window on a real X server (a private Xvfb), read back from the
// server with ImageMagick's `import`: what a changed rectangle presents is
// what the display shows, including a rectangle that hangs over the edge.
#include <gtest/gtest.h>
#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/window.h"
#include "testsupport/png.h"
#include "testsupport/temp_root.h"
#include "testsupport/wait.h"

namespace platform {
namespace {

constexpr int kW = 640, kH = 480;
constexpr std::uint32_t kGreen = 0x00FF00, kRed = 0xFF0000;

// A private X server started as Xvfb is: `-displayfd` makes it choose a free
// display and write the display's number to the descriptor once it takes
// connections.  Its standard error is kept in `log`, for the failure message.
class XServer {
 public:
  XServer(const std::string& program, const std::string& log) : log_(log) {
    int fds[2];
    if (::pipe(fds) != 0) {
      failure_ = "no pipe";
      return;
    }
    // Everything the child needs is made before the fork.
    std::vector<std::string> args{program, "-displayfd", std::to_string(fds[1]), "-screen", "0", "640x480x24",
                                  "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Gone with the test, even one that crashed.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(1);
      ::dup2(null, 1);
      ::dup2(out, 2);
      ::close(fds[0]);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    ::close(null);
    ::close(out);
    if (pid_ < 0) failure_ = "no fork";
    else read_display(fds[0]);
    ::close(fds[0]);
  }
  ~XServer() {
    if (running()) ::kill(pid_, SIGTERM);
    if (pid_ > 0 && status_ < 0) ::waitpid(pid_, nullptr, 0);
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":7"; empty when none came.
  const std::string& display() const { return display_; }

  bool running() {
    if (pid_ <= 0 || status_ >= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    status_ = status;
    return false;
  }

  // What became of the server and what it said.
  std::string report() {
    std::ostringstream r;
    r << "X server " << (display_.empty() ? "without a display" : display_);
    if (!failure_.empty()) r << " (" << failure_ << ")";
    if (running()) r << ", running";
    else if (status_ >= 0 && WIFEXITED(status_)) r << ", ended with status " << WEXITSTATUS(status_);
    else if (status_ >= 0 && WIFSIGNALED(status_)) r << ", ended by signal " << WTERMSIG(status_);
    std::ifstream f(log_);
    r << "; its output:\n" << f.rdbuf();
    return r.str();
  }

 private:
  // The number comes in one write and the end of its line in another: the
  // pipe stays open until the line is whole, else the server's second write
  // finds no reader and it ends ("Cannot write display number to fd"), the
  // display gone before anyone connects.
  void read_display(int fd) {
    std::string line;
    while (line.find('\n') == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, 60 * 1000);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        failure_ = "no display number within 60 s";
        return;
      }
      char chunk[16];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failure_ = "its line \"" + line + "\" ended unfinished";
        return;
      }
      line.append(chunk, static_cast<std::size_t>(n));
    }
    line.erase(line.find('\n'));
    if (line.empty()) failure_ = "an empty display number";
    else display_ = ":" + line;
  }

  std::string log_;
  std::string display_;
  std::string failure_;
  pid_t pid_ = -1;
  int status_ = -1;  // once ended, as waitpid() gave it
};

// A stand-in makes its two writes a moment apart, as a busy machine may
// schedule Xvfb's, and keeps running only when the second found a reader.
TEST(XServerStart, TheDisplayLineIsReadToItsEndBeforeThePipeCloses) {
  testsupport::TempRoot root;
  const std::string standin = root.path() + "/Xvfb", up = root.path() + "/up";
  {
    std::ofstream f(standin);
    f << "#!/bin/bash\n"
         "trap '' PIPE\n"
         "printf 7 >&\"$2\"\n"
         "sleep 0.45\n"
         "printf '\\n' >&\"$2\" || { echo 'the end of the line found no reader' >&2; exit 3; }\n"
         ": >'" << up << "'\n"
         "exec sleep 60\n";
  }
  ASSERT_EQ(::chmod(standin.c_str(), 0755), 0);
  XServer server(standin, root.path() + "/server.log");
  EXPECT_EQ(server.display(), ":7") << server.report();
  struct stat st {};
  EXPECT_TRUE(testsupport::wait_until([&] { return ::stat(up.c_str(), &st) == 0 || !server.running(); }));
  EXPECT_EQ(::stat(up.c_str(), &st), 0) << server.report();
}

class SdlWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = std::make_unique<XServer>("Xvfb", root_.path() + "/xvfb.log");
    ASSERT_FALSE(xvfb_->display().empty()) << xvfb_->report();
    display_ = xvfb_->display();
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    backend_ = make_sdl_backend();
    ASSERT_TRUE(backend_->create("window test", kW, kH)) << backend_->create_error() << "\n" << xvfb_->report();
  }
  void TearDown() override {
    if (backend_) backend_->destroy();
    backend_.reset();
    SDL_Quit();
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    xvfb_.reset();
  }
  // The surface filled with one colour, then the given part of it presented.
  void present(std::uint32_t colour, const Rect& dirty) {
    surface_.assign(static_cast<std::size_t>(kW) * kH, colour);
    backend_->present(surface_.data(), kW, kH, dirty);
    for (WindowMessage m; backend_->next_message(m);) {
    }
  }
  // What the X server shows.
  testsupport::Picture screen() {
    const std::string png = root_.path() + "/screen.png";
    const std::string cmd = "DISPLAY=" + display_ + " import -window root PNG24:" + png;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << xvfb_->report();
    return testsupport::read_png(png);
  }

  testsupport::TempRoot root_;
  std::unique_ptr<XServer> xvfb_;
  std::string display_;
  std::unique_ptr<WindowBackend> backend_;
  std::vector<std::uint32_t> surface_;
};

TEST_F(SdlWindow, AChangedRectangleShowsOnlyItsPartAndIsClippedToTheWindow) {
  present(kGreen, Rect{0, 0, kW, kH});
  // Hanging over the top left corner, then over the bottom right.
  present(kRed, Rect{-20, -20, 60, 50});
  present(kRed, Rect{620, 470, 50, 50});
  auto shot = screen();
  ASSERT_EQ(shot.width, kW);
  ASSERT_EQ(shot.height, kH);
  auto at = [&](int x, int y) { return shot.pixels[static_cast<std::size_t>(y) * kW + x] & 0xFFFFFF; };
  EXPECT_EQ(at(0, 0), kRed);
  EXPECT_EQ(at(39, 29), kRed);
  EXPECT_EQ(at(40, 29), kGreen);
  EXPECT_EQ(at(39, 30), kGreen);
  EXPECT_EQ(at(639, 479), kRed);
  EXPECT_EQ(at(620, 470), kRed);
  EXPECT_EQ(at(619, 470), kGreen);
  EXPECT_EQ(at(320, 240), kGreen);
  // A rectangle wholly outside the window shows the whole surface.
  present(kGreen, Rect{700, 10, 20, 20});
  shot = screen();
  ASSERT_EQ(shot.width, kW);
  EXPECT_EQ(at(0, 0), kGreen);
  EXPECT_EQ(at(639, 479), kGreen);
}

}  // namespace
}  // namespace platform
