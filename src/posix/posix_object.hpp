#pragma once
// Owner of a POSIX object that lives in place between its init and destroy calls, such as
// pthread_attr_t or posix_spawn_file_actions_t. Never copied or moved: the object is used only
// through its address.

namespace zerkavo {

template <class T, int (*Init)(T*), int (*Destroy)(T*)>
class PosixObject {
 public:
  PosixObject() { Init(&object_); }
  ~PosixObject() { Destroy(&object_); }
  PosixObject(const PosixObject&) = delete;
  PosixObject& operator=(const PosixObject&) = delete;

  T* get() { return &object_; }

 private:
  T object_;
};

}  // namespace zerkavo
