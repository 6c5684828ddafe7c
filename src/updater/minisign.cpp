#include "updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "error/fatal.hpp"

namespace zerkavo::updater {

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment:";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
constexpr std::size_t ALGORITHM_BYTES = 2;
constexpr std::size_t KEY_LINE_BYTES = ALGORITHM_BYTES + sizeof(KeyId) + 32;
constexpr std::size_t SIGNATURE_LINE_BYTES = ALGORITHM_BYTES + sizeof(KeyId) + 64;

void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) fatal("the signature library cannot start");
  });
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

template <std::size_t N>
std::array<std::uint8_t, N> take(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin(), N, out.begin());
  return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  ensure_sodium();
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected(std::string("not base64"));
  }
  bytes.resize(length);
  return bytes;
}

std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view text) {
  auto lines = lines_of(text);
  std::string_view key_line;
  if (lines.size() == 1) {
    key_line = lines[0];
  } else if (lines.size() == 2 && lines[0].starts_with(UNTRUSTED_PREFIX)) {
    key_line = lines[1];
  } else {
    return std::unexpected(std::string("not a minisign public key"));
  }
  auto bytes = decode_base64(key_line);
  if (!bytes || bytes->size() != KEY_LINE_BYTES || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::unexpected(std::string("not a minisign public key"));
  }
  std::span<const std::uint8_t> view(*bytes);
  return MinisignPublicKey{take<8>(view.subspan(ALGORITHM_BYTES)), take<32>(view.subspan(ALGORITHM_BYTES + 8))};
}

std::expected<MinisignSignature, std::string> parse_signature(std::string_view text) {
  auto lines = lines_of(text);
  auto not_a_signature = [] { return std::unexpected(std::string("it is not a minisign signature")); };
  if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX)) {
    return not_a_signature();
  }
  auto signature_line = decode_base64(lines[1]);
  auto global_line = decode_base64(lines[3]);
  if (!signature_line || signature_line->size() != SIGNATURE_LINE_BYTES || !global_line || global_line->size() != 64) {
    return not_a_signature();
  }
  std::span<const std::uint8_t> view(*signature_line);
  MinisignSignature signature;
  if (view[0] != 'E' || (view[1] != 'D' && view[1] != 'd')) return not_a_signature();
  signature.prehashed = view[1] == 'D';
  signature.key_id = take<8>(view.subspan(ALGORITHM_BYTES));
  signature.signature = take<64>(view.subspan(ALGORITHM_BYTES + 8));
  signature.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
  signature.global_signature = take<64>(*global_line);
  return signature;
}

std::string key_id_text(const KeyId& id) {
  // Stored little-endian; minisign prints the number.
  std::string text;
  for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", *byte);
    text += digits;
  }
  return text;
}

std::expected<void, std::string> verify_signer(const MinisignSignature& signature, const MinisignPublicKey& key) {
  ensure_sodium();
  if (signature.key_id != key.key_id) {
    return std::unexpected("it was made with the key " + key_id_text(signature.key_id) + ", not with the key " +
                           key_id_text(key.key_id));
  }
  std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0) {
    return std::unexpected(std::string("its trusted comment does not verify"));
  }
  return {};
}

struct SignedContent::State {
  bool prehashed;
  crypto_generichash_state digest;
  std::vector<std::uint8_t> content;  // legacy form only
};

SignedContent::SignedContent(bool prehashed) : state_(std::make_unique<State>()) {
  ensure_sodium();
  state_->prehashed = prehashed;
  if (prehashed) crypto_generichash_init(&state_->digest, nullptr, 0, crypto_generichash_BYTES_MAX);
}

SignedContent::SignedContent(SignedContent&&) noexcept = default;
SignedContent& SignedContent::operator=(SignedContent&&) noexcept = default;
SignedContent::~SignedContent() = default;

void SignedContent::update(std::span<const std::byte> bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (state_->prehashed) {
    crypto_generichash_update(&state_->digest, data, bytes.size());
  } else {
    state_->content.insert(state_->content.end(), data, data + bytes.size());
  }
}

std::expected<void, std::string> SignedContent::verify(const MinisignSignature& signature,
                                                       const MinisignPublicKey& key) {
  if (auto signer = verify_signer(signature, key); !signer) return signer;
  if (signature.prehashed != state_->prehashed) {
    return std::unexpected(std::string("its form does not match the way the content was read"));
  }
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  std::span<const std::uint8_t> message(state_->content);
  if (state_->prehashed) {
    crypto_generichash_final(&state_->digest, digest.data(), digest.size());
    message = digest;
  }
  bool valid = crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                           key.key.data()) == 0;
  state_->content = {};
  if (!valid) return std::unexpected(std::string("it does not match the downloaded file"));
  return {};
}

}  // namespace zerkavo::updater
