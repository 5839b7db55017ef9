/*
 * Swaps in a presenter that appends to messages_ and restores the previous one on destruction, so
 * nested recorders must end in reverse order.
 */
#include "support/error_recorder.h"

#include <utility>

ErrorRecorder::ErrorRecorder() {
  // The lambda keeps this, so the object may not move.
  previous_ = SetErrorPresenter([this](std::string_view text) { messages_.emplace_back(text); });
}

ErrorRecorder::~ErrorRecorder() {
  SetErrorPresenter(std::move(previous_));
}

NoticeRecorder::NoticeRecorder() {
  previous_ = SetNoticePresenter([this](std::string_view text) { messages_.emplace_back(text); });
}

NoticeRecorder::~NoticeRecorder() {
  SetNoticePresenter(std::move(previous_));
}
