// SPDX-License-Identifier: GPL-3.0-or-later
// The thread pool, its queues and the run-and-poll routine every stage uses.
#include "threading/FasterThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <future>
#include <string>

#include "RecordingReport.h"
#include "base/CorvaneError.h"

namespace {

// A queue job like the stages': pops items and hands them to a function.
class TItemJob : public TThreadJob {
 public:
  // The shared state is held by reference and must outlive the pool. The function is copied into
  // each job, but what it captures by reference is still common to all of them.
  TItemJob(TPoolShared& shared, std::function<void(int32_t)> work) : shared_(shared), work_(std::move(work)) {}
  // All jobs of a stage pop from the same queue, so the items are divided among them as they go.
  // KeepRunning is handed to the loop so that a job can stop while items are still queued.
  void Execute() override {
    RunQueueLoop(shared_.FrameQueue, shared_, TProgressReport::StoreItem, false, [this] { return KeepRunning(); },
                 work_);
  }

 private:
  TPoolShared& shared_;
  std::function<void(int32_t)> work_;
};

// Every frame is enabled and no quality order is given, so the items are 0 to items - 1.
void FillQueue(TPoolShared& shared, int32_t items) {
  BuildFrameQueue(shared.FrameQueue, std::vector<bool>(static_cast<std::size_t>(items), true), {});
}

constexpr TPollOptions kQuickPolls{.PollMilliseconds = 1};

// 70 jobs share 4 workers and one queue, so most jobs can start only after others have ended.
TEST(ThreadPoolStage, ProcessesEveryItemExactlyOnceWithMoreJobsThanWorkers) {
  TPoolShared shared;
  shared.WorkerCount = 4;
  constexpr int32_t kItems = 500;
  FillQueue(shared, kItems);
  // Atomics can't be moved, so the vector gets its full size here and must not grow. The counters
  // start at 0.
  std::vector<std::atomic<int>> seen(kItems);
  std::atomic<bool> running{true};
  std::atomic<int> inside{0}, peak{0};
  const auto work = [&](int32_t i) {
    const int now = ++inside;
    // Raises peak to now unless it is already as high. A failed exchange reloads p: with now at 3,
    // if another thread has meanwhile stored 2 the loop tries again, and if it has stored 4 the
    // loop ends.
    for (int p = peak; now > p && !peak.compare_exchange_weak(p, now);) {
    }
    ++seen[i];
    --inside;
  };
  TRecordingReport report(running);
  const TStageOutcome outcome = RunPoolStage(
      shared, 70, 0, [&](TStaticThreadPool& pool) { pool.AddJob<TItemJob>(shared, work); }, report, kQuickPolls);
  EXPECT_EQ(outcome, TStageOutcome::Finished);
  for (int32_t i = 0; i < kItems; ++i) EXPECT_EQ(seen[i], 1) << "item " << i;
  EXPECT_TRUE(shared.AllJobsDone);
  EXPECT_EQ(shared.ActivePool, nullptr);  // the finished pool is gone
  EXPECT_LE(peak, 4);
}

// With nothing queued each job finds the queue empty on its first pop. The stage must still report
// Finished, not Cancelled, and must not wait for work that never comes.
TEST(ThreadPoolStage, EmptyQueueEndsEveryJobAndFinishes) {
  TPoolShared shared;
  shared.WorkerCount = 2;
  FillQueue(shared, 0);
  std::atomic<bool> running{true};
  int calls = 0;
  TRecordingReport report(running);
  const TStageOutcome outcome = RunPoolStage(
      shared, 5, 0, [&](TStaticThreadPool& pool) { pool.AddJob<TItemJob>(shared, [&](int32_t) { ++calls; }); },
      report, kQuickPolls);
  EXPECT_EQ(outcome, TStageOutcome::Finished);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(shared.AllJobsDone);
}

TEST(ThreadPoolStage, CancelEndsThePoolBeforeTheStageReturnsAndEachJobStopsAfterItsItem) {
  TPoolShared shared;
  shared.WorkerCount = 3;
  FillQueue(shared, 1000);
  std::atomic<bool> running{true};
  std::promise<void> gate;
  // A shared future lets all the workers wait for the one gate.
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<int> started{0};
  std::atomic<bool> stageReturned{false};
  std::thread opener;
  TRecordingReport report(running);
  report.OnPoll = [&] {
    // Waits until all three workers hold an item, then acts once. A second pass would assign to a
    // thread that is still joinable, which ends the program.
    if (started != 3 || !running) return;
    running = false;  // the user presses Cancel while every worker is inside an item
    // The items end only after the stage could have returned: it must wait for them, since
    // they point at data the stage is about to free.
    opener = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Checked before the gate opens. A stage that returned without waiting for its jobs would
      // have had 20 ms to set the flag.
      EXPECT_FALSE(stageReturned);
      gate.set_value();
    });
  };
  const TStageOutcome outcome = RunPoolStage(
      shared, 3, 0,
      [&](TStaticThreadPool& pool) {
        pool.AddJob<TItemJob>(shared, [&](int32_t) {
          ++started;
          opened.wait();
        });
      },
      report, kQuickPolls);
  stageReturned = true;
  // The thread must be joined before it is destroyed, and its check has to be over before the test
  // ends.
  opener.join();
  EXPECT_EQ(outcome, TStageOutcome::Cancelled);
  EXPECT_EQ(shared.ActivePool, nullptr);  // no job is left behind
  // About 1000 items were queued, so the jobs stopped because of the cancel and not for lack of
  // work.
  EXPECT_EQ(started, 3);                  // and none took a second item
}

