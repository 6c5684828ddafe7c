#include "manifest/manifest.hpp"

#include <array>
#include <cstddef>
#include <expected>
#include <limits>
#include <unordered_map>
#include <utility>

#include "command/command_request.hpp"

namespace zerkavo {

namespace {

// The catalogue is read from the JSON reader's events into this tree rather than into
// nlohmann::json, whose objects keep only one member per key: a repeated member must be seen
// to be refused.
struct Node;
using Elements = std::vector<Node>;
using Members = std::vector<std::pair<std::string, Node>>;

struct Node {
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Elements, Members> value;
};

// Deeper documents are refused: no catalogue nests anywhere near this, and the tree is freed
// recursively.
constexpr std::size_t MAX_DEPTH = 128;

class TreeBuilder {
 public:
  using json = nlohmann::json;

  bool null() { return add(Node{nullptr}) != nullptr; }
  bool boolean(bool value) { return add(Node{value}) != nullptr; }
  bool number_integer(json::number_integer_t value) { return add(Node{std::int64_t{value}}) != nullptr; }
  bool number_unsigned(json::number_unsigned_t value) { return add(Node{std::uint64_t{value}}) != nullptr; }
  bool number_float(json::number_float_t value, const json::string_t&) { return add(Node{value}) != nullptr; }
  bool string(json::string_t& value) { return add(Node{std::move(value)}) != nullptr; }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Node{Members{}}); }
  bool key(json::string_t& name) {
    pending_key_ = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Node{Elements{}}); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::optional<Node>& root() { return root_; }

