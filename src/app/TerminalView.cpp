// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the events of a run in a terminal: a line per stage, status texts, message boxes.
#include "app/TerminalView.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "app/StatusTexts.h"

// The handler keeps a pointer to this object, so the view has to stay at its address while the
// subscription lasts.
TTerminalView::TTerminalView(TControlModel& controls, const TTerminalOutput& output)
    : out_(output), subscription_(controls.Subscribe([this](const TRunEvent& event) { Show(event); })) {}

void TTerminalView::Say(std::FILE* stream, const std::string& text) {
  // An open bar has no newline yet; without this the text would be appended to the bar, even when
  // it goes to another stream shown on the same terminal.
  EndBarLine();
  std::fprintf(stream, "%s\n", text.c_str());
  std::fflush(stream);
}

TTerminalView::~TTerminalView() {
  // The subscription goes before the last newline, so that no later event opens a bar again.
  subscription_.Reset();
  EndBarLine();
}

void TTerminalView::Show(const TRunEvent& event) {
  // The overload is picked by the event's own type. Every alternative of the variant needs its own
  // Show: one without it could convert back to TRunEvent and end up here again without end.
  std::visit([this](const auto& e) { Show(e); }, event);
}

void TTerminalView::Show(const TStepBegan& began) {
  if (out_.Quiet) return;
  EndBarLine();
  stage_ = began.Step;
  stageLabel_ = StepLineLabel(began.Name, began.Detail);
  stageStart_ = TClock::now();
  lastDraw_ = {};
  // What the gauge shows is the last stage's until this one sets or moves it.
  counted_ = false;
  // Forgetting what was drawn lets the new stage's first progress differ in total or unit, which
  // makes DrawBar skip its time limit.
  drawn_ = {};
  if (out_.Interactive) {
    DrawBar(true);
  } else {
    std::fprintf(out_.Out, "  %s: running\n", stageLabel_.c_str());
    std::fflush(out_.Out);
  }
}

void TTerminalView::Show(const TStepNoted& noted) {
  if (noted.Note == TStepNote::Retry) Status("Surface tracking was lost: retrying with improved tracking");
}

void TTerminalView::Show(const TStepEnded& ended) {
  if (out_.Quiet) return;
  // Handled before the check on stage_ and with the event's own name, since such a step gets its
  // line without having begun.
  if (ended.Outcome == TStageOutcome::NotBuilt) {
    EndBarLine();
    std::fprintf(out_.Out, "  %-30s %s, skipped\n", ended.Name.c_str(), kStageNotBuilt);
    std::fflush(out_.Out);
    return;
  }
  if (stage_ != ended.Step) return;  // never seen running: no line
  // Forced, because the last progress may have fallen within the time limit and the line left
  // standing would show an old count.
  if (out_.Interactive) DrawBar(true);
  EndBarLine();
  std::string result = "cancelled";
  if (ended.Outcome == TStageOutcome::Finished) {
    // A note takes the place of the time: a retried stage reads "finished, RETRY" without seconds.
    result = "finished, " + (ended.Note == TStepNote::None ? StageTimeLabel(ended.Seconds, false) : StepNoteLabel(ended.Note));
    if (ended.Note == TStepNote::CheckAnchor)
      result += " (tracking was lost: check the alignment anchor, the log has the count)";
  }
  std::fprintf(out_.Out, "  %-30s %s\n", stageLabel_.c_str(), result.c_str());
  std::fflush(out_.Out);
  // From here until the next step begins, progress events are ignored and DrawBar does nothing.
  stage_.reset();
}

void TTerminalView::Show(const TProgressEvent& progress) {
  if (!stage_) return;
  counted_ = true;
  count_ = CountOf(progress);
  DrawBar(count_.Total != drawn_.Total || count_.Unit != drawn_.Unit);
}

void TTerminalView::Show(const TStatusEvent& status) {
  // Only texts for the file place are prefixed and checked for repetition; the others are printed
  // each time they arrive, unless empty.
  if (status.Place != TStatusPlace::File) {
    if (!status.Text.empty()) Status(status.Text);
    return;
  }
  // The entry is remembered, so later texts without one still carry its prefix. An event with an
  // entry and no text changes the prefix and prints nothing.
  if (!status.Entry.empty()) entry_ = status.Entry;
  const std::string text = entry_.empty() ? status.Text : "[" + entry_ + "] " + status.Text;
  if (text == lastStatus_ || status.Text.empty()) return;
  lastStatus_ = text;
  Status(text);
}

// Goes straight to Say, not through Status, so message boxes appear even in quiet mode.
void TTerminalView::Show(const TMessageEvent& message) { Say(out_.Err, message.Text); }

