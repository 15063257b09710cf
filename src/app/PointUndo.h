// SPDX-License-Identifier: GPL-3.0-or-later
// Undo and redo of the alignment-point edits made by hand: snapshots of the point list's boxes,
// bounded, and forgotten when another recording is opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "stacking/AlignmentPoints.h"

// What a point list looked like: every point's boxes and pin, not its analysis data (a restored
// list is analysed again by the next run).
struct TPointSnapshot {
  struct TPoint {
    TRect Box;
    TRect StackBox;
    bool Pinned = false;
  };
  std::vector<TPoint> Points;
  TRect LastAddedBox;
  bool UserPlacedAPs = false;
};

TPointSnapshot SnapshotOf(const TAPList& list);
bool SameAs(const TPointSnapshot& snapshot, const TAPList& list);
// The list becomes the snapshot; the points' analysis data are released.
void Restore(TAPList& list, const TPointSnapshot& snapshot);
// Appends a point with this box (the slot made when it is new); false at the point limit.
bool AppendPoint(TAPList& list, const TRect& box, const TRect& stackBox, bool pinned);

class TPointUndo {
 public:
  explicit TPointUndo(std::size_t limit = 100) : limit_(limit) {}

  // Call before an edit of the recording named key; Commit after it keeps the step when the edit
  // changed the list.
  void Begin(const TAPList& list, const std::string& key);
  void Commit(const TAPList& list);
  // The last step undone (or redone); false when there is none for the recording named key.
  bool Undo(TAPList& list, const std::string& key);
  bool Redo(TAPList& list, const std::string& key);
  void Forget();
  std::size_t UndoSteps() const { return undo_.size(); }
  std::size_t RedoSteps() const { return redo_.size(); }

 private:
  void Follow(const std::string& key);

  std::size_t limit_;
  std::string key_;
  std::deque<TPointSnapshot> undo_;
  std::deque<TPointSnapshot> redo_;
  TPointSnapshot pending_;
  bool hasPending_ = false;
};
