// SPDX-License-Identifier: GPL-3.0-or-later
// The thread pool every parallel stage runs on, its jobs and work queues, and the one
// run-and-poll routine that a stage uses to start its jobs and wait for them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "threading/StageReport.h"

class TStaticThreadPool;

// Milliseconds of a monotonic clock, wrapping like a 32-bit tick counter.
uint32_t MillisecondClock();

// One unit of a stage's work. A stage derives from it and overrides Execute, which
// normally loops over the stage's queue (see RunQueueLoop).
class TThreadJob {
 public:
  TThreadJob() = default;
  virtual ~TThreadJob() = default;
  TThreadJob(const TThreadJob&) = delete;
  TThreadJob& operator=(const TThreadJob&) = delete;

  virtual void Execute() = 0;

  // Read these under the pool's lock or after the batch: workers set them.
  bool Finished() const { return finished_; }
  bool Started() const { return started_; }
  uint32_t StartTime() const { return startTime_; }
  uint32_t FinishTime() const { return finishTime_; }
  uint32_t Duration() const { return finishTime_ - startTime_; }
  int WorkerIndex() const { return worker_; }  // the worker running it, -1 before

  int32_t Priority = 0;                         // select mode 1: higher runs first
  std::vector<const TThreadJob*> Prerequisites; // select mode 2: must all have finished
  bool PrerequisitesDone() const;

 protected:
  // False once the user cancelled or another job of the batch failed: a job's loop
  // ends after its current item.
  bool KeepRunning() const;
  TStaticThreadPool& Pool() const { return *pool_; }

 private:
  friend class TStaticThreadPool;
  void SetStarted(bool value);
  void SetFinished(bool value);

  TStaticThreadPool* pool_ = nullptr;
  bool finished_ = false;
  bool started_ = false;
  uint32_t startTime_ = 0;
  uint32_t finishTime_ = 0;
  int worker_ = -1;
};

// A fixed set of worker threads that run the jobs added to it. Jobs are handed out one
// at a time; the pool owns them and frees them when it is destroyed, after its workers
// have ended, so no job is freed while it runs.
class TStaticThreadPool {
 public:
  // workerCount workers (every stage pool has ProcessorCount()). processingRunning, when
  // given, is the cancel flag the jobs' KeepRunning tests.
  explicit TStaticThreadPool(int workerCount, const std::atomic<bool>* processingRunning = nullptr);
  ~TStaticThreadPool();
  TStaticThreadPool(const TStaticThreadPool&) = delete;
  TStaticThreadPool& operator=(const TStaticThreadPool&) = delete;

  template <typename TJob, typename... TArgs>
  TJob& AddJob(TArgs&&... args) {
    auto job = std::make_unique<TJob>(std::forward<TArgs>(args)...);
    TJob& added = *job;
    AdoptJob(std::move(job));
    return added;
  }

  // 0 first job not started, in order; 1 highest Priority; 2 first whose prerequisites are done.
  int SelectMode = 0;
  // Called on the worker that finished a job, with the pool's lock held (it must not call
  // into the pool): the job, the batch's finished count and its total.
  std::function<void(TThreadJob&, int finished, int total)> OnJobFinished;

  // Hands the jobs to the workers; with wait the caller blocks until the batch is done.
  // Raises TCorvaneError when the pool is suspended.
  void Start(bool wait);
  // Makes every job runnable again. Raises TCorvaneError while a batch is running.
  void ResetJobs();
  // While suspended no further job is handed out; jobs already running go on.
  void Suspend();
  void Resume();
  bool IsSuspended() const;
  bool IsBusy() const;

  int WorkerCount() const { return static_cast<int>(workers_.size()); }
  int RunningThreads() const { return runningThreads_.load(); }
  int JobCount() const;

  // A job's exception is caught on its worker and kept here for the waiting stage.
  bool Failed() const { return failed_.load(); }
  std::exception_ptr TakeError();

  const std::atomic<bool>* ProcessingRunning() const { return processingRunning_; }

 private:
  void AdoptJob(std::unique_ptr<TThreadJob> job);
  void WorkerLoop(int index);
  TThreadJob* NextJob(int worker);  // with lock_ held

  mutable std::mutex lock_;
  std::condition_variable workAvailable_;
  std::condition_variable batchDone_;
  std::vector<std::unique_ptr<TThreadJob>> jobs_;
  std::vector<std::thread> workers_;
  const std::atomic<bool>* processingRunning_;
  bool terminated_ = false;
  bool work_ = false;
  int suspendCount_ = 0;
  int total_ = 0;
  int remaining_ = 0;
  int finishedCount_ = 0;
  std::atomic<int> runningThreads_{0};
  std::atomic<bool> failed_{false};
  std::exception_ptr error_;
};

