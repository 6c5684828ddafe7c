#include "command/arguments.hpp"

#include <cmath>
#include <cstdio>

namespace zerkavo {

namespace {

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

std::string format_float(double number) {
  if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 1e16) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", number);
    return buffer;
  }
  return nlohmann::json(number).dump();
}

}  // namespace

std::string InvalidArgs::text() const {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

InvalidArgs invalid(const CommandRequest& request, std::string_view key, std::string reason) {
  return InvalidArgs{std::string(key), request.name, std::move(reason)};
}

std::string describe_json_value(const nlohmann::json& value) {
  using value_t = nlohmann::json::value_t;
  switch (value.type()) {
    case value_t::null:
    case value_t::discarded:
      return "null";
    case value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case value_t::number_integer:
    case value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case value_t::number_float:
      return "floating point `" + format_float(value.get<double>()) + "`";
    case value_t::string:
      return "string " + to_json_text(value);
    case value_t::array:
    case value_t::binary:
      return "sequence";
    case value_t::object:
      return "map";
  }
  return "null";
}

std::string expected_variants(std::span<const std::string_view> names) {
  auto quoted = [](std::string_view name) { return "`" + std::string(name) + "`"; };
  switch (names.size()) {
    case 0:
      return "there are no variants";
    case 1:
      return quoted(names[0]);
    case 2:
      return quoted(names[0]) + " or " + quoted(names[1]);
    default: {
      std::string text = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        text += quoted(names[i]);
      }
      return text;
    }
  }
}

ArgResult<const nlohmann::json*> find_argument(const CommandRequest& request, std::string_view key) {
  if (std::holds_alternative<RawBytes>(request.args)) {
    return std::unexpected(invalid(request, key,
                                   "command " + request.name + " expected a value for key " + std::string(key) +
                                       " but the IPC call used a bytes payload"));
  }
  const auto& args = std::get<nlohmann::json>(request.args);
  if (!args.is_object()) return nullptr;
  auto member = args.find(key);
  if (member == args.end()) return nullptr;
  return &*member;
}

ArgResult<const nlohmann::json*> find_required_argument(const CommandRequest& request, std::string_view key) {
  auto member = find_argument(request, key);
  if (member && *member == nullptr) {
    return std::unexpected(
        invalid(request, key, "command " + request.name + " missing required key " + std::string(key)));
  }
  return member;
}

ArgResult<std::string> read_string_argument(const CommandRequest& request, std::string_view key) {
  auto member = find_required_argument(request, key);
  if (!member) return std::unexpected(member.error());
  if (!(*member)->is_string()) return std::unexpected(invalid(request, key, invalid_type(**member, "a string")));
  return (*member)->get<std::string>();
}

ArgResult<std::uint64_t> read_u64_argument(const CommandRequest& request, std::string_view key) {
  auto member = find_required_argument(request, key);
  if (!member) return std::unexpected(member.error());
  const nlohmann::json& value = **member;
  if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    return std::unexpected(invalid(request, key, invalid_type(value, "u64")));
  }
  return value.get<std::uint64_t>();
}

ArgResult<std::optional<std::string>> read_optional_string_argument(const CommandRequest& request,
                                                                     std::string_view key) {
  auto member = find_argument(request, key);
  if (!member) return std::unexpected(member.error());
  if (*member == nullptr || (*member)->is_null()) return std::optional<std::string>{};
  if (!(*member)->is_string()) return std::unexpected(invalid(request, key, invalid_type(**member, "a string")));
  return std::optional<std::string>((*member)->get<std::string>());
}

std::expected<std::size_t, std::string> enum_from_value(const nlohmann::json& value,
                                                        std::span<const std::string_view> names) {
  const nlohmann::json* unit_value = nullptr;
  std::string name;
  if (value.is_string()) {
    name = value.get<std::string>();
  } else if (value.is_object()) {
    if (value.size() != 1) return std::unexpected("invalid value: map, expected map with a single key");
    name = value.begin().key();
    unit_value = &value.begin().value();
  } else {
    return std::unexpected(invalid_type(value, "string or map"));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (name == names[i]) {
      if (unit_value != nullptr && !unit_value->is_null()) return std::unexpected(invalid_type(*unit_value, "unit"));
      return i;
    }
  }
  return std::unexpected("unknown variant `" + name + "`, expected " + expected_variants(names));
}

ArgResult<std::size_t> read_enum_argument(const CommandRequest& request, std::string_view key,
                                          std::span<const std::string_view> names) {
  auto member = find_required_argument(request, key);
  if (!member) return std::unexpected(member.error());
  auto index = enum_from_value(**member, names);
  if (!index) return std::unexpected(invalid(request, key, index.error()));
  return *index;
}

ArgResult<std::optional<std::size_t>> read_optional_enum_argument(const CommandRequest& request,
                                                                  std::string_view key,
                                                                  std::span<const std::string_view> names) {
  return read_optional_argument(request, key, [names](const nlohmann::json& value) { return enum_from_value(value, names); });
}

}  // namespace zerkavo
