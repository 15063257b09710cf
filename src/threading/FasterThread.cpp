// SPDX-License-Identifier: GPL-3.0-or-later
// Worker threads on std::thread, the job hand-out, the queues and the stage polling loop.
#include "threading/FasterThread.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/CorvaneError.h"
#include "base/RecordingLock.h"
#include "platform/SystemInfo.h"

// Lets the calling thread show progress and react to a cancel while worker threads do a stage's
// work. The order is fixed: fill a queue, then have RunPoolStage create a pool, add its jobs and
// start it; each job normally pops items through RunQueueLoop. The pool's bookkeeping is guarded
// by lock_ and the queues by RecordingLock, while cancel, failure and progress travel through
// atomics that need neither. The last finished job wakes the polling thread through DoneSignal.
// RunParts builds on the same path for numbered parts.
uint32_t MillisecondClock() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // The cast drops the high bits, so the value wraps after about 49.7 days. Unsigned subtraction
  // still gives the right span across one wrap: from 4294967290 to 10 is 16 ms.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// ---------------------------------------------------------------- jobs

bool TThreadJob::PrerequisitesDone() const {
  // An empty list counts as done and null entries are skipped. NextJob calls this with lock_ held,
  // which keeps finished_ stable while it is read.
  return std::all_of(Prerequisites.begin(), Prerequisites.end(),
                     [](const TThreadJob* job) { return job == nullptr || job->finished_; });
}

bool TThreadJob::KeepRunning() const {
  if (!pool_) return true;
  const std::atomic<bool>* running = pool_->ProcessingRunning();
  return (running == nullptr || running->load()) && !pool_->Failed();
}

void TThreadJob::SetStarted(bool value) {
  started_ = value;
  if (value) startTime_ = MillisecondClock();
}

void TThreadJob::SetFinished(bool value) {
  finished_ = value;
  if (value) finishTime_ = MillisecondClock();
}

// ---------------------------------------------------------------- pool

TStaticThreadPool::TStaticThreadPool(int workerCount, const std::atomic<bool>* processingRunning)
    : processingRunning_(processingRunning) {
  // At least one worker, or a waiting Start would never see its batch finish.
  const int count = std::max(1, workerCount);
  workers_.reserve(static_cast<std::size_t>(count));
  // The threads start in the constructor's body, when the members declared after workers_ are
  // initialised too; WorkerLoop reads them at once.
  for (int i = 0; i < count; ++i) workers_.emplace_back([this, i] { WorkerLoop(i); });
}

TStaticThreadPool::~TStaticThreadPool() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Workers leave at their next look at this flag: a running job is completed, but jobs not yet
    // handed out are dropped.
    terminated_ = true;
  }
  workAvailable_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  // jobs_ goes after the workers have ended.
}

void TStaticThreadPool::AdoptJob(std::unique_ptr<TThreadJob> job) {
  std::lock_guard<std::mutex> guard(lock_);
  job->pool_ = this;
  jobs_.push_back(std::move(job));
}

int TStaticThreadPool::JobCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int>(jobs_.size());
}

void TStaticThreadPool::Start(bool wait) {
  std::unique_lock<std::mutex> guard(lock_);
  if (suspendCount_ != 0) throw TCorvaneError("The thread pool is currently suspended, you need to resume it first.");
  // The batch is the jobs present now. Start leaves their started marks alone and NextJob skips
  // marked jobs, so running the same jobs again needs ResetJobs first.
  total_ = remaining_ = static_cast<int>(jobs_.size());
  finishedCount_ = 0;
  work_ = true;
  workAvailable_.notify_all();
  // Waiting releases lock_, which the workers need to fetch jobs. An empty batch returns at once,
  // since 0 >= 0.
  if (wait) batchDone_.wait(guard, [this] { return finishedCount_ >= total_; });
}

void TStaticThreadPool::ResetJobs() {
  std::lock_guard<std::mutex> guard(lock_);
  if (finishedCount_ != total_)
    throw TCorvaneError("The thread pool is currently busy, you need to wait until you can reset the jobs.");
  for (auto& job : jobs_) {
    job->SetFinished(false);
    job->SetStarted(false);
    job->startTime_ = job->finishTime_ = 0;
  }
}

