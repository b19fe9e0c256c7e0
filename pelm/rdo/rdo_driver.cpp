// pelm/rdo/rdo_driver.cpp — the rate-distortion driver: request checks, thread
// plan, one job per unit (chroma on its own thread), the merge of the
// chroma job into the luma job, the target search and its retries.
#include <cmath>
#include <cstring>

#include "pelm/rdo/rdo.h"

namespace {

struct Plan {
  int32_t threads, sliceSize;
  bool parallel;
};

// Threads per job and coefficients per slice (always 64 together).
Plan ThreadPlan(int32_t threads) {
  if (threads <= 0) return {4, 16, true};
  if (threads == 1) return {1, 64, false};
  if (threads <= 3) return {1, 64, true};
  if (threads <= 7) return {2, 32, true};
  return {4, 16, true};
}

// 1 rate percent, 2 PSNR, 3 size, 0 none; -1 for a target that is not a
// number.
int32_t TargetMode(const PelmRdoRequest* req) {
  const double t[3] = {req->ratePercent, req->psnrTarget, req->sizeTarget};
  for (int32_t i = 0; i < 3; ++i)
    if (t[i] != 0.0) return std::isfinite(t[i]) ? i + 1 : -1;
  return 0;
}

// Natural-order table of a signed reference, entries below 1 taken as 1;
// a missing reference is the current table.
void RefTable(const int32_t* ref, const uint32_t* current, uint32_t out[64]) {
  for (int32_t k = 0; k < 64; ++k) {
    if (ref) {
      out[k] = ref[k] < 1 ? 1u : static_cast<uint32_t>(ref[k]);
    } else {
      out[k] = current && current[k] >= 1 ? current[k] : 1u;
    }
  }
}

// Unit 1's results move into job 0's unit-1 slots; job 1 keeps only its own
// error block, so each block has exactly one owner.
void Merge(PelmRdoJob* to, PelmRdoJob* from) {
  const int32_t u = 1;
  for (int32_t k = 0; k < 64; ++k) {
    to->choice[u][k] = from->choice[u][k];
    to->bits[u][k] = from->bits[u][k];
    from->choice[u][k] = nullptr;
    from->bits[u][k] = nullptr;
    to->qmin[u][k] = from->qmin[u][k];
    to->qmax[u][k] = from->qmax[u][k];
    to->tableMin[u][k] = from->tableMin[u][k];
    to->tableMax[u][k] = from->tableMax[u][k];
  }
  to->curve[u] = from->curve[u];
  from->curve[u] = nullptr;
  to->rmin[u] = from->rmin[u];
  to->rmax[u] = from->rmax[u];
  to->blocks[u] = from->blocks[u];
  to->unitCoefficients[u] = from->unitCoefficients[u];
  to->psnrOffset[u] = from->psnrOffset[u];
  to->unitEnergy[u] = from->unitEnergy[u];
  to->unitWeight[u] = from->unitWeight[u];
  to->srcBits[u] = from->srcBits[u];
  to->srcErr[u] = from->srcErr[u];
  std::memcpy(to->predRate[u], from->predRate[u], sizeof to->predRate[u]);
  std::memcpy(to->predPsnr[u], from->predPsnr[u], sizeof to->predPsnr[u]);
}

// The target search of `mode` on the merged job, written to the request's
// tables only when it succeeds.
int32_t Search(PelmRdoJob* job, const PelmRdoRequest* req, int32_t mode) {
  uint32_t luma[64], chroma[64];
  std::memcpy(luma, req->lumaOut, sizeof luma);
  if (req->chromaOut) std::memcpy(chroma, req->chromaOut, sizeof chroma);
  const int32_t units = job->units >= 2 ? 2 : 1;
  int32_t ok;
  if (mode == 1) {
    job->bppPercent = req->ratePercent;
    ok = runCommand(job, 1, luma, chroma);
  } else if (mode == 2) {
    for (int32_t u = 0; u < units; ++u) job->psnrTarget[u] = req->psnrTarget;
    ok = runCommand(job, 2, luma, chroma);
  } else if (mode == 3) {
    job->sizeTarget = req->sizeTarget;
    ok = req->predictSize ? RdoPredictedSize(job, luma, chroma) : runCommand(job, 3, luma, chroma);
  } else {
    ok = runCommand(job, 0, luma, chroma);
  }
  if (!ok) return 0;
  std::memcpy(req->lumaOut, luma, sizeof luma);
  if (units == 2) std::memcpy(req->chromaOut, chroma, sizeof chroma);
  return 1;
}

}  // namespace

