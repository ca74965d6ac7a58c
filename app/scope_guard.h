// SPDX-License-Identifier: MIT
#ifndef QUENLO_SCOPE_GUARD_H
#define QUENLO_SCOPE_GUARD_H

#include <utility>

// Runs a clean-up on every way out of a scope, the way a finally block does.
template <typename F>
class ScopeGuard {
 public:
  explicit ScopeGuard(F CleanUp) : CleanUp_(std::move(CleanUp)) {}
  ~ScopeGuard() { CleanUp_(); }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

 private:
  F CleanUp_;
};

#endif  // QUENLO_SCOPE_GUARD_H
