#pragma once
// SHA-256 (OpenSSL's EVP underneath; no OpenSSL header leaks out of here).

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "error/launcher_error.hpp"
#include "paths/paths.hpp"

namespace zerkavo {

class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(std::span<const std::byte> bytes);
  // The digest as 64 lower-case hexadecimal digits; the object is spent afterwards.
  std::string finish_hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The digest of a whole file, read from start to end in pieces. Blocking: call it on the blocking pool.
Result<std::string, IoError> sha256_file_hex(const Path& file);

}  // namespace zerkavo
