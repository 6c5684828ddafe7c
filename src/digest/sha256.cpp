#include "digest/sha256.hpp"

#include <fcntl.h>

#include <vector>

#include <openssl/evp.h>

#include "error/fatal.hpp"
#include "paths/files.hpp"
#include "paths/unique_fd.hpp"

namespace zerkavo {

namespace {

struct EvpContextDelete {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// A digest that cannot be set up or fed means the crypto library itself is broken.
[[noreturn]] void digest_broken() { fatal("the SHA-256 digest could not be computed", without_location); }

constexpr std::size_t READ_PIECE = 256 * 1024;

}  // namespace

struct Sha256::Context {
  std::unique_ptr<EVP_MD_CTX, EvpContextDelete> evp;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  context_->evp.reset(EVP_MD_CTX_new());
  if (!context_->evp || EVP_DigestInit_ex(context_->evp.get(), EVP_sha256(), nullptr) != 1) digest_broken();
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::byte> bytes) {
  if (EVP_DigestUpdate(context_->evp.get(), bytes.data(), bytes.size()) != 1) digest_broken();
}

std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->evp.get(), digest, &length) != 1) digest_broken();
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex += DIGITS[digest[i] >> 4];
    hex += DIGITS[digest[i] & 0x0f];
  }
  return hex;
}

Result<std::string, IoError> sha256_file_hex(const Path& file) {
  auto opened = open_regular_file(file, O_RDONLY);
  if (!opened) return std::unexpected(std::move(opened.error()));
  UniqueFd fd = std::move(*opened);
  Sha256 digest;
  std::vector<std::byte> piece(READ_PIECE);
  for (;;) {
    auto got = read_some(fd, piece);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) break;
    digest.update(std::span(piece.data(), *got));
  }
  return digest.finish_hex();
}

}  // namespace zerkavo