TEST(ThreadPoolStage, AJobsErrorIsRethrownOnTheWaitingThreadAndStopsTheOthers) {
  TPoolShared shared;
  shared.WorkerCount = 2;
  FillQueue(shared, 200);
  std::atomic<bool> running{true};
  std::atomic<int> worked{0};
  TRecordingReport report(running);
  try {
    RunPoolStage(
        shared, 4, 0,
        [&](TStaticThreadPool& pool) {
          pool.AddJob<TItemJob>(shared, [&](int32_t item) {
            ++worked;
            // Thrown on a worker thread, yet it must arrive in the catch below with its type and
            // text intact.
            if (item == 10) throw TCorvaneError("Cannot find SER frame 10");
            // Items take a while, so the failure comes long before the queue could run dry.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          });
        },
        report, kQuickPolls);
    FAIL() << "the job's error was swallowed";
  } catch (const TCorvaneError& e) {
    EXPECT_STREQ(e.what(), "Cannot find SER frame 10");
  }
  EXPECT_EQ(shared.ActivePool, nullptr);
  // Two workers need about 100 ms for 200 items of 1 ms each, while item 10 comes up after about 5
  // ms.
  EXPECT_LT(worked, 200);  // the other jobs stopped instead of finishing the queue
}

// ------------------------------------------------------------ the pool itself

class TRecordingJob : public TThreadJob {
 public:
  // The list and its lock are shared by all jobs of a test, so the ids end up in the order in
  // which the jobs ran.
  TRecordingJob(std::vector<int>& order, std::mutex& lock, int id) : order_(order), lock_(lock), id_(id) {}
  void Execute() override {
    std::lock_guard<std::mutex> guard(lock_);
    order_.push_back(id_);
  }

 private:
  std::vector<int>& order_;
  std::mutex& lock_;
  int id_;
};

// Mode 0 takes jobs as they were added. Mode 1 takes the highest priority first: 0, 5, 1, 9 gives
// jobs 3, 1, 2, 0. Mode 2 holds a job back until its prerequisites have finished.
TEST(StaticThreadPool, SelectModesChooseByOrderPriorityAndPrerequisites) {
  struct TCase {
    int mode;
    std::vector<int> priorities;
    std::vector<int> expected;
  } cases[] = {
      {0, {0, 5, 1, 9}, {0, 1, 2, 3}},
      {1, {0, 5, 1, 9}, {3, 1, 2, 0}},
      {2, {0, 0, 0, 0}, {3, 2, 1, 0}},  // each job waits for the one after it
  };
  for (const TCase& c : cases) {
    std::vector<int> order;
    std::mutex lock;
    // With a single worker the jobs run one at a time, so the recorded order is the order of
    // selection.
    TStaticThreadPool pool(1);
    pool.SelectMode = c.mode;
    std::vector<TRecordingJob*> jobs;
    for (int i = 0; i < 4; ++i) {
      jobs.push_back(&pool.AddJob<TRecordingJob>(order, lock, i));
      jobs.back()->Priority = c.priorities[static_cast<std::size_t>(i)];
    }
    // Job 0 waits for 1, 1 for 2 and 2 for 3, so only job 3 can start at first and the order is
    // reversed.
    if (c.mode == 2)
      for (int i = 0; i < 3; ++i) jobs[static_cast<std::size_t>(i)]->Prerequisites.push_back(jobs[i + 1U]);
    // Start(true) returns after the jobs have ended, so order can be read without the lock.
    pool.Start(true);
    EXPECT_EQ(order, c.expected) << "mode " << c.mode;
    for (TRecordingJob* job : jobs) EXPECT_TRUE(job->Finished());
  }
}

TEST(StaticThreadPool, StartWhileSuspendedAndResetWhileBusyRaiseTheirMessages) {
  std::vector<int> order;
  std::mutex lock;
  TStaticThreadPool pool(1);
  pool.AddJob<TRecordingJob>(order, lock, 1);
  pool.Suspend();
  try {
    pool.Start(false);
    FAIL();
  } catch (const TCorvaneError& e) {
    EXPECT_STREQ(e.what(), "The thread pool is currently suspended, you need to resume it first.");
  }
  pool.Resume();
  pool.Start(true);
  pool.ResetJobs();  // idle again: allowed, and the batch can run once more
  pool.Start(true);
  // Exactly two entries: the refused start ran nothing, and each of the two later starts ran the
  // job once.
  EXPECT_EQ(order, (std::vector<int>{1, 1}));

  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  // Keeps the only worker occupied until the gate opens, so the pool is certain to be busy when
  // the reset is tried.
  struct TBlockingJob : TThreadJob {
    explicit TBlockingJob(std::shared_future<void> f) : f_(std::move(f)) {}
    void Execute() override { f_.wait(); }
    std::shared_future<void> f_;
  };
  TStaticThreadPool busy(1);
  busy.AddJob<TBlockingJob>(opened);
  busy.Start(false);
  try {
    busy.ResetJobs();
    FAIL();
  } catch (const TCorvaneError& e) {
    EXPECT_STREQ(e.what(), "The thread pool is currently busy, you need to wait until you can reset the jobs.");
  }
  // Lets the job's Execute return before busy goes out of scope.
  gate.set_value();
}

// The limit counts enabled frames only. With a limit of 3 in quality order, 4, 1, 3, 0, 2 gives 4,
// 3, 0, because frame 1 is disabled and takes no place. Without quality order, a limit of 2 takes
// the first enabled indices, 0 and 2.
TEST(WorkQueues, FrameQueueSkipsDisabledFramesAndHonoursLimitAndOrder) {
  const std::vector<bool> enabled = {true, false, true, true, true};
  const std::vector<int32_t> sorted = {4, 1, 3, 0, 2};
  struct TCase {
    TFrameSelection selection;
    std::vector<int32_t> expected;
  } cases[] = {
      {{}, {0, 2, 3, 4}},
      {{.QualityOrder = true}, {0, 2, 3, 4}},  // without a limit the order is the index order
      {{.Limit = 2}, {0, 2}},
      {{.Limit = 3, .QualityOrder = true}, {4, 3, 0}},
  };
  for (const TCase& c : cases) {
    TThreadWorkQueuePerFrame queue;
    BuildFrameQueue(queue, enabled, sorted, c.selection);
    std::vector<int32_t> popped;
    // Frame 0 is a valid item, so the loop has to test for a negative number and not for zero.
    for (int32_t item; (item = NextQueuedFrame(queue)) >= 0;) popped.push_back(item);
    EXPECT_EQ(popped, c.expected);
    EXPECT_EQ(NextQueuedFrame(queue), -1);
  }
  TThreadWorkQueuePerAP points;
  // Alignment point numbers start at 1, unlike frame indices, while -1 marks the end of both
  // queues.
  BuildAPQueue(points, 3);
  EXPECT_EQ(NextQueuedAP(points), 1);
  EXPECT_EQ(NextQueuedAP(points), 2);
  EXPECT_EQ(NextQueuedAP(points), 3);
  EXPECT_EQ(NextQueuedAP(points), -1);
}

}  // namespace
