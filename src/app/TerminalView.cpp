// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the control model of a run in a terminal: a line per stage, status texts, message boxes.
#include "app/TerminalView.h"

#include <algorithm>

#include "app/ProcessingDriver.h"

TTerminalView::TTerminalView(TControls& controls, const TTerminalOutput& output) : controls_(controls), out_(output) {
  controls.AddListener([this](const TControl& control) { Changed(control); });
  controls.AddMessageListener([this](const std::string& text) {
    EndBarLine();
    std::fprintf(out_.Err, "%s\n", text.c_str());
    std::fflush(out_.Err);
  });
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
    if (stage_) DrawBar(false);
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
  EndBarLine();
  std::fprintf(out_.Err, "%s\n", text.c_str());
  std::fflush(out_.Err);
}

void TTerminalView::StageChanged(const TStageIcon& icon) {
  if (icon.State() == kStageRunning) {
    EndBarLine();
    stage_ = &icon;
    stageStart_ = TClock::now();
    lastDraw_ = {};
    if (out_.Interactive) {
      DrawBar(true);
    } else {
      std::fprintf(out_.Out, "  %s: running\n", icon.StageLabel().c_str());
      std::fflush(out_.Out);
    }
  } else if (stage_ == &icon && (icon.State() == kStageFinished || icon.State() == kStageStopped)) {
    if (out_.Interactive) DrawBar(true);
    EndBarLine();
    const int index = icon.Name().back() - '0';
    std::string time = controls_.Main.StageTimeLabel(index).Caption();
    if (time == "!#@Anchor") time += " (tracking was lost: check the alignment anchor, the log has the count)";
    std::fprintf(out_.Out, "  %-30s %s\n", icon.StageLabel().c_str(),
                 icon.State() == kStageStopped ? "cancelled" : ("finished, " + time).c_str());
    std::fflush(out_.Out);
    stage_ = nullptr;
  }
}

void TTerminalView::DrawBar(bool force) {
  if (!out_.Interactive || !stage_) return;
  const auto now = TClock::now();
  if (!force && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  const TRangeControl& gauge = controls_.Main.progressBarCurrentFile;
  const int done = gauge.Position() - gauge.Min() + 1;
  const int total = gauge.Max() - gauge.Min() + 1;
  const double seconds = std::chrono::duration<double>(now - stageStart_).count();
  const double rate = seconds > 0 ? done / seconds : 0.0;
  std::fprintf(out_.Out, "\r  %-30s %s %d/%d %.1f/s \x1b[K", stage_->StageLabel().c_str(),
               ProgressBarText(gauge.Position() - gauge.Min(), gauge.Max() - gauge.Min(), 30).c_str(), done,
               total, rate);
  std::fflush(out_.Out);
  barOpen_ = true;
}

void TTerminalView::EndBarLine() {
  if (!barOpen_) return;
  std::fprintf(out_.Out, "\n");
  std::fflush(out_.Out);
  barOpen_ = false;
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
