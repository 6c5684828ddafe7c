#pragma once
// Minisign public keys and signatures, and checking a file's content against them (libsodium
// underneath; no sodium header leaks out of here).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zerkavo::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  // "ED": the signature covers the BLAKE2b-512 digest of the content; "Ed" (legacy): the content itself.
  bool prehashed = true;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  // Covers `signature` followed by `trusted_comment`.
  std::array<std::uint8_t, 64> global_signature{};
};

// Standard base64 with padding; none for anything else.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

// The key file's text ("untrusted comment: …" and the key line), or the key line alone.
std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view text);
// The signature file's text: untrusted comment, signature line, trusted comment, global signature.
std::expected<MinisignSignature, std::string> parse_signature(std::string_view text);

// Upper-case hexadecimal, as minisign prints key ids.
std::string key_id_text(const KeyId& id);

// Takes a file's content piece by piece and checks it against a signature at the end. The
// prehashed form keeps only the running digest; the legacy form has to keep the whole content.
class SignedContent {
 public:
  explicit SignedContent(bool prehashed);
  SignedContent(SignedContent&&) noexcept;
  SignedContent& operator=(SignedContent&&) noexcept;
  ~SignedContent();

  void update(std::span<const std::byte> bytes);
  // The reason when the content, the key or the trusted comment does not verify; spent afterwards.
  std::expected<void, std::string> verify(const MinisignSignature& signature, const MinisignPublicKey& key);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The checks that need no content: the key id and the trusted comment's signature.
std::expected<void, std::string> verify_signer(const MinisignSignature& signature, const MinisignPublicKey& key);

}  // namespace zerkavo::updater
