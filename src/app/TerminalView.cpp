// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the control model of a run in a terminal: a line per stage, status texts, message boxes.
#include "app/TerminalView.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "app/ProcessingDriver.h"

TTerminalView::TTerminalView(TControls& controls, const TTerminalOutput& output) : controls_(controls), out_(output) {
  controls.AddListener([this](const TControl& control) { Changed(control); });
  controls.AddMessageListener([this](const std::string& text) { Say(out_.Err, text); });
}

void TTerminalView::Say(std::FILE* stream, const std::string& text) {
  EndBarLine();
  std::fprintf(stream, "%s\n", text.c_str());
  std::fflush(stream);
}

TTerminalView::~TTerminalView() {
  FlushStatus();
  EndBarLine();
}

void TTerminalView::Changed(const TControl& control) {
  TMainWindowControls& w = controls_.Main;
  // The driver sets the panels one after the other; the line shows them once all are set.
  if (&control == &w.StatusBar) {
    statusPending_ = true;
    return;
  }
  FlushStatus();
  if (auto* icon = dynamic_cast<const TStageIcon*>(&control)) {
    StageChanged(*icon);
  } else if (&control == &w.progressBarCurrentFile) {
    if (!stage_) return;
    counted_ = true;
    const TProgressCount count = CountOf(w.progressBarCurrentFile);
    DrawBar(count.Total != drawn_.Total || count.Unit != drawn_.Unit);
  } else if (out_.Quiet) {
    return;
  } else if (control.Caption() == kStageNotBuilt) {
    EndBarLine();
    for (int i = 1; i <= 7; ++i) {
      if (&w.StageTimeLabel(i) == &control)
        std::fprintf(out_.Out, "  %-30s %s, skipped\n", w.StageIcon(i).StageLabel().c_str(), kStageNotBuilt);
    }
    std::fflush(out_.Out);
  } else if (&control == &w.lblProgress_Notes || &control == &w.lblNotes2) {
    if (!control.Caption().empty()) Status(control.Caption());
  } else if (&control == &w.lblProgress_Surface_Time && control.Caption() == "RETRY") {
    Status("Surface tracking was lost: retrying with improved tracking");
  }
}

void TTerminalView::FlushStatus() {
  if (!statusPending_) return;
  statusPending_ = false;
  const TStatusBar& bar = controls_.Main.StatusBar;
  const std::string text = bar.Panel(2).empty() ? bar.Panel(1) : "[" + bar.Panel(2) + "] " + bar.Panel(1);
  if (text == lastStatus_ || bar.Panel(1).empty()) return;
  lastStatus_ = text;
  Status(text);
}

void TTerminalView::Status(const std::string& text) {
  if (!out_.Quiet) Say(out_.Err, text);
}

void TTerminalView::StageChanged(const TStageIcon& icon) {
  if (out_.Quiet) return;
  if (icon.State() == kStageRunning) {
    EndBarLine();
    stage_ = &icon;
    stageStart_ = TClock::now();
    lastDraw_ = {};
    // What the gauge shows is the last stage's until this one sets or moves it.
    counted_ = false;
    drawn_ = {};
    if (out_.Interactive) {
      DrawBar(true);
    } else {
      std::fprintf(out_.Out, "  %s: running\n", StageLineLabel(icon).c_str());
      std::fflush(out_.Out);
    }
  } else if (stage_ == &icon && (icon.State() == kStageFinished || icon.State() == kStageStopped)) {
    if (out_.Interactive) DrawBar(true);
    EndBarLine();
    const int index = icon.Name().back() - '0';
    std::string time = controls_.Main.StageTimeLabel(index).Caption();
    if (time == "!#@Anchor") time += " (tracking was lost: check the alignment anchor, the log has the count)";
    std::fprintf(out_.Out, "  %-30s %s\n", StageLineLabel(icon).c_str(),
                 icon.State() == kStageStopped ? "cancelled" : ("finished, " + time).c_str());
    std::fflush(out_.Out);
    stage_ = nullptr;
  }
}

void TTerminalView::DrawBar(bool force) {
  if (!out_.Interactive || out_.Quiet || !stage_) return;
  const auto now = TClock::now();
  if (!force && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  std::optional<TProgressCount> count;
  if (counted_) drawn_ = *(count = CountOf(controls_.Main.progressBarCurrentFile));
  const double seconds = std::chrono::duration<double>(now - stageStart_).count();
  std::fprintf(out_.Out, "\r%s\x1b[K",
               ProgressLine(StageLineLabel(*stage_), count, seconds, TerminalColumns(out_.Out)).c_str());
  std::fflush(out_.Out);
  barOpen_ = true;
}

void TTerminalView::EndBarLine() {
  if (!barOpen_) return;
  std::fprintf(out_.Out, "\n");
  std::fflush(out_.Out);
  barOpen_ = false;
}

namespace {

std::string Clock(double seconds) {
  const long s = std::lround(std::max(0.0, seconds));
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  }
  return text;
}

}  // namespace