 private:
  // Only the innermost open container grows, so the pointers to the open ones stay valid.
  Node* add(Node node) {
    if (open_.empty()) {
      root_ = std::move(node);
      return &*root_;
    }
    Node& parent = *open_.back();
    if (auto* elements = std::get_if<Elements>(&parent.value)) {
      elements->push_back(std::move(node));
      return &elements->back();
    }
    auto& members = std::get<Members>(parent.value);
    members.emplace_back(std::move(pending_key_), std::move(node));
    return &members.back().second;
  }
  bool open(Node node) {
    if (open_.size() >= MAX_DEPTH) return false;
    open_.push_back(add(std::move(node)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::optional<Node> root_;
  std::vector<Node*> open_;
  std::string pending_key_;
};

std::optional<Node> parse_tree(std::string_view body) {
  // The JSON reader would skip a byte-order mark; a catalogue may not carry one. It also takes a
  // raw NUL for the end of the input, which would let any text follow the value; no JSON text
  // holds one anywhere.
  if (body.starts_with("\xEF\xBB\xBF") || body.find('\0') != std::string_view::npos) return std::nullopt;
  TreeBuilder builder;
  try {
    // Strict: nothing but white space may follow the value.
    if (!nlohmann::json::sax_parse(body.begin(), body.end(), &builder, nlohmann::json::input_format_t::json, true,
                                   false)) {
      return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return std::move(builder.root());
}

struct Rejected {};
template <class T>
using Read = std::expected<T, Rejected>;
const auto rejected = std::unexpected(Rejected{});

bool is_null(const Node* node) { return node == nullptr || std::holds_alternative<std::nullptr_t>(node->value); }

Read<std::string> read_text(const Node* node) {
  if (node == nullptr) return rejected;
  if (const auto* text = std::get_if<std::string>(&node->value)) return *text;
  return rejected;
}

Read<std::optional<std::string>> read_optional_text(const Node* node) {
  if (is_null(node)) return std::optional<std::string>{};
  return read_text(node);
}

// A whole number without fraction or exponent that fits 32 bits unsigned ("-0" is 0).
Read<std::uint32_t> read_schema_version(const Node* node) {
  constexpr auto max = std::numeric_limits<std::uint32_t>::max();
  if (node == nullptr) return rejected;
  if (const auto* number = std::get_if<std::uint64_t>(&node->value); number && *number <= max) {
    return static_cast<std::uint32_t>(*number);
  }
  if (const auto* number = std::get_if<std::int64_t>(&node->value); number && *number >= 0 && *number <= max) {
    return static_cast<std::uint32_t>(*number);
  }
  return rejected;
}

// A name, or an object with exactly one member: a name whose value is null.
Read<HostApp> read_host_app(const Node* node) {
  if (node == nullptr) return rejected;
  std::optional<HostApp> host;
  if (const auto* name = std::get_if<std::string>(&node->value)) {
    host = host_app_from_name(*name);
  } else if (const auto* members = std::get_if<Members>(&node->value);
             members && members->size() == 1 && is_null(&members->front().second)) {
    host = host_app_from_name(members->front().first);
  }
  if (!host) return rejected;
  return *host;
}

// Fills `description` in place: GCC 12 warns falsely about moving this variant out of an expected.
bool read_localized_description(const Node* node, std::optional<LocalizedDescription>& description) {
  description.reset();
  if (is_null(node)) return true;
  if (const auto* text = std::get_if<std::string>(&node->value)) {
    description.emplace(*text);
    return true;
  }
  const auto* members = std::get_if<Members>(&node->value);
  if (members == nullptr) return false;
  auto& per_locale = description.emplace().emplace<PerLocale>();
  // A repeated language keeps its first place and its last text, as the page's own JSON reading would.
  std::unordered_map<std::string_view, std::size_t> place;
  for (const auto& [language, value] : *members) {
    const auto* text = std::get_if<std::string>(&value.value);
    if (text == nullptr) return false;
    auto [found, added] = place.try_emplace(language, per_locale.size());
    if (added) {
      per_locale.emplace_back(language, *text);
    } else {
      per_locale[found->second].second = *text;
    }
  }
  return true;
}

// The members of a record by their position in `names`, from its object form (each at most
// once, others skipped) or its array form (exactly one element per name).
template <std::size_t N>
Read<std::array<const Node*, N>> record_slots(const Node& node, const std::array<std::string_view, N>& names) {
  std::array<const Node*, N> slots{};
  if (const auto* elements = std::get_if<Elements>(&node.value)) {
    if (elements->size() != N) return rejected;
    for (std::size_t i = 0; i < N; ++i) slots[i] = &(*elements)[i];
    return slots;
  }
  const auto* members = std::get_if<Members>(&node.value);
  if (members == nullptr) return rejected;
  for (const auto& [name, value] : *members) {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] != name) continue;
      if (slots[i] != nullptr) return rejected;  // also when the first one was null
      slots[i] = &value;
    }
  }
  return slots;
}

constexpr std::array<std::string_view, 10> PLUGIN_MEMBERS{"id",     "name",          "icon",          "description",
                                                          "hostApp", "minHostVersion", "latestVersion", "zxpUrl",
                                                          "sha256",  "changelogUrl"};
constexpr std::array<std::string_view, 2> MANIFEST_MEMBERS{"schemaVersion", "plugins"};

bool read_remote_plugin(const Node& node, RemotePlugin& plugin) {
  auto slots = record_slots(node, PLUGIN_MEMBERS);
  if (!slots) return false;
  const auto& s = *slots;
  auto assign = [](auto& field, auto read) {
    if (!read) return false;
    field = std::move(*read);
    return true;
  };
  return assign(plugin.id, read_text(s[0])) && assign(plugin.name, read_text(s[1])) &&
         assign(plugin.icon, read_optional_text(s[2])) && read_localized_description(s[3], plugin.description) &&
         assign(plugin.host_app, read_host_app(s[4])) && assign(plugin.min_host_version, read_optional_text(s[5])) &&
         assign(plugin.latest_version, read_text(s[6])) && assign(plugin.zxp_url, read_text(s[7])) &&
         assign(plugin.sha256, read_optional_text(s[8])) && assign(plugin.changelog_url, read_optional_text(s[9]));
}

Read<std::vector<RemotePlugin>> read_remote_plugins(const Node* node) {
  const auto* elements = node ? std::get_if<Elements>(&node->value) : nullptr;
  if (elements == nullptr) return rejected;
  std::vector<RemotePlugin> plugins;
  plugins.reserve(elements->size());
  for (const Node& element : *elements) {
    // One bad entry spoils the whole catalogue.
    if (!read_remote_plugin(element, plugins.emplace_back())) return rejected;
  }
  return plugins;
}

nlohmann::ordered_json optional_text_to_json(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json description_to_json(const std::optional<LocalizedDescription>& description) {
  if (!description) return nullptr;
  if (const auto* text = std::get_if<std::string>(&*description)) return *text;
  auto per_locale = nlohmann::ordered_json::object();
  // The languages are distinct already: appending skips the object's search for an existing key.
  auto& members = per_locale.get_ref<nlohmann::ordered_json::object_t&>();
  for (const auto& [language, text] : std::get<PerLocale>(*description)) members.emplace_back(language, text);
  return per_locale;
}

}  // namespace

std::optional<Manifest> read_manifest(std::string_view body) {
  auto tree = parse_tree(body);
  if (!tree) return std::nullopt;
  auto slots = record_slots(*tree, MANIFEST_MEMBERS);
  if (!slots) return std::nullopt;
  auto schema_version = read_schema_version((*slots)[0]);
  auto plugins = read_remote_plugins((*slots)[1]);
  if (!schema_version || !plugins) return std::nullopt;
  return Manifest{*schema_version, std::move(*plugins)};
}

nlohmann::ordered_json manifest_to_json(const Manifest& manifest) {
  auto plugins = nlohmann::ordered_json::array();
  for (const auto& plugin : manifest.plugins) {
    nlohmann::ordered_json entry;
    entry["id"] = plugin.id;
    entry["name"] = plugin.name;
    entry["icon"] = optional_text_to_json(plugin.icon);
    entry["description"] = description_to_json(plugin.description);
    entry["hostApp"] = host_app_name(plugin.host_app);
    entry["minHostVersion"] = optional_text_to_json(plugin.min_host_version);
    entry["latestVersion"] = plugin.latest_version;
    entry["zxpUrl"] = plugin.zxp_url;
    entry["sha256"] = optional_text_to_json(plugin.sha256);
    entry["changelogUrl"] = optional_text_to_json(plugin.changelog_url);
    plugins.push_back(std::move(entry));
  }
  nlohmann::ordered_json document;
  document["schemaVersion"] = manifest.schema_version;
  document["plugins"] = std::move(plugins);
  return document;
}

std::string write_manifest(const Manifest& manifest) { return to_json_text(manifest_to_json(manifest)); }

}  // namespace zerkavo