void TTerminalView::Status(const std::string& text) {
  if (!out_.Quiet) Say(out_.Err, text);
}

void TTerminalView::DrawBar(bool force) {
  if (!out_.Interactive || out_.Quiet || !stage_) return;
  const auto now = TClock::now();
  // At most about ten drawings a second unless forced; a skipped count stays in count_ for the
  // next drawing.
  if (!force && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  std::optional<TProgressCount> count;
  // Before the stage's first progress the count stays empty, and the line shows the label without
  // figures of the stage before.
  if (counted_) drawn_ = *(count = count_);
  const double seconds = std::chrono::duration<double>(now - stageStart_).count();
  // The carriage return overwrites the line in place and the escape sequence erases to its end, so
  // a shorter text leaves no remains of a longer one.
  std::fprintf(out_.Out, "\r%s\x1b[K", ProgressLine(stageLabel_, count, seconds, TerminalColumns(out_.Out)).c_str());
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
  // Rounded before it is split, so 59.6 seconds read "1:00" and not "0:60"; 3725 seconds read
  // "1:02:05".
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
  // The call fails when the output is no terminal, and a size may be reported as 0; both fall back
  // to 80 columns, as does a width under 20.
  if (::ioctl(::fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
  return 80;
}

TProgressCount CountOf(const TGauge& gauge) {
  // Counted from the gauge's lower end: position 35 in a range from 10 to 60 is 25 of 50.
  return CountOf(gauge.Position() - gauge.Min(), gauge.Max() - gauge.Min(), gauge.Unit());
}

std::string StageLineLabel(const TStageIcon& icon) { return StepLineLabel(icon.StageLabel(), icon.Caption()); }

namespace {

// The count as its unit is read: a count of things with their rate, or a share of the work.
struct TCountText {
  std::string Count;
  const char* RateUnit = nullptr;  // none where one item says little of the work
};

TCountText CountText(const TProgressCount& c) {
  const std::string ofTotal = std::to_string(c.Done) + "/" + std::to_string(c.Total);
  const auto share = [&] {
    // Widened before multiplying, so large counts do not overflow. The division cuts off: 999 of
    // 1000 is 99 %, and 100 % appears only when all is done or there is nothing to do.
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
    // The total is made non-negative first, since clamp needs a lower bound not above the upper
    // one.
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
      // The time left assumes the average rate so far: 30 of 120 after 10 seconds is 3 a second,
      // so the 90 remaining give "0:10, ~0:30 left".
      if (done < total) times += ", ~" + Clock((total - done) / perSecond) + " left";
    }
  }
  const int width = columns - 1;  // the last column would wrap on some terminals
  // A step of a stack size names the size: "MAP Recombination 50 % (750 frames)" is 35 long.
  const std::string shortHead = "  " + label.substr(0, 40);
  std::string paddedHead = shortHead;
  // Labels up to 30 characters are filled to the same column; longer ones push their bar to the
  // right.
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
    // With 80 columns, a padded head of 32 and the tail " 30/120 frames  3.0 frames/s  0:10, ~0:30
    // left" of 46, room is -2. Without the rate the tail is 32 and room is 12, enough for a bar.
    const int room = width - static_cast<int>(layout.head.size() + tail.size()) - 3;  // " [" and "]"
    if (layout.bar && room < 10) continue;
    if (!layout.bar && static_cast<int>(layout.head.size() + tail.size()) > width) continue;
    return layout.head + (layout.bar ? " " + ProgressBarText(done, total, std::min(room, 30)) : "") + tail;
  }
  const std::string tail = counts + times;
  // Reached when even the 40-character label does not fit: the label gets what the tail leaves,
  // and the final cut applies only when the tail alone is too wide.
  const int labelRoom = width - static_cast<int>(tail.size()) - 2;
  std::string line = "  " + label.substr(0, static_cast<std::size_t>(std::max(labelRoom, 0))) + tail;
  if (static_cast<int>(line.size()) > width) line.resize(static_cast<std::size_t>(std::max(width, 0)));
  return line;
}

std::string ProgressBarText(int position, int max, int width) {
  // Rounded down, so the last cell fills only at the maximum: 30 of 120 in 12 cells fills 3. The
  // product is formed in 64 bits, and without a maximum the bar is either full or empty.
  const int filled = max > 0 ? std::clamp(static_cast<int>(static_cast<long long>(position) * width / max), 0, width)
                             : (position > 0 ? width : 0);
  std::string bar(static_cast<std::size_t>(width) + 2, '.');
  bar.front() = '[';
  bar.back() = ']';
  std::fill_n(bar.begin() + 1, filled, '#');
  return bar;
}