void TStaticThreadPool::Suspend() {
  std::lock_guard<std::mutex> guard(lock_);
  // Suspensions nest: two calls need two Resume calls before jobs are handed out again. work_
  // stays set, so an interrupted batch continues without another Start.
  ++suspendCount_;
}

void TStaticThreadPool::Resume() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (suspendCount_ > 0) --suspendCount_;
  }
  workAvailable_.notify_all();
}

bool TStaticThreadPool::IsSuspended() const {
  std::lock_guard<std::mutex> guard(lock_);
  return suspendCount_ != 0;
}

bool TStaticThreadPool::IsBusy() const {
  std::lock_guard<std::mutex> guard(lock_);
  return finishedCount_ != total_;
}

std::exception_ptr TStaticThreadPool::TakeError() {
  std::lock_guard<std::mutex> guard(lock_);
  // Hands the error over and leaves null behind, so a second call gets nothing; failed_ stays set.
  return std::exchange(error_, nullptr);
}

TThreadJob* TStaticThreadPool::NextJob(int worker) {
  if (remaining_ <= 0) return nullptr;
  TThreadJob* chosen = nullptr;
  for (auto& job : jobs_) {
    if (job->started_) continue;
    if (SelectMode == 1) {
      // The strict comparison lets the earlier job win a tie: priorities 2, 5, 5 choose the second
      // job.
      if (!chosen || job->Priority > chosen->Priority) chosen = job.get();
    } else if (SelectMode == 2) {
      if (job->PrerequisitesDone()) {
        chosen = job.get();
        break;
      }
    } else {
      chosen = job.get();
      break;
    }
  }
  if (chosen) {
    // Marked while lock_ is held, so no other worker can choose the same job.
    chosen->SetStarted(true);
    chosen->worker_ = worker;
    --remaining_;
  }
  return chosen;
}

void TStaticThreadPool::WorkerLoop(int index) {
  ++runningThreads_;
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    workAvailable_.wait(guard, [this] { return terminated_ || (work_ && suspendCount_ == 0); });
    if (terminated_) break;
    TThreadJob* job = NextJob(index);
    if (!job) {
      work_ = false;  // sleep until the next Start (or, in mode 2, the next finished job)
      continue;
    }
    // The job runs without lock_, so other workers can fetch and finish theirs meanwhile.
    guard.unlock();
    std::exception_ptr error;
    try {
      job->Execute();
    } catch (...) {
      error = std::current_exception();
      failed_ = true;  // at once, so the other jobs stop after their current item
    }
    guard.lock();
    if (error && !error_) error_ = error;
    job->SetFinished(true);
    // Failed jobs count as well; otherwise the batch would never reach its total.
    ++finishedCount_;
    if (OnJobFinished) {
      try {
        // Runs before batchDone_ is signalled, so a caller blocked in Start sees its effects. An
        // exception escaping here would end the process, so it is kept like a job's own.
        OnJobFinished(*job, finishedCount_, total_);
      } catch (...) {
        if (!error_) error_ = std::current_exception();
        failed_ = true;
      }
    }
    if (SelectMode == 2) {
      work_ = true;  // a finished job may free others
      workAvailable_.notify_all();
    }
    if (finishedCount_ >= total_) batchDone_.notify_all();
  }
  --runningThreads_;
}

// ---------------------------------------------------------------- queues

void BuildFrameQueue(TThreadWorkQueuePerFrame& queue, const std::vector<bool>& frameEnabled,
                     const std::vector<int32_t>& sortedFrames, const TFrameSelection& selection) {
  const bool limited = selection.Limit >= 0;
  const int32_t limit = selection.Limit;
  std::lock_guard<std::recursive_mutex> guard(RecordingLock);  // jobs pop under the same lock
  queue.Items.clear();
  const int32_t frameCount = static_cast<int32_t>(frameEnabled.size());
  const auto take = [&](int32_t frame) {
    // Disabled or out-of-range frames are skipped before the limit is tested, so they use up none
    // of it. With frames 0, 2 and 3 of four enabled, sortedFrames 3, 1, 0, 2 and a limit of 2,
    // quality order queues 3, 0 and index order 0, 2.
    if (frame < 0 || frame >= frameCount || !frameEnabled[static_cast<std::size_t>(frame)]) return;
    if (!limited || static_cast<int32_t>(queue.Items.size()) < limit) queue.Items.push_back(frame);
  };
  // Without a limit QualityOrder has no effect. A limit of 0 is a real limit and leaves the queue
  // empty.
  if (!limited || !selection.QualityOrder) {
    for (int32_t frame = 0; frame < frameCount; ++frame) take(frame);
  } else {
    for (const int32_t frame : sortedFrames) take(frame);
  }
  queue.Count = static_cast<int32_t>(queue.Items.size());
  queue.Next = 0;
}

