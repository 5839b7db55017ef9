#pragma once

// Setting a heuristic's tuning by name, so that a bench sweeps a value
// without a rebuild: `--set NAME=VALUE`.

#include <charconv>
#include <cstdint>
#include <span>
#include <string_view>
#include <system_error>
#include <variant>

template <typename Tuning>
struct TuningField {
  std::string_view name;
  std::variant<double Tuning::*, uint64_t Tuning::*> member;
};

// Sets the field "NAME=VALUE" names to VALUE. False, with tuning unchanged,
// when no field has that name or VALUE, all of it, is no number of the
// field's kind.
template <typename Tuning>
bool SetTuningField(Tuning& tuning, std::span<const TuningField<Tuning>> fields,
                    std::string_view assignment) {
  const std::size_t equals = assignment.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view name = assignment.substr(0, equals);
  const std::string_view text = assignment.substr(equals + 1);
  const char* const end = text.data() + text.size();
  for (const TuningField<Tuning>& field : fields) {
    if (field.name != name) continue;
    return std::visit(
        [&](auto member) {
          auto value = tuning.*member;
          const auto [at, error] = std::from_chars(text.data(), end, value);
          if (text.empty() || error != std::errc() || at != end) return false;
          tuning.*member = value;
          return true;
        },
        field.member);
  }
  return false;
}
