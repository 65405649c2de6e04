#pragma once
// Key names: the program's stored vocabulary for keys (the talk keys in the settings, the hook's
// held set and its events), one name per Windows virtual-key code.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quintava {

// The name of a virtual-key code (low 16 bits); "Unknown" and the code in decimal when the code
// has no name of its own.
std::string key_name(std::uint32_t code);

// The virtual-key code whose name this is; nothing for a name no key produces.
std::optional<std::uint16_t> key_code(std::string_view name);

// True for the eight modifier names (Alt, AltGr and the left and right Meta, Shift and Control).
bool is_modifier(std::string_view name);

}  // namespace quintava
