// Build-time tool: turns a look table of the pages (a JSON file of ui/, such as pill-look.json) into
// a C++ header of constants, so that a drawing of the program's own uses the values the page uses.
//
//   look_header INPUT OUTPUT NAMESPACE
//
// Each key becomes a name in snake case ("fadeCurve": fade_curve). An object becomes a namespace; a
// number a double; a text "#rrggbb" a Colour, any other text a std::string_view; a list of numbers,
// colours or texts a std::array; a list of objects with the same keys a std::array of a struct named
// after the list ("themes": ThemesEntry), whose fields may be null in some entries (a std::optional).
#include <nlohmann/json.hpp>

#include <cctype>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using nlohmann::ordered_json;

std::string snake(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (std::isupper(static_cast<unsigned char>(c))) {
      out += '_';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (std::isalnum(static_cast<unsigned char>(c))) {
      out += c;
    } else {
      throw std::runtime_error("the key \"" + key + "\" is no name");
    }
  }
  if (out.empty() || std::isdigit(static_cast<unsigned char>(out[0]))) throw std::runtime_error("the key \"" + key + "\" is no name");
  return out;
}

std::string camel(const std::string& key) {
  std::string out = key;
  out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

bool is_colour(const ordered_json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text.size() == 7 && text[0] == '#' && text.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos;
}

std::string colour(const ordered_json& value) {
  const unsigned n = static_cast<unsigned>(std::stoul(value.get<std::string>().substr(1), nullptr, 16));
  return "Colour{" + std::to_string((n >> 16) & 255) + ", " + std::to_string((n >> 8) & 255) + ", " +
         std::to_string(n & 255) + "}";
}

// A C++ string literal; bytes outside printable ASCII as octal escapes.
std::string literal(const std::string& text) {
  std::ostringstream out;
  out << '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') out << '\\' << c;
    else if (c >= 0x20 && c < 0x7f) out << c;
    else out << '\\' << std::oct << std::setw(3) << std::setfill('0') << static_cast<int>(c) << std::dec;
  }
  out << '"';
  return out.str();
}

std::string number(const ordered_json& value) {
  std::string text = value.dump();
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

// The C++ type of a scalar value, and the value written as C++.
std::string scalar_type(const ordered_json& value) {
  if (value.is_number()) return "double";
  if (value.is_boolean()) return "bool";
  if (is_colour(value)) return "Colour";
  if (value.is_string()) return "std::string_view";
  return "";
}

std::string scalar(const ordered_json& value) {
  if (value.is_number()) return number(value);
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (is_colour(value)) return colour(value);
  return literal(value.get<std::string>());
}

void write_object(std::ostream& out, const ordered_json& object, const std::string& path);

void write_list(std::ostream& out, const std::string& name, const ordered_json& list, const std::string& path) {
  if (list.empty()) throw std::runtime_error(path + " is an empty list");
  const std::string size = std::to_string(list.size());
  if (!list.front().is_object()) {
    const std::string type = scalar_type(list.front());
    if (type.empty()) throw std::runtime_error(path + " holds a value of no kind the header knows");
    std::string values;
    for (const auto& item : list) {
      if (scalar_type(item) != type) throw std::runtime_error(path + " mixes kinds of values");
      values += (values.empty() ? "" : ", ") + scalar(item);
    }
    out << "inline constexpr std::array<" << type << ", " << size << "> " << name << "{" << values << "};\n";
    return;
  }
  // A struct of the entries' fields: each field's kind from the entries where it is not null.
  const ordered_json& first = list.front();
  const std::string entry = camel(name) + "Entry";
  out << "struct " << entry << " {\n";
  for (const auto& [key, ignored] : first.items()) {
    std::string type;
    bool optional = false;
    for (const auto& item : list) {
      if (!item.is_object() || item.size() != first.size() || !item.contains(key))
        throw std::runtime_error(path + ": its entries differ in their keys");
      const auto& value = item.at(key);
      if (value.is_null()) {
        optional = true;
        continue;
      }
      const std::string kind = scalar_type(value);
      if (kind.empty() || (!type.empty() && kind != type))
        throw std::runtime_error(path + "." + key + " is of no one kind the header knows");
      type = kind;
    }
    if (type.empty()) throw std::runtime_error(path + "." + key + " is null in every entry");
    out << "  " << (optional ? "std::optional<" + type + ">" : type) << " " << snake(key) << ";\n";
  }
  out << "};\n";
  out << "inline constexpr std::array<" << entry << ", " << size << "> " << name << "{{\n";
  for (const auto& item : list) {
    out << "    {";
    bool first_field = true;
    for (const auto& [key, value] : item.items()) {
      out << (first_field ? "" : ", ") << (value.is_null() ? "std::nullopt" : scalar(value));
      first_field = false;
    }
    out << "},\n";
  }
  out << "}};\n";
}

void write_object(std::ostream& out, const ordered_json& object, const std::string& path) {
  for (const auto& [key, value] : object.items()) {
    const std::string name = snake(key);
    const std::string where = path.empty() ? key : path + "." + key;
    if (value.is_object()) {
      out << "namespace " << name << " {\n";
      write_object(out, value, where);
      out << "}  // namespace " << name << "\n";
    } else if (value.is_array()) {
      write_list(out, name, value, where);
    } else if (const std::string type = scalar_type(value); !type.empty()) {
      out << "inline constexpr " << type << " " << name << " = " << scalar(value) << ";\n";
    } else {
      throw std::runtime_error(where + " is null or of no kind the header knows");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: look_header INPUT OUTPUT NAMESPACE\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "look_header: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream header;
  try {
    const ordered_json table = ordered_json::parse(in);
    if (!table.is_object()) throw std::runtime_error("the table is no JSON object");
    header << "#pragma once\n// Generated by look_header from " << std::string(argv[1]).substr(std::string(argv[1]).rfind('/') + 1)
           << "; do not edit.\n#include <array>\n#include <optional>\n#include <string_view>\n\n"
           << "namespace " << argv[3] << " {\n\nstruct Colour {\n  int red, green, blue;\n};\n\n";
    write_object(header, table, "");
    header << "\n}  // namespace " << argv[3] << "\n";
  } catch (const std::exception& error) {
    std::cerr << "look_header: " << argv[1] << ": " << error.what() << "\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out << header.str();
  return out ? 0 : 1;
}