int TerminalColumns(std::FILE* out) {
  winsize size{};
  if (::ioctl(::fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
  return 80;
}

TProgressCount CountOf(const TGauge& gauge) {
  const int span = gauge.Max() - gauge.Min();
  const int reached = gauge.Position() - gauge.Min();
  if (gauge.Unit() == TProgressUnit::FrameIndex) return {reached + 1, span + 1, TProgressUnit::Frames};
  return {reached, span, gauge.Unit()};
}

std::string StageLineLabel(const TStageIcon& icon) {
  return icon.Caption().empty() ? icon.StageLabel() : icon.StageLabel() + " " + icon.Caption();
}

namespace {

// The count as its unit is read: a count of things with their rate, or a share of the work.
struct TCountText {
  std::string Count;
  const char* RateUnit = nullptr;  // none where one item says little of the work
};

TCountText CountText(const TProgressCount& c) {
  const std::string ofTotal = std::to_string(c.Done) + "/" + std::to_string(c.Total);
  const auto share = [&] {
    const long long percent = c.Total > 0 ? static_cast<long long>(c.Done) * 100 / c.Total : 100;
    return std::to_string(percent) + " %";
  };
  switch (c.Unit) {
    case TProgressUnit::FrameIndex:
    case TProgressUnit::Frames: return {ofTotal + " frames", "frames/s"};
    case TProgressUnit::FramePasses: return {ofTotal + " frames (2 passes)", "frames/s"};
    case TProgressUnit::Points: return {ofTotal + " points", "points/s"};
    case TProgressUnit::FramePoints: return {share() + " of " + std::to_string(c.Total) + " frames x points"};
    case TProgressUnit::Parts: break;
  }
  return {share()};
}

}  // namespace

std::string ProgressLine(const std::string& label, int done, int total, double seconds, int columns) {
  return ProgressLine(label, TProgressCount{done, total, TProgressUnit::Frames}, seconds, columns);
}

std::string ProgressLine(const std::string& label, const std::optional<TProgressCount>& count, double seconds,
                         int columns) {
  int done = 0, total = 0;
  std::string counts, rate, times;
  if (count) {
    TProgressCount c = *count;
    total = std::max(c.Total, 0);
    done = c.Done = std::clamp(c.Done, 0, total);
    const TCountText text = CountText(c);
    counts = " " + text.Count;
    // Before half a second one or two frames give a rate of thousands a second; it is left out.
    if (seconds >= 0.5 && done > 0) {
      const double perSecond = done / seconds;
      if (text.RateUnit != nullptr) {
        char line[48];
        std::snprintf(line, sizeof line, "  %.1f %s", perSecond, text.RateUnit);
        rate = line;
      }
      times = "  " + Clock(seconds);
      if (done < total) times += ", ~" + Clock((total - done) / perSecond) + " left";
    }
  }
  const int width = columns - 1;  // the last column would wrap on some terminals
  // A step of a stack size names the size: "MAP Recombination 50 % (750 frames)" is 35 long.
  const std::string shortHead = "  " + label.substr(0, 40);
  std::string paddedHead = shortHead;
  paddedHead.resize(std::max<std::size_t>(shortHead.size(), 32), ' ');
  // What gives way when the terminal is narrow, first to last: the rate, the column the bars line
  // up in, the bar, the label's end. The counts and the times stay whole, the time left above all.
  const struct {
    const std::string& head;
    bool bar;
    bool withRate;
  } layouts[] = {
      {paddedHead, true, true}, {paddedHead, true, false}, {shortHead, true, false}, {shortHead, false, false}};
  for (const auto& layout : layouts) {
    const std::string tail = counts + (layout.withRate ? rate : std::string()) + times;
    const int room = width - static_cast<int>(layout.head.size() + tail.size()) - 3;  // " [" and "]"
    if (layout.bar && room < 10) continue;
    if (!layout.bar && static_cast<int>(layout.head.size() + tail.size()) > width) continue;
    return layout.head + (layout.bar ? " " + ProgressBarText(done, total, std::min(room, 30)) : "") + tail;
  }
  const std::string tail = counts + times;
  const int labelRoom = width - static_cast<int>(tail.size()) - 2;
  std::string line = "  " + label.substr(0, static_cast<std::size_t>(std::max(labelRoom, 0))) + tail;
  if (static_cast<int>(line.size()) > width) line.resize(static_cast<std::size_t>(std::max(width, 0)));
  return line;
}

std::string ProgressBarText(int position, int max, int width) {
  const int filled = max > 0 ? std::clamp(static_cast<int>(static_cast<long long>(position) * width / max), 0, width)
                             : (position > 0 ? width : 0);
  std::string bar(static_cast<std::size_t>(width) + 2, '.');
  bar.front() = '[';
  bar.back() = ']';
  std::fill_n(bar.begin() + 1, filled, '#');
  return bar;
}