int32_t RdoPrepareUnit(RdoTask* task) {
  PelmRdoJob* job = task->job;
  const PelmRdoRequest* req = task->request;
  const int32_t u = task->unit;
  task->result = 0;
  if (req && req->histograms) job->histogram = req->histograms[u == 0 ? 0 : 1];
  task->result = PrepareHistogram(job, u) && PrepareForErrBpp(job, u) ? 1 : 0;
  return task->result;
}

int32_t RdoFinishUnit(RdoTask* task) {
  PelmRdoJob* job = task->job;
  const PelmRdoRequest* req = task->request;
  const int32_t u = task->unit;
  task->result = 0;
  for (int32_t p = 0; p < kRdoPredPairs; ++p) RdoPredict(job, u, p, job->predRate[u][p], job->predPsnr[u][p]);
  const int32_t mode = req ? TargetMode(req) : 0;
  if (mode < 0) return 0;
  if (req) {
    const uint32_t* current = u == 0 ? req->lumaOut : req->chromaOut;
    uint32_t cur[64], ref[64], refLuma[64];
    RefTable(nullptr, current, cur);
    RefTable(u == 0 ? req->refLuma : req->refChroma, current, ref);
    RefTable(req->refLuma, req->lumaOut, refLuma);
    RdoRateSource(job, u, mode == 1 ? ref : cur);
    if (mode != 0) {
      setTableMaxRange(job, req->lumaOut, req->chromaOut, job->maxBpp, job->unitsPerBpp, mode);
    } else if (!req->fixed) {
      uint32_t lumaCur[64];
      RefTable(nullptr, req->lumaOut, lumaCur);
      if (!RdoAutoRange(job, u, ref, lumaCur, refLuma, req->baseSet)) return 0;
    }
  }
  RdoClampRanges(job);
  if (!Optimize(job, u)) return 0;
  task->result = 1;
  return 1;
}

int32_t runOptimize(RdoTask* task) {
  if (!RdoPrepareUnit(task)) return 0;
  SetIntErrMT(task->job, task->unit);
  SetIntBppMT(task->job, task->unit);
  return RdoFinishUnit(task);
}

namespace {

void* PrepareThread(void* task) {
  RdoPrepareUnit(static_cast<RdoTask*>(task));
  return nullptr;
}

void* FinishThread(void* task) {
  RdoFinishUnit(static_cast<RdoTask*>(task));
  return nullptr;
}

// Runs fn on a thread of its own for tasks[1] and on the caller for
// tasks[0], then joins; inline when the thread does not start.
void BothUnits(ZAVROTELV_ThreadFn fn, RdoTask tasks[2]) {
  pthread_t id;
  const bool started = RdoStartThread(fn, &tasks[1], &id) == 1;
  fn(&tasks[0]);
  if (started) {
    ZAVROTELV_OsThreadWait(id, 0xFFFFFFFFu);
  } else {
    fn(&tasks[1]);
  }
}

// The two units side by side as runOptimize runs them, except that the
// tables of both are computed together by all the threads of the plan: the
// chroma rows take a fraction of the luma rows' time, and the threads of a
// unit that finished would otherwise wait for the other.
void RunUnitsTogether(RdoTask tasks[2], int32_t threads) {
  BothUnits(PrepareThread, tasks);
  if (tasks[0].result != 1 || tasks[1].result != 1) {
    tasks[0].result = tasks[1].result = 0;
    return;
  }
  PelmRdoJob* const jobs[2] = {tasks[0].job, tasks[1].job};
  const int32_t units[2] = {tasks[0].unit, tasks[1].unit};
  RdoTablesShared(jobs, units, 2, threads);
  BothUnits(FinishThread, tasks);
}

}  // namespace

