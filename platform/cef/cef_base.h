// Reference counting of the browser engine's objects: CefBaseRefCounted is the root of
// every interface the program hands to the engine or gets from it, CefRefPtr holds one
// reference, and CEF_IMPLEMENT_REFCOUNTING(Class) gives a final class its counter (one
// counter for all of its interfaces). An object deletes itself when its count reaches 0.
//
// Counts are atomic: references may be taken and dropped on any thread.
#pragma once
#include <atomic>
#include <cstddef>
#include <utility>

class CefBaseRefCounted {
 public:
  virtual void AddRef() const = 0;
  // True when this call dropped the last reference (the object is gone).
  virtual bool Release() const = 0;
  virtual bool HasOneRef() const = 0;
  virtual bool HasAtLeastOneRef() const = 0;

 protected:
  virtual ~CefBaseRefCounted() = default;
};

// The counter behind CEF_IMPLEMENT_REFCOUNTING.
class CefRefCount {
 public:
  void Add() const { count_.fetch_add(1, std::memory_order_relaxed); }
  bool Drop() const { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  bool One() const { return count_.load(std::memory_order_acquire) == 1; }
  bool AtLeastOne() const { return count_.load(std::memory_order_acquire) >= 1; }

 private:
  mutable std::atomic<int> count_{0};
};

#define CEF_IMPLEMENT_REFCOUNTING(ClassName)                                \
 public:                                                                    \
  void AddRef() const override { refCount_.Add(); }                         \
  bool Release() const override {                                           \
    if (!refCount_.Drop()) return false;                                    \
    delete static_cast<const ClassName*>(this);                             \
    return true;                                                            \
  }                                                                         \
  bool HasOneRef() const override { return refCount_.One(); }               \
  bool HasAtLeastOneRef() const override { return refCount_.AtLeastOne(); } \
                                                                            \
 private:                                                                   \
  CefRefCount refCount_

template <class T>
class CefRefPtr {
 public:
  CefRefPtr() = default;
  CefRefPtr(std::nullptr_t) {}
  CefRefPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  CefRefPtr(const CefRefPtr& o) : CefRefPtr(o.p_) {}
  template <class U>
  CefRefPtr(const CefRefPtr<U>& o) : CefRefPtr(o.get()) {}
  CefRefPtr(CefRefPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~CefRefPtr() {
    if (p_) p_->Release();
  }
  CefRefPtr& operator=(CefRefPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(const CefRefPtr& o) const { return p_ == o.p_; }
  bool operator==(std::nullptr_t) const { return p_ == nullptr; }

 private:
  T* p_ = nullptr;
};