// The frame or alignment-point queue a stage's jobs pop from (under RecordingLock).
struct TThreadWorkQueue {
  int32_t Count = 0;
  int32_t Next = 0;
  std::vector<int32_t> Items;
};
struct TThreadWorkQueuePerFrame : TThreadWorkQueue {};
struct TThreadWorkQueuePerAP : TThreadWorkQueue {};

// Which enabled frames a frame queue holds.
struct TFrameSelection {
  int32_t Limit = -1;         // at most this many frames; -1: all of them, in index order
  bool QualityOrder = false;  // with a limit: the first frames of sortedFrames instead of index order
};

// The enabled frames the selection asks for. Both builders take RecordingLock themselves.
void BuildFrameQueue(TThreadWorkQueuePerFrame& queue, const std::vector<bool>& frameEnabled,
                     const std::vector<int32_t>& sortedFrames, const TFrameSelection& selection = {});
// These frames, in this order.
void QueueFrames(TThreadWorkQueuePerFrame& queue, const std::vector<int32_t>& frames);
// Points 1 … apCount.
void BuildAPQueue(TThreadWorkQueuePerAP& queue, int32_t apCount);
// The next item, or -1 when the queue is exhausted. Call with RecordingLock held.
int32_t NextQueuedItem(TThreadWorkQueue& queue);
inline int32_t NextQueuedFrame(TThreadWorkQueuePerFrame& queue) { return NextQueuedItem(queue); }
inline int32_t NextQueuedAP(TThreadWorkQueuePerAP& queue) { return NextQueuedItem(queue); }

// The values every pool stage shares: the active pool, its progress and its queues.
struct TPoolShared {
  std::atomic<int32_t> ProgressCounter{0};
  std::mutex ProgressLock;  // for stages that update more than the counter with it
  std::unique_ptr<TStaticThreadPool> ActivePool;
  std::atomic<bool> AllJobsDone{false};
  std::mutex DoneLock;                   // with DoneSignal: wakes the waiting stage when the last job ends
  std::condition_variable DoneSignal;
  TThreadWorkQueuePerFrame FrameQueue;
  TThreadWorkQueuePerAP APQueue;
  int WorkerCount = 1;  // ProcessorCount(), read once
  TPoolShared();
  ~TPoolShared();
  // Ends the previous stage's pool, waiting for its workers to finish their current item.
  void EndActivePool() { ActivePool.reset(); }
};

// How a job reports progress after each item: the surface, analysis and ranking jobs
// store the item, the parts count up; the alignment job counts the points of an item itself.
enum class TProgressReport { StoreItem, CountUp, ByJob };

// The work loop of a queue job: pop an item under RecordingLock, work on it, report
// progress, and repeat while the run goes on (or, with untilEmpty, until the queue is empty).
void RunQueueLoop(TThreadWorkQueue& queue, TPoolShared& shared, TProgressReport report, bool untilEmpty,
                  const std::function<bool()>& keepRunning, const std::function<void(int32_t)>& work);

// How a pool stage shows its progress while it waits.
struct TPollOptions {
  bool ShowOnlyWhenGrown = false;  // the per-point ranking shows only growth
  bool ShowProgress = true;        // false: the stage leaves the progress shown alone
  int PollMilliseconds = 20;
};

// Runs one pool stage: ends the previous pool, creates a fresh one with WorkerCount
// workers, adds jobCount jobs made by addJob, starts them and polls every 20 ms until
// all jobs are done or the report says the run was cancelled, showing the progress counter
// and letting the front end handle its events. A job's exception is rethrown here, on the
// caller's thread, after the other jobs have stopped. On every way out, cancel and error
// included, the pool is ended first: its jobs finish their current item and are gone before
// the stage's data that they point at can go.
TStageOutcome RunPoolStage(TPoolShared& shared, int jobCount, int32_t progressStart,
                           const std::function<void(TStaticThreadPool&)>& addJob, TStageReport& report,
                           const TPollOptions& options = {});

// Where a step shares its parts out: a pool, the jobs it may use and the report it polls. Without a
// pool (or with one job) the parts run in order on the caller's thread.
struct TPartWorkers {
  TPoolShared* Pool = nullptr;
  int32_t ThreadCount = 1;
  TStageReport* Report = nullptr;
};

// Runs part(1) … part(count), each on one job, parts that write nothing another part reads or
// writes. Every part runs, in a cancelled run too: a step's result left half made could be written
// out. With progressStart the parts count up the progress shown from there, and on one job the
// report is polled after each part; without, the progress is left alone.
void RunParts(const TPartWorkers& workers, int32_t count, const std::function<void(int32_t)>& part,
              std::optional<int32_t> progressStart = std::nullopt);
// RunParts on the workers as a function of (count, part), leaving the progress alone: for the steps
// of a lower layer that take one (the TIFF writer's strips).
std::function<void(int32_t, const std::function<void(int32_t)>&)> PartRunnerOn(const TPartWorkers& workers);