PelmRdoJob* _optimizeRateDistortion(PelmRdoRequest* req) {
  if (!req || !req->lumaOut || !req->histograms || !req->histograms[0]) return nullptr;
  if (req->width <= 0 || req->height <= 0) return nullptr;
  const int32_t mode = TargetMode(req);
  if (mode < 0) return nullptr;
  int32_t units = req->units <= 0 ? 2 : (req->units > 2 ? 2 : req->units);
  if (req->blocksPerMcu == 1) units = 1;
  if (units == 2 && (!req->chromaOut || !req->histograms[1])) return nullptr;
  if (mode == 0 && !req->fixed && (req->baseSet < 0 || req->baseSet >= kRdoPairs)) return nullptr;
  const Plan plan = ThreadPlan(req->threads);

  PelmRdoJob* jobs = static_cast<PelmRdoJob*>(ZAVROTELV_OsMalloc(2 * sizeof(PelmRdoJob)));
  if (!jobs) return nullptr;
  std::memset(jobs, 0, 2 * sizeof(PelmRdoJob));
  bool ok = true;
  for (int32_t j = 0; j < 2; ++j) {
    PelmRdoJob* job = &jobs[j];
    if (!InitPelmRdoJob(job, req->maxBpp, req->unitsPerBpp)) ok = false;
    job->threads = plan.threads;
    job->sliceSize = plan.sliceSize;
    SetParams(job, req->samples, req->width, req->height, req->chromaH, req->chromaV, units);
    job->blocksPerMcu = req->blocksPerMcu;
    job->coefficients = req->coefficients;
    job->mcuCols = req->mcuCols;
    job->mcuRows = req->mcuRows;
    job->logCombined = 0;
  }
  if (ok) {
    RdoTask tasks[2] = {{&jobs[0], req, 0, 0, 0}, {&jobs[1], req, 1, 0, 0}};
    if (units == 1) {
      runOptimize(&tasks[0]);
    } else if (!plan.parallel) {
      runOptimize(&tasks[1]);
      runOptimize(&tasks[0]);
    } else {
      RunUnitsTogether(tasks, 2 * plan.threads);
    }
    ok = tasks[0].result == 1 && (units == 1 || tasks[1].result == 1);
  }
  if (ok && units == 2) {
    Merge(&jobs[0], &jobs[1]);
    ok = CombineUnits(&jobs[0]) == 1;
  }
  if (ok) {
    Epilogue(&jobs[0]);
    ok = Search(&jobs[0], req, mode) == 1;
  }
  if (!ok) {
    releaseJob(jobs);
    ZAVROTELV_OsFree(jobs);
    return nullptr;
  }
  return jobs;
}

void retryOptimize(PelmRdoJob* job, PelmRdoRequest* req) {
  if (!job || !req || !req->lumaOut) return;
  if (job->units >= 2 && !req->chromaOut) return;
  const int32_t mode = TargetMode(req);
  if (mode < 0) return;
  Search(job, req, mode);
}

void releaseJob(PelmRdoJob* job) {
  if (!job) return;
  RdoFreeJob(&job[0]);
  RdoFreeJob(&job[1]);
}

int32_t optimizeRateDistortion(PelmRdoRequest* req) {
  PelmRdoJob* jobs = _optimizeRateDistortion(req);
  if (jobs) {
    releaseJob(jobs);
    ZAVROTELV_OsFree(jobs);
  }
  return 0;
}

double translateRGBPsnr(double p) {
  if (p >= 35.0 && p <= 55.0) return p + (std::trunc(p) - 35.0) * 0.5;
  return p;
}