void QueueFrames(TThreadWorkQueuePerFrame& queue, const std::vector<int32_t>& frames) {
  std::lock_guard<std::recursive_mutex> guard(RecordingLock);
  // Taken over unfiltered. Frames must not be negative, because RunQueueLoop takes a negative item
  // for the end of the queue.
  queue.Items = frames;
  queue.Count = static_cast<int32_t>(queue.Items.size());
  queue.Next = 0;
}

void BuildAPQueue(TThreadWorkQueuePerAP& queue, int32_t apCount) {
  std::lock_guard<std::recursive_mutex> guard(RecordingLock);
  queue.Items.clear();
  for (int32_t point = 1; point <= apCount; ++point) queue.Items.push_back(point);
  queue.Count = static_cast<int32_t>(queue.Items.size());
  queue.Next = 0;
}

int32_t NextQueuedItem(TThreadWorkQueue& queue) {
  if (queue.Next > queue.Count - 1 || queue.Next >= static_cast<int32_t>(queue.Items.size())) return -1;
  return queue.Items[static_cast<std::size_t>(queue.Next++)];
}

// ---------------------------------------------------------------- stages

TPoolShared::TPoolShared() : WorkerCount(ProcessorCount()) {}
// The pool must end here, in the body: DoneLock, DoneSignal and the queues are declared after
// ActivePool and so would be destroyed before it, while its workers may still use them.
TPoolShared::~TPoolShared() { EndActivePool(); }

void RunQueueLoop(TThreadWorkQueue& queue, TPoolShared& shared, TProgressReport report, bool untilEmpty,
                  const std::function<bool()>& keepRunning, const std::function<void(int32_t)>& work) {
  do {
    int32_t item;
    {
      std::lock_guard<std::recursive_mutex> guard(RecordingLock);
      item = NextQueuedItem(queue);
    }
    if (item < 0) return;
    // Runs outside the lock taken for the pop, so jobs work in parallel. keepRunning is first
    // asked after an item, so one popped item is worked on even in a cancelled run.
    work(item);
    if (report == TProgressReport::StoreItem) {
      // Jobs finish out of order, so the counter can step back, for instance from 7 to 6.
      shared.ProgressCounter = item;
    } else if (report == TProgressReport::CountUp) {
      std::lock_guard<std::mutex> guard(shared.ProgressLock);
      ++shared.ProgressCounter;
    }
  } while (untilEmpty || keepRunning());
}

namespace {

// Ends the active pool when the stage leaves RunPoolStage, however it leaves.
class TActivePoolEnd {
 public:
  explicit TActivePoolEnd(TPoolShared& shared) : shared_(shared) {}
  ~TActivePoolEnd() { shared_.EndActivePool(); }
  TActivePoolEnd(const TActivePoolEnd&) = delete;
  TActivePoolEnd& operator=(const TActivePoolEnd&) = delete;

 private:
  TPoolShared& shared_;
};

}  // namespace

