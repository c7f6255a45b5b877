#pragma once

#include <windows.h>

// One owner per kind of platform resource, so that every path that takes one gives it back.
template <typename Traits>
class UniqueResource {
 public:
  using Value = typename Traits::Value;

  UniqueResource() : value_(Traits::Invalid()) {}
  explicit UniqueResource(Value value) : value_(value) {}
  ~UniqueResource() { Reset(); }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& other) : value_(other.Release()) {}
  UniqueResource& operator=(UniqueResource&& other) {
    if (this != &other) {
      Reset();
      value_ = other.Release();
    }
    return *this;
  }

  explicit operator bool() const { return value_ != Traits::Invalid(); }
  Value Get() const { return value_; }
  void Reset() {
    if (value_ != Traits::Invalid()) Traits::Close(value_);
    value_ = Traits::Invalid();
  }
  // Closes what is held and gives the slot to an out-parameter, which the call then fills.
  Value* Put() {
    Reset();
    return &value_;
  }
  Value Release() {
    Value value = value_;
    value_ = Traits::Invalid();
    return value;
  }

 private:
  Value value_;
};

struct ModuleTraits {
  using Value = HMODULE;
  static Value Invalid() { return nullptr; }
  static void Close(Value module) { FreeLibrary(module); }
};

struct FileTraits {
  using Value = HANDLE;
  static Value Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Value file) { CloseHandle(file); }
};

// Processes, threads, jobs and pipes: none is INVALID_HANDLE_VALUE.
struct HandleTraits {
  using Value = HANDLE;
  static Value Invalid() { return nullptr; }
  static void Close(Value handle) { CloseHandle(handle); }
};

struct FindTraits {
  using Value = HANDLE;
  static Value Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Value search) { FindClose(search); }
};

struct RegKeyTraits {
  using Value = HKEY;
  static Value Invalid() { return nullptr; }
  static void Close(Value key) { RegCloseKey(key); }
};

using UniqueModule = UniqueResource<ModuleTraits>;
using UniqueFile = UniqueResource<FileTraits>;
using UniqueHandle = UniqueResource<HandleTraits>;
using UniqueFind = UniqueResource<FindTraits>;
using UniqueRegKey = UniqueResource<RegKeyTraits>;

// An export of `module` as the function type the caller knows it by, or null.
template <typename Function>
Function FindExport(const UniqueModule& module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module.Get(), name)));
}

// Sets the process error mode for its lifetime and puts the previous one back.
class ErrorModeScope {
 public:
  explicit ErrorModeScope(UINT mode) : previous_(SetErrorMode(mode)) {}
  ~ErrorModeScope() { SetErrorMode(previous_); }
  ErrorModeScope(const ErrorModeScope&) = delete;
  ErrorModeScope& operator=(const ErrorModeScope&) = delete;

 private:
  UINT previous_;
};
