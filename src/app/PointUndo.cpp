// SPDX-License-Identifier: GPL-3.0-or-later
// Snapshots of the point list for undo and redo.
#include "app/PointUndo.h"

#include <algorithm>
#include <utility>

namespace {

// Keeps whole copies of the point list on two stacks, so an edit is undone by putting a copy back,
// not by reversing it. An edit is enclosed by Begin, which takes the copy, and Commit, which keeps
// it only if the list changed. Undo and Redo each move one step across: the present list goes on
// one stack and the top of the other replaces it. Each call that takes a key first drops the
// history if the key differs.
bool SameRect(const TRect& a, const TRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

// Bounded by both APCount and the slots present, slot 0 not counted; an empty vector would give
// -1, which the max turns into 0.
int32_t LiveCount(const TAPList& list) {
  return std::max(0, std::min<int32_t>(list.APCount, static_cast<int32_t>(list.APs.size()) - 1));
}

}  // namespace

TPointSnapshot SnapshotOf(const TAPList& list) {
  TPointSnapshot s;
  const int32_t count = LiveCount(list);
  s.Points.reserve(static_cast<std::size_t>(count));
  for (int32_t slot = 1; slot <= count; ++slot) {
    const TAlignmentPoint& p = list.APs[slot];
    s.Points.push_back({p.Box, p.StackBox, p.Pinned});
  }
  s.LastAddedBox = list.LastAddedBox;
  s.UserPlacedAPs = list.UserPlacedAPs;
  return s;
}

// Only the number of points, their Box and Pinned, and UserPlacedAPs are compared. A change in
// LastAddedBox or StackBox alone does not count as an edit.
bool SameAs(const TPointSnapshot& s, const TAPList& list) {
  if (static_cast<int32_t>(s.Points.size()) != LiveCount(list) || s.UserPlacedAPs != list.UserPlacedAPs) return false;
  for (std::size_t i = 0; i < s.Points.size(); ++i) {
    const TAlignmentPoint& p = list.APs[i + 1];
    if (!SameRect(s.Points[i].Box, p.Box) || s.Points[i].Pinned != p.Pinned) return false;
  }
  return true;
}

bool AppendPoint(TAPList& list, const TRect& box, const TRect& stackBox, bool pinned) {
  if (list.APCount >= kMaxAPs) return false;
  // The new count is also the new point's slot. With no slots at all it becomes 1, the vector
  // grows to 2 and slot 1 is written.
  ++list.APCount;
  if (list.APs.size() <= static_cast<std::size_t>(list.APCount)) {
    // Room for the full list is reserved at once, so later appends do not move the points in
    // memory.
    if (list.APs.capacity() < kMaxAPs + 1) list.APs.reserve(kMaxAPs + 1);
    list.APs.resize(static_cast<std::size_t>(list.APCount) + 1);
  }
  TAlignmentPoint& p = list.APs[list.APCount];
  p.Box = box;
  p.StackBox = stackBox;
  p.Pinned = pinned;
  return true;
}

void Restore(TAPList& list, const TPointSnapshot& s) {
  ClearAlignmentPoints(list);
  list.APCount = 0;
  for (const TPointSnapshot::TPoint& p : s.Points) AppendPoint(list, p.Box, p.StackBox, p.Pinned);
  list.LastAddedBox = s.LastAddedBox;
  list.UserPlacedAPs = s.UserPlacedAPs;
}

void TPointUndo::Follow(const std::string& key) {
  if (key == key_) return;
  Forget();
  key_ = key;
}

void TPointUndo::Begin(const TAPList& list, const std::string& key) {
  Follow(key);
  pending_ = SnapshotOf(list);
  hasPending_ = true;
}

void TPointUndo::Commit(const TAPList& list) {
  if (!hasPending_) return;
  // Cleared before the comparison, so a second Commit without a new Begin does nothing.
  hasPending_ = false;
  if (SameAs(pending_, list)) return;
  undo_.push_back(std::move(pending_));
  // Over the limit the oldest step goes, and the latest ones remain available.
  if (undo_.size() > limit_) undo_.pop_front();
  // A new edit leaves the line of steps that had been undone, so they can no longer be redone.
  redo_.clear();
}

bool TPointUndo::Undo(TAPList& list, const std::string& key) {
  Follow(key);
  if (undo_.empty()) return false;
  redo_.push_back(SnapshotOf(list));
  Restore(list, undo_.back());
  undo_.pop_back();
  return true;
}

bool TPointUndo::Redo(TAPList& list, const std::string& key) {
  Follow(key);
  if (redo_.empty()) return false;
  // No limit is checked here, because a step only changes stacks: Undo and Redo leave the two
  // sizes' sum as Commit left it.
  undo_.push_back(SnapshotOf(list));
  Restore(list, redo_.back());
  redo_.pop_back();
  return true;
}

void TPointUndo::Forget() {
  undo_.clear();
  redo_.clear();
  hasPending_ = false;
}
