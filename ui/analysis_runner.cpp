#include "ui/analysis_runner.h"

void AnalysisRunner::Task::Progress(uint64_t done, uint64_t total) const {
  AnalysisRunner* runner = runner_;
  job_.Post([runner, done, total] { Q_EMIT runner->Progress(done, total); });
}

void AnalysisRunner::Task::RateProgress(uint64_t done, uint64_t total) const {
  AnalysisRunner* runner = runner_;
  job_.Post([runner, done, total] { Q_EMIT runner->RateProgress(done, total); });
}

AnalysisRunner::AnalysisRunner(QObject* parent) : QObject(parent), job_(new BackgroundJob(this)) {}

AnalysisRunner::~AnalysisRunner() {
  job_->Shutdown();
}

void AnalysisRunner::StartWork(BackgroundJob::Work work) {
  job_->Start(std::move(work));
}

void AnalysisRunner::Cancel() {
  job_->Cancel();
}

bool AnalysisRunner::Running() const {
  return job_->Running();
}
