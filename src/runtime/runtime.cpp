#include "runtime/runtime.hpp"

#include <algorithm>
#include <thread>

namespace zerkavo {

namespace {
constexpr std::size_t BLOCKING_THREADS = 32;
std::size_t worker_threads() { return std::max(2u, std::thread::hardware_concurrency()); }
}  // namespace

Runtime::Runtime() : workers_(worker_threads()), blocking_(BLOCKING_THREADS) {}

Runtime& Runtime::get() {
  static Runtime* runtime = new Runtime();
  return *runtime;
}

}  // namespace zerkavo
