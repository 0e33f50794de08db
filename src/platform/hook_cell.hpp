#pragma once
// Process-wide cells for what one part of the system plugs into another at
// start-up, or a test swaps in: a hook function, a reporter, a moved folder.
// Every such cell is one of these two, instead of a mutex and a global of its own.
//
// HookCell<T> may be changed at any time from any thread. A reader gets a copy
// of the value as it was at one moment; the lock is held only to take a reference
// to it, never while a value is copied, called or destroyed, so a hook may set or
// read its own cell, and a panic inside a copy cannot leave the lock held.
// Nothing orders a set against calls of the old value that are already running.
//
// OnceCell<T> is for settings fixed once at start-up and read on hot paths: the
// first set wins, later ones are ignored, and a read is one atomic load without a
// lock. The value is never freed (it must outlive threads still running at exit).
//
// Both start empty and are constant-initialised, so a namespace-scope cell is
// ready before any constructor runs. Neither is destroyed before other statics in
// a defined order: a cell that threads may still read during exit belongs in an
// object that is never destroyed.
// Kept here in the lowest layer so that platform code can use them too.
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace kavio {

template <class T>
class HookCell {
 public:
  constexpr HookCell() = default;
  HookCell(const HookCell&) = delete;
  HookCell& operator=(const HookCell&) = delete;

  // Replaces the value.
  void set(T value) { exchange(std::move(value)); }

  // A copy of the value; T{} when none was ever set.
  T get() const {
    std::shared_ptr<const T> current;
    {
      std::lock_guard lock(mutex_);
      current = value_;
    }
    return current ? *current : T{};
  }

  // Replaces the value and returns the one it replaced (T{} when none).
  T exchange(T value) {
    auto fresh = std::make_shared<const T>(std::move(value));
    {
      std::lock_guard lock(mutex_);
      value_.swap(fresh);
    }
    return fresh ? *fresh : T{};  // the old value, released after the lock
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const T> value_;
};

template <class T>
class OnceCell {
 public:
  constexpr OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // Stores the value unless one is already there; true when this call stored it.
  bool set(T value) {
    auto* fresh = new T(std::move(value));
    T* expected = nullptr;
    if (value_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
    delete fresh;
    return false;
  }

  // The value, or nullptr before the first set.
  const T* get() const { return value_.load(std::memory_order_acquire); }

 private:
  std::atomic<T*> value_{nullptr};
};

}  // namespace kavio
