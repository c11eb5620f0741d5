// A static object that is built on first use and never destroyed, for function-local statics
// that threads use: at exit() the C++ runtime destroys statics while threads may still be
// running (AppKit calls exit() as soon as its exit handler returns), and a destroyed mutex or
// table used then is undefined behaviour (Apple's libc++ aborts on a destroyed mutex).
//
//   base::Mutex& SaveMutex() {
//     static base::NoDestructor<base::Mutex> mutex;
//     return *mutex;
//   }
//
// The object lives in the wrapper's own storage (no allocation) and its destructor never runs,
// so it must own nothing that outlives the process anyway. Threading: as the held object's.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

namespace quorel::base {

template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;
  ~NoDestructor() = default;

  [[nodiscard]] T& operator*() { return *Get(); }
  [[nodiscard]] const T& operator*() const { return *Get(); }
  [[nodiscard]] T* operator->() { return Get(); }
  [[nodiscard]] const T* operator->() const { return Get(); }
  [[nodiscard]] T* Get() { return std::launder(reinterpret_cast<T*>(storage_)); }
  [[nodiscard]] const T* Get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace quorel::base
