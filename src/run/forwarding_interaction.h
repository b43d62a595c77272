// A front end that hands every operation on to another one: the base of the layers that watch or
// change what a run shows (the run's log file, a test run that shows its verdicts instead of the
// entry lines, a walk over the archive that must show nothing).
#pragma once

#include "run/interaction.h"

namespace yel {

class ForwardingInteraction : public Interaction {
 public:
  explicit ForwardingInteraction(Interaction& inner) : inner_(&inner) {}

  bool promptStart(const char* title, const char* text) override { return inner_->promptStart(title, text); }
  bool promptLicence(const char* title, const char* text) override {
    return inner_->promptLicence(title, text);
  }
  bool promptDestination(char* path, size_t capacity) override {
    return inner_->promptDestination(path, capacity);
  }
  bool promptTempFolder(const char* title, const char* question) override {
    return inner_->promptTempFolder(title, question);
  }
  void showEntry(const char* line, EntryName name, bool skipping) override {
    inner_->showEntry(line, name, skipping);
  }
  void pump() override { inner_->pump(); }
  void showProgress(int percent) override { inner_->showProgress(percent); }
  void showErrorLine(const char* text) override { inner_->showErrorLine(text); }
  void showInfoLine(const char* text) override { inner_->showInfoLine(text); }
  bool promptPassword(char* out, size_t capacity, EntryName fileName) override {
    return inner_->promptPassword(out, capacity, fileName);
  }
  bool promptNextVolume(char* name, size_t capacity) override {
    return inner_->promptNextVolume(name, capacity);
  }
  ReplaceChoice promptReplace(EntryName existing, uint64_t newSize, uint32_t newDosTime) override {
    return inner_->promptReplace(existing, newSize, newDosTime);
  }
  bool promptRename(EntryName current, char* ansi, WideChar* wide, size_t capacity) override {
    return inner_->promptRename(current, ansi, wide, capacity);
  }
  bool promptRetryWrite(const char* text) override { return inner_->promptRetryWrite(text); }
  void waitAfterFatalError() override { inner_->waitAfterFatalError(); }
  void showSummary(const char* text) override { inner_->showSummary(text); }

 protected:
  Interaction& inner() { return *inner_; }
  // For an instance made before the front end it passes on to.
  ForwardingInteraction() : inner_(nullptr) {}
  void setInner(Interaction& inner) { inner_ = &inner; }

 private:
  Interaction* inner_;
};

}  // namespace yel