TStageOutcome RunPoolStage(TPoolShared& shared, int jobCount, int32_t progressStart,
                           const std::function<void(TStaticThreadPool&)>& addJob, TStageReport& report,
                           const TPollOptions& options) {
  shared.ProgressCounter = progressStart;
  shared.EndActivePool();
  const TActivePoolEnd end(shared);
  shared.ActivePool = std::make_unique<TStaticThreadPool>(shared.WorkerCount, &report.RunningFlag());
  TStaticThreadPool& pool = *shared.ActivePool;
  // At least one job, because only a finished job can set AllJobsDone; an empty pool would keep
  // the loop below polling until a cancel.
  for (int i = 0; i < std::max(1, jobCount); ++i) addJob(pool);
  shared.AllJobsDone = false;
  // Set before Start, while the workers still sleep. It runs with the pool's lock_ held and then
  // takes DoneLock, so code holding DoneLock must not call pool methods that lock; Failed only
  // reads an atomic.
  pool.OnJobFinished = [&shared](TThreadJob&, int finished, int total) {
    if (finished < total) return;
    {
      std::lock_guard<std::mutex> guard(shared.DoneLock);
      // Changed under DoneLock so that the signal cannot fall between the waiter's test and its
      // sleep.
      shared.AllJobsDone = true;
    }
    shared.DoneSignal.notify_all();
  };
  pool.Start(false);

  int32_t shown = progressStart;
  const auto showProgress = [&] {
    const int32_t progress = shared.ProgressCounter;
    // The start value itself is not reported. Counter values 12, 11, 13 are all shown normally,
    // but only 12 and 13 with ShowOnlyWhenGrown.
    if (options.ShowProgress && progress != shown && (!options.ShowOnlyWhenGrown || progress > shown)) {
      shown = progress;
      report.Progress(progress);
    }
  };
  while (!shared.AllJobsDone && !pool.Failed()) {
    {
      // Poll every period, but stop waiting the moment the last job finishes: a stage that
      // slept out its period after the work was done would add that time to every run.
      std::unique_lock<std::mutex> lock(shared.DoneLock);
      shared.DoneSignal.wait_for(lock, std::chrono::milliseconds(options.PollMilliseconds),
                                 [&] { return shared.AllJobsDone.load() || pool.Failed(); });
    }
    showProgress();
    if (!report.Running()) return TStageOutcome::Cancelled;
    report.Poll();
  }
  // Jobs that were done before the first look still show where they got, and the window gets its
  // events in between however quickly they were done.
  if (!pool.Failed()) {
    showProgress();
    report.Poll();
  }
  if (pool.Failed()) {
    // The other jobs see the failure in KeepRunning and stop after their current item; the
    // guard ends the pool before the error leaves.
    std::exception_ptr error = pool.TakeError();
    if (error) std::rethrow_exception(error);
  }
  // Asked again because the last Poll may have taken a cancel, which counts even when all jobs are
  // done.
  return report.Running() ? TStageOutcome::Finished : TStageOutcome::Cancelled;
}

namespace {

// Works through the parts' queue to its end, whatever the run does meanwhile.
class TPartJob final : public TThreadJob {
 public:
  TPartJob(TPoolShared& pool, const std::function<void(int32_t)>& part) : pool_(pool), part_(part) {}
  void Execute() override {
    RunQueueLoop(
        pool_.APQueue, pool_, TProgressReport::CountUp, true, [] { return true; }, part_);
  }

 private:
  TPoolShared& pool_;
  // Only a reference: the caller's function must outlive the job, which holds because RunPoolStage
  // ends the pool before it returns to RunParts.
  const std::function<void(int32_t)>& part_;
};

}  // namespace

void RunParts(const TPartWorkers& workers, int32_t count, const std::function<void(int32_t)>& part,
              std::optional<int32_t> progressStart) {
  if (workers.Pool == nullptr || workers.Report == nullptr || workers.ThreadCount <= 1 || count <= 1) {
    // In turn on this thread, which shows the progress itself as the pool's stage would.
    for (int32_t i = 1; i <= count; ++i) {
      part(i);
      if (workers.Report == nullptr) continue;
      // A start of 5 with three parts shows 6, 7, 8.
      if (progressStart) workers.Report->Progress(*progressStart + i);
      workers.Report->Poll();
    }
    return;
  }
  // Replaces the shared point queue, and RunPoolStage then ends the active pool. A job of that
  // same pool must therefore not call this, as its worker would have to join itself.
  BuildAPQueue(workers.Pool->APQueue, count);
  // No more jobs than parts: 8 threads and 3 parts give 3 jobs.
  RunPoolStage(
      *workers.Pool, std::min(workers.ThreadCount, count), progressStart.value_or(0),
      [&](TStaticThreadPool& p) { p.AddJob<TPartJob>(*workers.Pool, part); }, *workers.Report,
      TPollOptions{.ShowProgress = progressStart.has_value()});
}

std::function<void(int32_t, const std::function<void(int32_t)>&)> PartRunnerOn(const TPartWorkers& workers) {
  // Copies the struct but not what it points to, so the pool and the report must outlive the
  // returned function.
  return
      [workers](int32_t count, const std::function<void(int32_t)>& part) { RunParts(workers, count, part); };
}
