#pragma once
// Reading a command's arguments from its request, with the reasons the page receives.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "command/command_request.hpp"

namespace zerkavo {

// An argument that could not be read; the command's body never runs.
struct InvalidArgs {
  std::string key;
  std::string command;
  std::string reason;
  // "invalid args `{key}` for command `{command}`: {reason}"
  std::string text() const;
};

template <class T>
using ArgResult = std::expected<T, InvalidArgs>;

// The argument `key` of this request could not be read, for `reason`.
InvalidArgs invalid(const CommandRequest& request, std::string_view key, std::string reason);

// The JSON reader's short description of a value: "null", "map", "string \"x\"", …
std::string describe_json_value(const nlohmann::json& value);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string expected_variants(std::span<const std::string_view> names);

// The member under `key`, or nullptr when the arguments have none. Raw bytes fail.
ArgResult<const nlohmann::json*> find_argument(const CommandRequest& request, std::string_view key);

// The member under `key`; a missing one fails with "command {} missing required key {}".
ArgResult<const nlohmann::json*> find_required_argument(const CommandRequest& request, std::string_view key);

ArgResult<std::string> read_string_argument(const CommandRequest& request, std::string_view key);
// A required unsigned 64-bit integer (a handle or id the page was given).
ArgResult<std::uint64_t> read_u64_argument(const CommandRequest& request, std::string_view key);
ArgResult<std::optional<std::string>> read_optional_string_argument(const CommandRequest& request,
                                                                     std::string_view key);

// A unit-only enumeration in its string or single-member-object form. On success, the index of
// the value in `names`. The reason on failure is the JSON reader's message.
std::expected<std::size_t, std::string> enum_from_value(const nlohmann::json& value,
                                                        std::span<const std::string_view> names);

ArgResult<std::size_t> read_enum_argument(const CommandRequest& request, std::string_view key,
                                          std::span<const std::string_view> names);
// Missing or null reads as none; any other value is read by `read`, a function from the member to
// std::expected<T, reason>, whose reason names what is wrong with it.
template <class Read>
auto read_optional_argument(const CommandRequest& request, std::string_view key, Read read)
    -> ArgResult<std::optional<typename std::invoke_result_t<Read, const nlohmann::json&>::value_type>> {
  using Value = typename std::invoke_result_t<Read, const nlohmann::json&>::value_type;
  auto member = find_argument(request, key);
  if (!member) return std::unexpected(member.error());
  if (*member == nullptr || (*member)->is_null()) return std::optional<Value>{};
  auto value = read(**member);
  if (!value) return std::unexpected(invalid(request, key, std::move(value.error())));
  return std::optional<Value>(std::move(*value));
}

// Missing or null reads as none.
ArgResult<std::optional<std::size_t>> read_optional_enum_argument(const CommandRequest& request,
                                                                  std::string_view key,
                                                                  std::span<const std::string_view> names);

}  // namespace zerkavo
